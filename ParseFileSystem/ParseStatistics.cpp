#include "ParseFileSystem/ParseStatistics.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "Base/AppServices.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/SizeText.h"

namespace {

std::atomic<std::uint32_t> counts[4];
std::mutex publisherLock;
std::function<void(const ParseStatisticsSnapshot&)> publisher;

// Bounded: a dying disk may fail everywhere, and the list only has to tell.
constexpr std::size_t kMaxLosses = 10000;
std::mutex lossLock;
std::vector<ParseReadLoss> losses;
std::atomic<std::uint64_t> reportedSectors{0};
std::vector<ParseReadLoss> reported;  // what the last report told of

}  // namespace

void NoteParseReadLoss(const ParseReadLoss& loss) {
    std::lock_guard guard(lossLock);
    if (losses.size() < kMaxLosses)
        losses.push_back(loss);
}

std::vector<ParseReadLoss> TakeParseReadLosses() {
    std::lock_guard guard(lossLock);
    return std::exchange(losses, {});
}

std::uint64_t ReportParseReadLosses() {
    // A volume parsed while the scan runs and again after it notes its
    // losses twice; they count once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::uint64_t sectors = 0;
    std::vector<ParseReadLoss> told;
    for (ParseReadLoss& loss : TakeParseReadLosses())
        if (seen.insert({loss.lba, loss.sectors}).second) {
            sectors += loss.sectors;
            told.push_back(std::move(loss));
        }
    {
        std::lock_guard guard(lossLock);
        reported = std::move(told);
    }
    if (sectors == 0)
        return 0;
    reportedSectors += sectors;
    std::string text = CountLangText(sectors, LangKey("ParseReadLost"), {FormatByteSize(sectors * kSectorBytes)});
    if (MayHavePoorContact(GetScanPart()))
        text += "\n" + GetLangText("MaybeUsbPoorContact");
    appServices().ShowMessageDlg(text, "", "");
    return sectors;
}

std::uint64_t ReportedParseReadLosses() { return reportedSectors.load(); }
std::vector<ParseReadLoss> LastReportedParseReadLosses() {
    std::lock_guard guard(lossLock);
    return reported;
}

ParseStatisticsSnapshot GetParseStatistics() {
    ParseStatisticsSnapshot s;
    s.deletedFiles = counts[kKindDeletedFile].load();
    s.files = counts[kKindFile].load();
    s.deletedFolders = counts[kKindDeletedFolder].load();
    s.folders = counts[kKindFolder].load();
    return s;
}

void CountFoundNodeState(const CFileNode& node) {
    counts[node.kind()].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(publisherLock);
    if (publisher)
        publisher(GetParseStatistics());
}

void ResetParseStatistics() {
    for (auto& c : counts)
        c.store(0);
}

void SetParseStatisticsPublisher(std::function<void(const ParseStatisticsSnapshot&)> p) {
    std::lock_guard guard(publisherLock);
    publisher = std::move(p);
}
