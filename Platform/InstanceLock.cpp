/*
 * Builds the lock file's path from a sanitised name and holds the lock as an open descriptor:
 * acquire opens or creates the file and takes a non-blocking exclusive flock on it, and release
 * only closes the descriptor, which drops the lock.
 */
#include "Platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::size_t kMaxNameBytes = 128;

bool isFolder(const char* path) {
    struct stat st {};
    // Only an absolute path naming an existing folder counts; an unset variable gives null and
    // fails here.
    return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string InstanceLock::sanitiseName(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, kMaxNameBytes)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || (c == '.' && !out.empty());
        out += keep ? c : '_';
    }
    return out.empty() ? std::string("instance") : out;
}

std::string InstanceLock::lockPath(std::string_view name) {
    const std::string safe = sanitiseName(name);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isFolder(runtime)) {
        std::string folder = runtime;
        if (folder.back() != '/')
            folder += '/';
        return folder + safe + ".lock";
    }
    return "/tmp/" + safe + "-" + std::to_string(::getuid()) + ".lock";
}

InstanceLock::Outcome InstanceLock::acquire(std::string_view name) {
    release();
    const std::string path = lockPath(name);
    // O_NOFOLLOW: in /tmp another user could have planted a link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Outcome::Unavailable;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Read before close, which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    fd_ = fd;
    return Outcome::Acquired;
}

void InstanceLock::release() {
    if (fd_ < 0)
        return;
    // The file stays: removing it could let a third start lock a new file
    // while a second still holds the old one.
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
