// A disk image served through FUSE by faulty_image_fs, whose reads of one
// chunk misbehave (fail, stall, vanish) while a control file exists.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class FaultyImageServer {
public:
    FaultyImageServer() = default;
    FaultyImageServer(const FaultyImageServer&) = delete;
    FaultyImageServer& operator=(const FaultyImageServer&) = delete;
    ~FaultyImageServer() { Stop(); }

    // Serves `image` below `work`/mnt through the program at `server` with
    // the faulty sector `lba` and the server's own options (for example
    // {"--gone-while", control}). False with `why` set when FUSE is not
    // usable here or the mount did not appear: the caller skips.
    bool Start(const std::string& server, const std::filesystem::path& image, const std::filesystem::path& work,
               std::uint64_t lba, const std::vector<std::string>& options, std::string& why);
    // The served copy of the image.
    const std::filesystem::path& Served() const { return served_; }
    // Unmounts (retried while a stalled read is still on its way back, then
    // lazily) and waits for the server, killing it after five seconds.
    void Stop();

private:
    std::filesystem::path mount_, served_;
    pid_t pid_ = 0;
};

}  // namespace testing_support
