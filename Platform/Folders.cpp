/*
 * Finds the program's folder from /proc/self/exe and a writable data folder, each of which tests
 * may override with a path given a trailing slash.
 */
#include "Platform/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <filesystem>

namespace platform {
namespace {

std::mutex mutex;
std::string programOverride;
std::string dataOverride;

// An empty string stays empty, so setting an empty override clears it.
std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

}  // namespace

std::string programFolder() {
    {
        std::lock_guard lock(mutex);
        if (!programOverride.empty())
            return programOverride;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return withSlash(exe.parent_path().string());
}

std::string dataFolder() {
    {
        std::lock_guard lock(mutex);
        if (!dataOverride.empty())
            return dataOverride;
    }
    std::string program = programFolder();
    if (!program.empty() && access(program.c_str(), W_OK) == 0)
        return program;
    std::string base;
    // Only absolute values count. With no writable program folder, XDG_DATA_HOME unset and
    // HOME=/home/u, the result is /home/u/.local/share/DiskRecovery/.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    std::string folder = base + "/DiskRecovery/";
    std::error_code ec;
    // A failure to create it is ignored; the path is returned all the same.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

bool onRootFileSystem(const std::string& path) {
    struct stat root {}, at {};
    if (path.empty() || ::stat("/", &root) != 0 || ::stat(path.c_str(), &at) != 0)
        return false;
    // The same st_dev means the same mounted file system as "/"; an empty path or a failed stat
    // gives false.
    return root.st_dev == at.st_dev;
}

void setProgramFolderForTests(const std::string& folder) {
    std::lock_guard lock(mutex);
    programOverride = withSlash(folder);
}

void setDataFolderForTests(const std::string& folder) {
    std::lock_guard lock(mutex);
    dataOverride = withSlash(folder);
}

}  // namespace platform
