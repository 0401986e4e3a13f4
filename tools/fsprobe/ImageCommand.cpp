/*
 * Copies a whole device, or the range that --start and --count pick, into the --out file by
 * running the program's own scan threads in imaging mode. runImage reads the options and measures
 * the source once through OpenDisk. It then fills a CPartInfo target and hands it, the deep-scan
 * parameters and the absolute clone path to the engine before ScanThreads().Start. While the
 * threads run it polls every 20 ms and stops them once --stop-after chunks are done. ImageServices
 * is the application services for the run and keeps each message text it is given; those texts and
 * the imaging totals decide the exit status.
 */
#include "tools/fsprobe/ImageCommand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/DiskImaging.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {
namespace {

// Keeps the end message; everything else is headless.
class ImageServices : public HeadlessAppServices {
public:
    // Records the text instead of showing a dialog and answers 0; the lock lets messages() copy
    // the list while another thread adds to it.
    std::int32_t ShowMessageDlg(const std::string& text, const std::string&, const std::string&) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
        return 0;
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace

int runImage(const Options& opt) {
    std::uint64_t count = 0;
    std::uint32_t stopAfter = 0;
    // An unknown option, or a known one given last without its value, ends the run with exit 1.
    // Values go through strtoull/strtoul with base 0, so 0x800 is accepted, and text that is not a
    // number reads as 0.
    for (std::size_t i = 0; i < opt.extra.size(); ++i) {
        const std::string& a = opt.extra[i];
        if (a == "--count" && i + 1 < opt.extra.size())
            count = std::strtoull(opt.extra[++i].c_str(), nullptr, 0);
        else if (a == "--stop-after" && i + 1 < opt.extra.size())
            stopAfter = static_cast<std::uint32_t>(std::strtoul(opt.extra[++i].c_str(), nullptr, 0));
        else
            return fail("image: unknown or incomplete option " + a);
    }
    if (opt.image.empty() || opt.out.empty())
        return fail("image needs SRC and --out FILE");
    // --start and a nonzero --count come as a pair: --start 2048 alone fails, and so does --start
    // 2048 --count 0, since a count of 0 reads as absent.
    if (opt.startLba.has_value() != (count != 0))
        return fail("image: --start and --count go together");

    CDiskHandle disk;
    if (!OpenDisk(opt.image, disk))
        return fail("cannot open " + opt.image + ": " + OpenErrorText(disk));
    // lastLba is the last addressable sector, so a device whose lastLba is 999 has 1000 sectors.
    const std::uint64_t sectors = disk.lastLba + 1;
    CloseDisk(disk);
    CPartInfo target;
    target.deviceKind = count ? kDevRegion : kDevDisk;
    target.openPath = opt.image;
    target.displayName = target.diskDisplayName = opt.image;
    target.deviceSectorCount = sectors;
    target.startLba = opt.startLba.value_or(0);
    target.sectorCount = count ? count : sectors;
    // The first test keeps sectors - startLba from wrapping. For example, with 1000 sectors, start
    // 900 and count 200, the test 200 > 100 refuses the range.
    if (target.startLba >= sectors || target.sectorCount > sectors - target.startLba)
        return fail("image: the range runs past the end of " + opt.image);
    target.recoveryMode = kRecoverWholeDevice;

    // The imaging edition, as its Base.dat gives it.
    SetCfgValue(BaseCfgTable(), "Version:", "DedeDidiv");
    SetUpEngine();
    ImageServices services;
    // services lives in this stack frame, so every return after this point resets the services
    // pointer first.
    setAppServices(&services);
    SetScanPart(target);
    CDeepScanParam param;
    InitDeepScanParam(1, param, target);
    SetDeepScanParam(param);
    SetClonePath(std::filesystem::absolute(opt.out).string());

    platform::StatusWord state{platform::kStatusStopRequested};
    if (!ScanThreads().Start(state)) {
        setAppServices(nullptr);
        return fail("cannot start the scan");
    }
    // Join returns false while the threads still run; a stopAfter of 0 never stops them early, and
    // only imaging progress is counted.
    while (!ScanThreads().Join(std::chrono::milliseconds(20))) {
        // Taken as the window's timer takes it, so that the next deposit lands.
        CProgressInfo info;
        if (TakeProgressInfo(info) && stopAfter != 0 && info.kind == kProgressImaging &&
            info.imaging.chunksRead + info.imaging.chunksFailed >= stopAfter)
            ScanThreads().Stop();
    }
    setAppServices(nullptr);

    const std::vector<std::string> messages = services.messages();
    const ImagingTotals totals = LastImagingTotals();
    std::printf("chunks\t%u\t%u\t%u\n", totals.chunksRead, totals.chunksFailed, totals.chunksTotal);
    // The end message opens with the language's "finished" line.
    const std::string done = GetLangText("ImagingDone");
    bool complete = false;
    for (const std::string& text : messages) {
        std::size_t pos = 0;
        // Each text splits at every '\n': "a\nb" prints two lines, a trailing '\n' prints a final
        // empty line, and an empty text still prints one empty line.
        while (pos <= text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            std::printf("message\t%s\n", text.substr(pos, end - pos).c_str());
            pos = end + 1;
        }
        // An empty ImagingDone text never matches, so the run then cannot count as complete.
        if (!done.empty() && text.starts_with(done))
            complete = true;
    }
    // A copy that reached its end but lacks sectors is no whole copy.
    if (totals.sectorsUnread != 0) {
        fail(std::to_string(totals.sectorsUnread) + " sectors of " + opt.image +
             " could not be read: they are zeros in the image");
        return 1;
    }
    // Exit 0 needs every sector read and a message that opens with the done text.
    return complete ? 0 : 1;
}

}  // namespace fsprobe
