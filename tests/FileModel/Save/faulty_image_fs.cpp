// A FUSE file system of one read-only file, /disk.img, that serves a disk
// image and fails reads of chosen sectors with EIO, as a disk with bad
// sectors does. A read that reaches a bad sector returns the bytes before
// it; a read that starts on one fails.
//
//   faulty_image_fs IMAGE MOUNTPOINT LBA[,LBA...] [--stall-while FILE | --gone-while FILE]
//
// With --stall-while the listed sectors are not bad but slow, as on a disk
// that stops answering: a read that touches one waits while FILE exists,
// then is served whole. With --gone-while a read that touches one fails
// with ENXIO while FILE exists, as when a USB disk is pulled; once FILE is
// gone (the disk is back) it is served whole.
//
// Runs in the foreground until unmounted (fusermount3 -u MOUNTPOINT).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kSector = 512;
constexpr const char* kName = "/disk.img";

int gImage = -1;
off_t gSize = 0;
std::set<std::uint64_t> gBad;
std::string gStallFile;  // empty: the sectors are bad, not slow
std::string gGoneFile;   // set: the sectors are gone while it exists

int getAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kName) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = gSize;
        return 0;
    }
    return -ENOENT;
}

int readDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, kName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openFile(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kName) != 0)
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EACCES;
    fi->direct_io = 1;  // every read reaches us: no cache hides a bad sector
    return 0;
}

int readFile(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, kName) != 0)
        return -ENOENT;
    if (offset >= gSize)
        return 0;
    std::uint64_t end = std::min<std::uint64_t>(offset + size, gSize);
    auto bad = gBad.lower_bound(offset / kSector);
    struct stat gone {};
    if (bad != gBad.end() && *bad * kSector < end && !gGoneFile.empty()) {
        if (::stat(gGoneFile.c_str(), &gone) == 0)
            return -ENXIO;
    } else if (bad != gBad.end() && *bad * kSector < end && !gStallFile.empty()) {
        struct stat st {};
        while (::stat(gStallFile.c_str(), &st) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (bad != gBad.end() && *bad * kSector < end) {
        if (*bad * kSector <= static_cast<std::uint64_t>(offset))
            return -EIO;
        end = *bad * kSector;
    }
    ssize_t n = ::pread(gImage, buf, end - offset, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[4], "--stall-while") == 0) {
        gStallFile = argv[5];
    } else if (argc == 6 && std::strcmp(argv[4], "--gone-while") == 0) {
        gGoneFile = argv[5];
    } else if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE MOUNTPOINT LBA[,LBA...] [--stall-while FILE | --gone-while FILE]\n",
                     argv[0]);
        return 2;
    }
    gImage = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (gImage < 0) {
        std::perror(argv[1]);
        return 1;
    }
    gSize = ::lseek(gImage, 0, SEEK_END);
    for (char* p = argv[3]; *p;) {
        char* next = nullptr;
        gBad.insert(std::strtoull(p, &next, 0));
        p = *next == ',' ? next + 1 : next;
        if (next == p && *p)
            break;
    }
    fuse_operations ops{};
    ops.getattr = getAttr;
    ops.readdir = readDir;
    ops.open = openFile;
    ops.read = readFile;
    std::string prog = argv[0];
    std::string mount = argv[2];
    // A stalled sector holds one request; the others are served meanwhile,
    // as a disk answers for its other sectors.
    std::vector<char*> args = {prog.data(), const_cast<char*>("-f"), const_cast<char*>("-o"),
                               const_cast<char*>("ro"), mount.data()};
    if (gStallFile.empty())
        args.insert(args.begin() + 2, const_cast<char*>("-s"));
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
