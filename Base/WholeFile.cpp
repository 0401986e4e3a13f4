/*
 * Whole-file reads and writes over POSIX descriptors. ReadWholeFile sizes a regular file with
 * fstat, takes one tagged block of that size and fills it in a read loop. WriteFileData opens the
 * file with create plus truncate or append and takes an exclusive flock. It passes any bytes to
 * WriteFileSafe's write loop, then fsyncs and closes. The scoped Fd closes the descriptor on every
 * early return.
 */
#include "Base/WholeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Base/TaggedMemory.h"

namespace {

// Closes the descriptor when the scope ends. A value of -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

bool ReadWholeFile(const std::string& path, std::uint64_t& size, void*& buffer) {
    size = 0;
    buffer = nullptr;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return false;
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0)
        return true;
    if (length > kMaxWholeFileBytes)
        return false;
    auto* block = static_cast<unsigned char*>(MemAlloc(length, 31));
    std::uint64_t got = 0;
    while (got < length) {
        ssize_t n = ::read(f.fd, block + got, static_cast<std::size_t>(length - got));
        // A read interrupted by a signal is retried. A return of 0 (end of file, as when the file
        // shrank after fstat) ends the loop with a short count, which frees the block below.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::uint64_t>(n);
    }
    if (got < length) {
        MemFree(block);
        return false;
    }
    size = length;
    buffer = block;
    return true;
}

bool WriteFileSafe(int fd, const void* data, std::uint64_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteFileData(const std::string& path, bool append, std::uint64_t size, const void* data) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    Fd f{::open(path.c_str(), flags, 0644)};
    if (f.fd < 0)
        return false;
    // Writers of the program's own files take turns, as the original denied
    // writing to others while a file was open.
    ::flock(f.fd, LOCK_EX);
    bool ok = true;
    if (data && size)
        ok = WriteFileSafe(f.fd, data, size);
    // EINVAL and EROFS mean the descriptor does not support syncing, not that the write failed, so
    // they leave ok as it is.
    if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS)
        ok = false;
    // The descriptor is taken out of Fd before closing, so the destructor does not close it a
    // second time. Checking close here lets a deferred write error still turn the result false.
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void FreeBufferPair(BufferPair& pair) {
    MemFree(pair.first);
    MemFree(pair.second);
    pair = BufferPair{};
}
