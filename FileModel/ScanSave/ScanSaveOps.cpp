/*
 * Names, writes and indexes a save of the current scan, and finds a disk's saved scan again at the
 * start of a scan. A save picks a free name from the local time, writes the data file under it,
 * then adds its index entry; when the entry cannot be added or a stop was requested, the data file
 * is removed again. Naming and writing repeat together, because another save may take a name
 * between the check and the create. At scan start the index is loaded, sorted newest first, and
 * the first entry of the record's disk with an existing data file is offered to the user.
 */
#include "FileModel/ScanSave/ScanSaveOps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/ProgressInfo.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "Platform/Clock.h"
#include "Platform/TimeConv.h"

namespace fs = std::filesystem;

namespace {

// Bounds both the suffix tries for one name and the name-and-write rounds of one save.
constexpr int kMaxNameTries = 100;

}  // namespace

bool MakeScanSaveFileName(std::string& path) {
    // A failed local-time conversion does not fail the save: a default CalendarTime supplies the
    // stem's fields.
    const auto t = platform::localFromUnix(platform::nowUnixSeconds()).value_or(platform::CalendarTime{});
    char stem[48];
    std::snprintf(stem, sizeof stem, "Save_%04u%02u%02u_%02u%02u%02u", static_cast<unsigned>(t.year),
                  static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                  static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
    std::vector<ScanSaveIdxEntry> entries;
    std::error_code ec;
    if (fs::exists(GetScanSaveIdxPath(), ec) && !LoadScanSaveIdx(entries))
        return false;  // the names it holds are unknown
    // An error from the existence test itself also stops, as the index state is then unknown.
    if (ec)
        return false;
    const std::string folder = GetScanSaveFolder();
    for (int k = 1; k <= kMaxNameTries; ++k) {
        // The first try is "<stem>.dat", then "<stem>_2.dat" up to "<stem>_100.dat".
        const std::string name = std::string(stem) + (k == 1 ? "" : "_" + std::to_string(k)) + ".dat";
        const std::string candidate = JoinPath(folder, name);
        if (FindScanSaveIdxDataName(entries, candidate))
            continue;
        struct stat st {};
        // Only a clear ENOENT makes a name free; lstat also sees a dangling link, and any other
        // error skips the name.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool SaveScanState(platform::StatusWord& status, std::string* savedPath) {
    std::error_code ec;
    // The folder must exist before names are checked and the file is written.
    fs::create_directories(GetScanSaveFolder(), ec);
    if (ec)
        return false;
    std::string path;
    ScanSaveHeader saved;
    ScanSaveWrite result = ScanSaveWrite::NameTaken;
    // Another save may take the name between the look and the create.
    for (int tries = 0; result == ScanSaveWrite::NameTaken && tries < kMaxNameTries; ++tries) {
        if (!MakeScanSaveFileName(path))
            return false;
        // On NameTaken the next MakeScanSaveFileName sees the file that now exists, so the next
        // round tries another name.
        result = WriteScanSaveData(path, status, &saved);
    }
    if (result != ScanSaveWrite::Written)
        return false;
    // A stop requested during the write discards the finished data file as well, so a stopped save
    // leaves nothing behind.
    if (status.load() == platform::kStatusStopRequested ||
        !AddScanSaveIdxEntry(path, saved.map, saved.rangeStart, saved.rangeEnd)) {
        fs::remove(path, ec);
        return false;
    }
    if (savedPath)
        *savedPath = path;
    return true;
}

void SaveDiskScanDataThread(platform::StatusWord& status) {
    ThreadTraceScope trace("SaveDiskScanDataThread");
    const bool saved = SaveScanState(status);
    // A failed save is reported to the progress dialog as a stop request.
    platform::moveStatus(status, platform::kStatusRunning,
                         saved ? platform::kStatusFinished : platform::kStatusStopRequested);
}

bool StartSaveScanState() {
    platform::StatusWord status{platform::kStatusRunning};
    return RunProgressJob(status, SaveDiskScanDataThread);
}

void SortScanSaveIdx(std::vector<ScanSaveIdxEntry>& entries) {
    // Saves of one second share their text: the later added comes first.
    std::reverse(entries.begin(), entries.end());
    // Descending text order is time order, because the fixed-width "YYYY-MM-DD hh:mm:ss" text
    // sorts like the time it holds.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ScanSaveIdxEntry& a, const ScanSaveIdxEntry& b) { return a.saveTime > b.saveTime; });
}

std::optional<std::size_t> FindScanSaveIdxEntry(const std::vector<ScanSaveIdxEntry>& entries, const CPartInfo& part) {
    // The record's names are cut as ScanSaveIdxName cuts them on write, so a name longer than its
    // field still matches.
    const std::u16string device = ScanSaveIdxName(part.displayName);
    const std::u16string disk = ScanSaveIdxName(part.diskDisplayName);
    const std::u16string path = utf8ToUtf16(part.openPath);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ScanSaveIdxEntry& e = entries[i];
        if (!IsEqualNoCase(e.deviceName, device) || !IsEqualNoCase(e.diskName, disk) ||
            !IsEqualNoCase(e.devicePath, path))
            continue;
        std::error_code ec;
        // An entry whose data file is gone is passed over, so an older save of the same disk can
        // be offered instead.
        if (fs::is_regular_file(utf16ToUtf8(e.dataPath), ec))
            return i;
    }
    return std::nullopt;
}

bool AskUseSaveData(const CPartInfo& part, std::string& path) {
    // A file named on the record is used without loading the index or asking.
    if (!part.savedScanFile.empty()) {
        path = part.savedScanFile;
        return true;
    }
    std::vector<ScanSaveIdxEntry> entries;
    if (!LoadScanSaveIdx(entries))
        return false;
    SortScanSaveIdx(entries);
    const auto found = FindScanSaveIdxEntry(entries, part);
    if (!found)
        return false;
    // Only answer 1 takes the save.
    if (appServices().ShowMessageDlg(GetLangText("UseSaveData"), GetLangText("Yes"), GetLangText("No")) != 1)
        return false;
    path = utf16ToUtf8(entries[*found].dataPath);
    return true;
}
