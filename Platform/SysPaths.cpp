#include "Platform/SysPaths.h"

namespace platform {

std::string sysRoot() { return "/sys"; }
std::string devRoot() { return "/dev"; }

std::string sysBlockNodePath(unsigned major, unsigned minor) {
    return sysRoot() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
}

std::string mountInfoPath() { return "/proc/self/mountinfo"; }

}  // namespace platform
