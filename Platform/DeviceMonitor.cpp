/*
 * Watches udev for whole-disk block devices being added or removed and passes each to a handler on
 * the monitor's own thread. start checks for a udev daemon, builds a netlink monitor filtered to
 * block disks and then starts the watch thread; the destructor stops and joins that thread before
 * freeing the udev objects it reads. makeDeviceMonitor hands out a test maker's monitor instead
 * when one is set.
 */
#include "Platform/DeviceMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/AltSignalStack.h"

namespace platform {

namespace {

// How often the watch looks at its stop request between events.
constexpr int kPollMs = 200;

std::mutex makerLock;
DeviceMonitorMaker testMaker;

// Turns the null that libudev returns for an absent value into an empty string, so strcmp and
// strstr below always get a valid pointer.
const char* Value(const char* text) { return text ? text : ""; }

class UdevMonitor final : public IDeviceMonitor {
public:
    ~UdevMonitor() override {
        // The thread goes first: it uses the monitor.
        watch_ = std::jthread();
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
    }

    bool start(DeviceEventHandler handler) override {
        // Without a running udev daemon no event would ever come.
        if (::access("/run/udev/control", F_OK) != 0)
            return false;
        udev_ = udev_new();
        if (!udev_)
            return false;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        // The devtype "disk" leaves out partitions. Objects made before a failure here are freed
        // by the destructor.
        if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0)
            return false;
        watch_ = std::jthread([this, handler = std::move(handler)](std::stop_token stop) { Run(stop, handler); });
        return true;
    }

private:
    void Run(std::stop_token stop, const DeviceEventHandler& handler) noexcept {
        const AltSignalStack altStack;
        const int fd = udev_monitor_get_fd(monitor_);
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, kPollMs);
            if (n <= 0 || !(p.revents & POLLIN))
                continue;
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device)
                continue;
            const char* action = Value(udev_device_get_action(device));
            DeviceEvent event;
            event.arrival = std::strcmp(action, "add") == 0;
            // Other actions, such as "change", are read but dropped below.
            const bool removal = std::strcmp(action, "remove") == 0;
            event.usbStorage = std::strcmp(Value(udev_device_get_property_value(device, "ID_BUS")), "usb") == 0 ||
                               std::strstr(Value(udev_device_get_devpath(device)), "/usb") != nullptr;
            event.name = Value(udev_device_get_sysname(device));
            // The event holds its own copies of the strings, so the device can be released before
            // the handler runs.
            udev_device_unref(device);
            if (!event.arrival && !removal)
                continue;
            try {
                handler(event);
            } catch (...) {
            }
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::jthread watch_;
};

}  // namespace

std::unique_ptr<IDeviceMonitor> makeDeviceMonitor() {
    {
        std::lock_guard lock(makerLock);
        if (testMaker)
            return testMaker();
    }
    return std::make_unique<UdevMonitor>();
}

void setDeviceMonitorMakerForTests(DeviceMonitorMaker maker) {
    std::lock_guard lock(makerLock);
    testMaker = std::move(maker);
}

}  // namespace platform
