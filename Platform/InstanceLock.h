// The program's single-instance lock: an exclusive flock on a file in the
// user's runtime folder, named after the program's edition. The kernel drops
// the lock with the process, so a killed instance never blocks the next one.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class InstanceLock {
public:
    enum class Outcome {
        Acquired,       // this process holds the lock
        HeldElsewhere,  // another process (or another lock object) holds it
        Unavailable,    // the lock file could not be opened; nothing is known
    };

    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of `name` without waiting. A lock already held by this
    // object is released first.
    Outcome acquire(std::string_view name);
    void release();
    bool held() const { return fd_ >= 0; }

    // The file the lock of `name` lives in: "$XDG_RUNTIME_DIR/NAME.lock" when
    // that is an absolute folder, else "/tmp/NAME-UID.lock" (one per user,
    // as the runtime folder is).
    static std::string lockPath(std::string_view name);
    // Letters, digits, '-', '_' and '.' stay; every other byte becomes '_',
    // a leading '.' too, so the name is one harmless path part. At most 128
    // bytes; empty gives "instance".
    static std::string sanitiseName(std::string_view name);

private:
    int fd_ = -1;
};

}  // namespace platform
