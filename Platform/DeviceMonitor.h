// Notices of disks that come and go: a libudev monitor on the block
// subsystem, watched by a thread of its own. Nothing comes where no udev
// runs (containers, some test machines). Behind one interface so that tests
// feed their own events.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

struct DeviceEvent {
    bool arrival = false;   // added; else removed
    bool usbStorage = false;  // a disk on the USB bus
    std::string name;       // the kernel's name ("sdb")
};

using DeviceEventHandler = std::function<void(const DeviceEvent&)>;

class IDeviceMonitor {
public:
    // Stops the watch (joins its thread) before it goes.
    virtual ~IDeviceMonitor() = default;
    // Calls `handler` for every whole-disk arrival and removal, on a thread
    // of the monitor's. False when nothing can be watched.
    virtual bool start(DeviceEventHandler handler) = 0;
};

// The monitor in force: udev's unless tests installed a maker of their own.
std::unique_ptr<IDeviceMonitor> makeDeviceMonitor();
using DeviceMonitorMaker = std::function<std::unique_ptr<IDeviceMonitor>()>;
// An empty maker restores udev's.
void setDeviceMonitorMakerForTests(DeviceMonitorMaker maker);

}  // namespace platform
