/*
 * Returns the roots of /sys, /dev and the mount table, using the overrides given to setSysRoots
 * when they are non-empty and the system paths otherwise. One mutex guards the three override
 * strings. sysBlockNodePath is built on sysRoot, so an override moves it too.
 */
#include "Platform/SysPaths.h"

#include <mutex>

namespace platform {
namespace {

std::mutex rootsLock;
std::string sysOverride, devOverride, mountInfoOverride;

// The result is copied while the lock is held, so a concurrent setSysRoots never hands back a
// half-assigned string. An empty override falls back to the system path.
std::string pick(const std::string& over, const char* fallback) {
    std::lock_guard lock(rootsLock);
    return over.empty() ? fallback : over;
}

}  // namespace

std::string sysRoot() { return pick(sysOverride, "/sys"); }
std::string devRoot() { return pick(devOverride, "/dev"); }

std::string sysBlockNodePath(unsigned major, unsigned minor) {
    return sysRoot() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
}

std::string mountInfoPath() { return pick(mountInfoOverride, "/proc/self/mountinfo"); }

// Each later pick sees either the old value or the new one. Separate calls, such as sysRoot then
// devRoot, may each see a different set.
void setSysRoots(std::string sys, std::string dev, std::string mountInfo) {
    std::lock_guard lock(rootsLock);
    sysOverride = std::move(sys);
    devOverride = std::move(dev);
    mountInfoOverride = std::move(mountInfo);
}

}  // namespace platform
