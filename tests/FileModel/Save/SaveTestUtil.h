// A fake scanned device, a scratch folder and file helpers for the save tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include <cstdio>
#include <cstring>

#include "Base/DiskHandle.h"
#include "Base/LostSectors.h"
#include "Base/PartInfo.h"
#include "tests/support/FakeBlockDevices.h"

namespace save_test {

constexpr const char* kDiskPath = "fake:save-disk";

// Installs a stamped fake disk of `sectors` sectors as the current scan
// record. With `tailBytes` the disk ends that far into one more sector (an
// image file of 512 x n + tail bytes), which the record includes; a
// `recordSectors` other than 0 is the record's length instead (a record
// longer than its image: a cut image). Each is a new medium at the one
// path: what reads of an earlier one lost is forgotten, as a new scan does.
struct FakeSource {
    testing_support::FakeBlockBackend backend;
    std::shared_ptr<testing_support::FakeDisk> disk;
    std::vector<std::byte> bytes;
    explicit FakeSource(std::uint64_t sectors, std::uint64_t tailBytes = 0, std::uint64_t recordSectors = 0)
        : bytes(testing_support::LbaStampedImage(sectors + (tailBytes ? 1 : 0))) {
        ForgetLostSectors();
        bytes.resize(sectors * 512 + tailBytes);
        disk = backend.add(kDiskPath, bytes);
        CPartInfo record;
        record.openPath = kDiskPath;
        record.sectorCount = recordSectors ? recordSectors : sectors + (tailBytes ? 1 : 0);
        record.fileSysType = kFsCarved;
        StoreScanPart(record);
    }
    ~FakeSource() {
        StoreScanPart(CPartInfo{});
        ForgetLostSectors();
    }
    std::vector<std::byte> at(std::uint64_t lba, std::uint64_t length) const {
        return {bytes.begin() + lba * 512, bytes.begin() + lba * 512 + length};
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "savetest-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

inline std::vector<std::byte> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> c((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> b(c.size());
    if (!c.empty())
        std::memcpy(b.data(), c.data(), c.size());
    return b;
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Every file and folder below `root`, relative to it, folders ending in "/", sorted.
inline std::vector<std::string> listTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// The block device node ("/dev/...") of device number `dev` (a folder's
// st_dev), or empty when it is on no block device.
inline std::string blockDeviceOf(dev_t dev) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u/uevent", major(dev), minor(dev));
    std::ifstream in(link);
    std::string line, devName;
    while (std::getline(in, line))
        if (line.rfind("DEVNAME=", 0) == 0)
            devName = "/dev/" + line.substr(8);
    struct stat node {};
    if (devName.empty() || ::stat(devName.c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
        return {};
    return devName;
}

}  // namespace save_test
