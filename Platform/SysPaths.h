// Where the kernel's view of the machine is read: the block-device tree of
// /sys, the device nodes of /dev and the mount table. Every path into them is
// built here and nowhere else.
#pragma once

#include <string>

namespace platform {

// "/sys", "/dev": the roots of the kernel's device tree and of the device nodes.
std::string sysRoot();
std::string devRoot();

// The sysfs node of the block device major:minor ("/sys/dev/block/8:0"), a
// link into the device tree; gone once the device is unplugged.
std::string sysBlockNodePath(unsigned major, unsigned minor);

// The mount table of this process.
std::string mountInfoPath();

// Points the three at a tree of a test's own (empty strings restore the system's).
void setSysRoots(std::string sys, std::string dev, std::string mountInfo);

}  // namespace platform
