// Saving, pausing and resuming carve's scan, and reading scan-state files.
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/ScanStateCommand.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "Base/AppServices.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TextUtil.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "tools/fsprobe/ImageInput.h"

namespace fsprobe {

namespace {

// The keys of the messages a scan with its state may show, and the English
// texts that stand in where the language file has none; each distinct, so
// that a shown text names its key.
constexpr std::pair<const char*, const char*> kTexts[] = {
    {"IfSaveScanData", "The scan took a while. Save its progress to continue it later?"},
    {"SaveScanDataFailed", "The scan progress could not be saved."},
    {"UseSaveData", "This disk has a saved scan. Continue it?"},
    {"LoadSaveDataFailed", "The saved scan could not be loaded; the disk is scanned afresh."},
    {"SaveScanOK", "The scan progress was saved."},
    {"SaveScanErr", "Saving the scan progress failed."},
    {"OpenFileFailed", "cannot be opened."},
    {"DevSizeErr", "The size of the device cannot be read."},
    {"Yes", "Yes"},
    {"No", "No"},
};

// Tabs, newlines and carriage returns become spaces, so a text fits in one tab-separated field:
// "a\tb\n" becomes "a b ".
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// A one-shot EVP digest; the result is "?" if it fails. Each byte becomes two lowercase hex
// digits, 64 characters for sha256, and `two` leaves room for the terminator.
std::string sha256Hex(const std::vector<std::byte>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "?";
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// info, type, result, LBA, value, and the sha256 of the record's payload.
std::string infoLine(const CSectorInfo& r) {
    // The record is serialized, and only the bytes past kSectorInfoFixedBytes are hashed; "-"
    // stands in when there are none. The fixed fields are printed from the record itself.
    ScanStateBuffer out;
    WriteSectorInfoRecord(r, out);
    const std::vector<std::byte>& bytes = out.Bytes();
    const std::string payload =
        bytes.size() > kSectorInfoFixedBytes
            ? sha256Hex(std::vector<std::byte>(bytes.begin() + kSectorInfoFixedBytes, bytes.end()))
            : "-";
    // 96 bytes fit "info", two 32-bit and two 64-bit numbers in decimal, and five tabs.
    char head[96];
    std::snprintf(head, sizeof head, "info\t%u\t%u\t%llu\t%llu\t", r.typeId, r.result,
                  static_cast<unsigned long long>(r.lba), static_cast<unsigned long long>(r.size));
    return head + payload;
}

// The data paths in the save index as UTF-8; empty when the index cannot be read.
std::vector<std::string> savedFiles() {
    std::vector<ScanSaveIdxEntry> entries;
    std::vector<std::string> paths;
    if (LoadScanSaveIdx(entries))
        for (const ScanSaveIdxEntry& e : entries)
            paths.push_back(utf16ToUtf8(e.dataPath));
    return paths;
}

}  // namespace

// The answers a user would give, and what the run needs to tell afterwards.
class ScanStateRun::Services {
public:
    class App : public HeadlessAppServices {
    public:
        explicit App(bool saveScan) : saveScan_(saveScan) {}
        // The text is matched against each key's current language text, and the first match wins
        // ("-" if none). Every shown message is recorded under the lock. IfSaveScanData is
        // answered 1 only when saving was asked, UseSaveData always 1, and anything else 0.
        std::int32_t ShowMessageDlg(const std::string& text, const std::string&, const std::string&) override {
            std::string key = "-";
            for (const auto& [k, fallback] : kTexts)
                if (key == "-" && text == GetLangText(k))
                    key = k;
            std::lock_guard lock(mutex_);
            shown_.emplace_back(key, text);
            if (key == "IfSaveScanData")
                return saveScan_ ? 1 : 0;
            return key == "UseSaveData" ? 1 : 0;
        }
        // A copy taken under the lock, so the caller can iterate it freely.
        std::vector<std::pair<std::string, std::string>> shown() {
            std::lock_guard lock(mutex_);
            return shown_;
        }

    private:
        bool saveScan_;
        std::mutex mutex_;
        std::vector<std::pair<std::string, std::string>> shown_;
    };

    // The program's found-files services, noting which saved scan loaded.
    class Files : public FoundFiles {
    public:
        // Delegates to the program's loader and records the path only on success; a later success
        // replaces it.
        bool LoadScanSaveData(platform::StatusWord* status, const std::string& path) override {
            const bool loaded = FoundFiles::LoadScanSaveData(status, path);
            if (loaded) {
                std::lock_guard lock(mutex_);
                resumed_ = path;
            }
            return loaded;
        }
        std::string resumed() {
            std::lock_guard lock(mutex_);
            return resumed_;
        }

    private:
        std::mutex mutex_;
        std::string resumed_;
    };

    explicit Services(bool saveScan) : app(saveScan) {}
    App app;
    Files files;
};

// False when extra[i] is not one of these options, so the caller can try others; true once
// consumed, with `error` set on a problem. A value option moves i past its value, but not when the
// value is missing. --pause-after parses with base 0 ("0x10" is 16) and must use the whole string.
// The exclusion check runs after each option, so it fires whichever of the two comes last, even
// for --pause-after 0.
bool parseScanStateOption(const std::vector<std::string>& extra, std::size_t& i, ScanStateOptions& out,
                          std::string& error) {
    const std::string& a = extra[i];
    const bool hasValue = i + 1 < extra.size();
    if (a == "--save") {
        out.save = true;
    } else if (a == "--infos") {
        out.infos = true;
    } else if (a == "--state-dir" || a == "--resume" || a == "--pause-after") {
        if (!hasValue) {
            error = "carve: " + a + " needs a value";
            return true;
        }
        const std::string& v = extra[++i];
        if (a == "--state-dir") {
            out.stateDir = v;
        } else if (a == "--resume") {
            out.resume = v;
        } else {
            char* end = nullptr;
            out.pauseAfter = std::strtoull(v.c_str(), &end, 0);
            if (v.empty() || *end != '\0')
                error = "carve: --pause-after needs a number of chunks";
        }
    } else {
        return false;
    }
    if (out.save && out.pauseAfter)
        error = "carve: --save and --pause-after exclude each other";
    return true;
}

ScanStateRun::ScanStateRun(const ScanStateOptions& options)
    : options_(options), services_(std::make_unique<Services>(options.save)) {}

// Undoes what prepare installs, but only for an active run.
ScanStateRun::~ScanStateRun() {
    if (!active())
        return;
    setAppServices(nullptr);
    InstallFoundFiles();
    SetScanSaveOfferAlways(false);
}

// The folder is set before savedFiles() takes its snapshot, because the index is read from that
// folder. The snapshot lets printLines tell which files this run added.
void ScanStateRun::prepare(CPartInfo& target) {
    if (!active())
        return;
    // The index records absolute paths of its data files.
    if (!options_.stateDir.empty())
        SetScanSaveFolder(std::filesystem::absolute(options_.stateDir).lexically_normal().string());
    // A fallback text is set only where the language has none for that key.
    for (const auto& [key, text] : kTexts)
        if (GetLangText(key).empty())
            SetLangText(key, text);
    setAppServices(&services_->app);
    setFoundFiles(&services_->files);
    SetScanSaveOfferAlways(options_.save);
    // The resume file reaches the scan through the target volume.
    if (!options_.resume.empty())
        target.savedScanFile = options_.resume;
    savedBefore_ = savedFiles();
}

// Runs at most once. It collects a line for every record in the sector index, and the lambda
// returns true to keep iterating.
void ScanStateRun::afterScan() {
    if (!options_.infos || haveInfos_)
        return;
    haveInfos_ = true;
    SectorIndex().ForEach([this](const CSectorInfo& r) {
        infoLines_.push_back(infoLine(r));
        return true;
    });
}

// Without --pause-after this does nothing and returns true. Otherwise it polls every 1 ms until
// the handled sectors beyond RateBaseSectors make up the wanted chunks: with 3 wanted it needs 3 *
// kScanChunkSize past the base. A count below the base counts as none, and if the scan threads
// stop first the result is false with an error.
bool ScanStateRun::pauseAndSave(platform::StatusWord& state, std::string& error) {
    if (!options_.pauseAfter)
        return true;
    const std::uint64_t wanted = *options_.pauseAfter;
    auto endedEarly = [&] {
        error = "carve: the scan ended before " + std::to_string(wanted) + " chunks were scanned";
        return false;
    };
    for (;;) {
        if (!ScanThreads().Running())
            return endedEarly();
        const CProgressInfo stats = LastScanStatistics();
        // Sectors are counted only from scan-kind progress; any other kind counts as 0.
        const std::uint64_t handled = stats.kind == kProgressScan ? stats.scan.sectorsHandled : 0;
        const std::uint64_t base = RateBaseSectors.load();
        if (handled >= base && (handled - base) / kScanChunkSize >= wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // As the progress strip's save button: pause, save, tell; then stop.
    if (!platform::moveStatus(state, platform::kStatusRunning, platform::kStatusPaused))
        return endedEarly();
    // The clock is paused and the status set to paused before the save. The outcome goes through
    // the installed services, so it is recorded in shown(); only then are the threads stopped.
    ScanClock().Pause();
    paused_ = true;
    const bool saved = foundFiles()->StartSaveScanState();
    appServices().ShowMessageDlg(GetLangText(saved ? "SaveScanOK" : "SaveScanErr"), "", "");
    ScanThreads().Stop();
    return true;
}

void ScanStateRun::printLines(const CPartInfo& target) {
    if (!active())
        return;
    // Counts chunks inclusively from the first sector's chunk floor to the last sector's; an empty
    // range gives 0.
    std::uint64_t inRange = 0;
    if (target.sectorCount > 0)
        inRange = (chunkFloor(target.startLba + target.sectorCount - 1) - chunkFloor(target.startLba)) /
                      kScanChunkSize + 1;
    // The chunks this run scanned: one read ahead that the pause handed
    // back is the resumed run's.
    std::printf("chunks\t%u\t%llu\n", ScanChunksScanned.load(), static_cast<unsigned long long>(inRange));
    // Only files that were not in the index before prepare are printed.
    for (const std::string& path : savedFiles())
        if (std::find(savedBefore_.begin(), savedBefore_.end(), path) == savedBefore_.end())
            std::printf("saved\t%s\n", path.c_str());
    if (const std::string resumed = services_->files.resumed(); !resumed.empty())
        std::printf("resumed\t%s\n", resumed.c_str());
    for (const auto& [key, text] : services_->app.shown())
        std::printf("message\t%s\t%s\n", key.c_str(), oneLine(text).c_str());
    // Called here so that the infos are collected even when afterScan was not called earlier; it
    // still runs only once.
    afterScan();
    for (const std::string& line : infoLines_)
        std::printf("%s\n", line.c_str());
    // Flushed so these lines come out before anything later on stderr or at exit.
    std::fflush(stdout);
}

int runLoad(const Options& opt) {
    // Stays kStatusRunning throughout; it is only handed to ReadScanSaveFile.
    platform::StatusWord running{platform::kStatusRunning};
    // "--index" arrives in the image's place, with the folder as the first extra argument.
    if (opt.image == "--index") {
        if (opt.extra.empty())
            return fail("load --index needs the ScanSave folder");
        // Made absolute and normalized, as prepare does for --state-dir.
        SetScanSaveFolder(std::filesystem::absolute(opt.extra[0]).lexically_normal().string());
        std::vector<ScanSaveIdxEntry> entries;
        if (!LoadScanSaveIdx(entries))
            return fail("load: no readable index in " + opt.extra[0]);
        for (const ScanSaveIdxEntry& e : entries) {
            // Every text field is flattened with oneLine so the tab separation holds.
            auto t = [](const std::u16string& s) { return oneLine(utf16ToUtf8(s)); };
            std::printf("entry\t%u\t%u\t%llu\t%llu\t%llu\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%u\t%s\t%s\n", e.recoveryMode,
                        e.reserved, static_cast<unsigned long long>(e.rangeStart),
                        static_cast<unsigned long long>(e.rangeSectors),
                        static_cast<unsigned long long>(e.deviceSectors), t(e.readRate).c_str(),
                        t(e.scannedShare).c_str(), t(e.saveTime).c_str(), t(e.deviceName).c_str(),
                        t(e.diskName).c_str(), t(e.volumePath).c_str(), t(e.devicePath).c_str(), e.deviceKind,
                        t(e.placePath).c_str(), t(e.dataPath).c_str());
        }
        return 0;
    }
    ScanSaveHeader h;
    std::vector<CSectorInfo> records;
    if (opt.image.empty())
        return fail("load needs FILE or --index DIR");
    // Returns 1 without printing a message here.
    if (!CheckInputOpens(opt.image))
        return 1;
    if (!ReadScanSaveFile(opt.image, running, h, records))
        return fail("load: " + opt.image + " is refused: no whole, valid scan-state file");
    // magic as raw characters, disk name, map size, cursor, range start and end, and record count.
    std::printf("header\t%s\t%s\t%zu\t%llu\t%llu\t%llu\t%zu\n", std::string(h.magic.begin(), h.magic.end()).c_str(),
                oneLine(utf16ToUtf8(h.diskName)).c_str(), h.map.size(), static_cast<unsigned long long>(h.cursor),
                static_cast<unsigned long long>(h.rangeStart), static_cast<unsigned long long>(h.rangeEnd),
                records.size());
    // The map's entries of each chunk state; std::count gives a difference type, hence %td.
    auto count = [&](std::uint8_t state) { return std::count(h.map.begin(), h.map.end(), state); };
    std::printf("map\t%td\t%td\t%td\n", count(kChunkNotRead), count(kChunkHandedOut), count(kChunkScanned));
    for (const CSectorInfo& r : records)
        std::printf("%s\n", infoLine(r).c_str());
    return 0;
}

}  // namespace fsprobe
