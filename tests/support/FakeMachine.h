// A machine of the test's own: a /sys block tree, /dev nodes (sparse files
// of the disks' sizes, with given sectors) and a mount table, installed as
// the system roots while it lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/SysPaths.h"
#include "tests/support/DiskImage.h"

namespace parts_test {

class FakeMachine {
public:
    FakeMachine() {
        std::filesystem::create_directories(root() / "sys/block");
        std::filesystem::create_directories(root() / "dev");
        platform::setSysRoots((root() / "sys").string(), (root() / "dev").string(), (root() / "mountinfo").string());
        std::ofstream(root() / "mountinfo").close();
    }
    ~FakeMachine() { platform::setSysRoots("", "", ""); }

    std::filesystem::path root() const { return dir_.path(); }

    void disk(const std::string& name, const std::string& dev, std::uint64_t sectors, bool removable = false,
              std::uint64_t discard = 0, const Image* content = nullptr) {
        std::filesystem::path d = root() / "sys/block" / name;
        std::filesystem::create_directories(d / "queue");
        text(d / "dev", dev);
        text(d / "removable", removable ? "1" : "0");
        text(d / "queue/discard_max_bytes", std::to_string(discard));
        node(name, sectors, content);
    }
    void partition(const std::string& diskName, const std::string& name, const std::string& dev, std::uint64_t start,
                   std::uint64_t sectors) {
        std::filesystem::path d = root() / "sys/block" / diskName / name;
        std::filesystem::create_directories(d);
        text(d / "partition", "1");
        text(d / "start", std::to_string(start));
        text(d / "size", std::to_string(sectors));
        text(d / "dev", dev);
        node(name, sectors, nullptr);
    }
    // A loop device over `sectors` sectors of `backing` from byte `offset`.
    void loop(const std::string& name, const std::string& dev, const std::string& backing, std::uint64_t offset,
              std::uint64_t sizeLimit, std::uint64_t sectors, const Image* content = nullptr) {
        disk(name, dev, sectors, false, 0, content);
        std::filesystem::path d = root() / "sys/block" / name;
        std::filesystem::create_directories(d / "loop");
        text(d / "loop/backing_file", backing);
        text(d / "loop/offset", std::to_string(offset));
        text(d / "loop/sizelimit", std::to_string(sizeLimit));
        text(d / "size", std::to_string(sectors));
    }
    // `folder`: what the mount shows of the file system (a bind mount of a
    // folder shows that folder), escaped as the kernel escapes it.
    void mount(const std::string& dev, const std::string& point, const std::string& type, const std::string& source,
               const std::string& folder = "/") {
        std::ofstream(root() / "mountinfo", std::ios::app) << "36 25 " << dev << " " << folder << " " << point
                                                            << " rw,relatime shared:1 - " << type << " " << source
                                                            << " rw\n";
    }

private:
    static void text(const std::filesystem::path& p, const std::string& s) { std::ofstream(p) << s << "\n"; }
    void node(const std::string& name, std::uint64_t sectors, const Image* content) {
        std::string path = (root() / "dev" / name).string();
        if (content) {
            Image img = *content;
            img.sectors = sectors;
            std::filesystem::rename(img.write(dir_, name + ".tmp"), path);
        } else {
            std::ofstream(path).close();
            std::filesystem::resize_file(path, sectors * 512);
        }
    }
    TempDir dir_;
};

}  // namespace parts_test
