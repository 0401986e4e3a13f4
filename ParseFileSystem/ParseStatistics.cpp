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
#include "Base/TextUtil.h"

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

// The naming of the walk running on this thread, if any.
thread_local ParseLossNaming* naming = nullptr;

// Folders a path names at most: a damaged table's parents may run in a
// circle, and a name that long tells the user nothing more.
constexpr std::uint32_t kMaxPathDepth = 256;

const CFileNode* nodeAt(const CPartInfo& part, std::uint32_t id) {
    std::uint32_t page = 0, slot = 0;
    if (!part.tables || !NodePageIndex(id, page, slot) || id >= part.nodes().nodeCount)
        return nullptr;
    const CFileNode* nodes = part.nodes().pages[page];
    if (!nodes || nodes[slot].id != id || !nodes[slot].name)
        return nullptr;
    return &nodes[slot];
}

void addLosses(std::vector<ParseReadLoss>&& more) {
    std::lock_guard guard(lossLock);
    for (ParseReadLoss& loss : more)
        if (losses.size() < kMaxLosses)
            losses.push_back(std::move(loss));
}

}  // namespace

void NoteParseReadLoss(const ParseReadLoss& loss) {
    if (naming && !naming->finished_) {
        if (naming->held_.size() < kMaxLosses)
            naming->held_.push_back(loss);
        return;
    }
    addLosses({loss});
}

std::vector<ParseReadLoss> TakeParseReadLosses() {
    std::lock_guard guard(lossLock);
    return std::exchange(losses, {});
}

std::string NodePathInVolume(const CPartInfo& part, std::uint32_t id) {
    if (id == kRootNodeId)
        return "/";
    const CFileNode* node = nodeAt(part, id);
    if (!node)
        return {};
    std::string path = "/" + utf16ToUtf8(NodeName(*node));
    for (std::uint32_t depth = 0; node->parentId != kRootNodeId; ++depth) {
        const CFileNode* parent = depth < kMaxPathDepth && node->parentId != node->id ? nodeAt(part, node->parentId)
                                                                                       : nullptr;
        if (!parent)
            return "\u2026" + path;
        path = "/" + utf16ToUtf8(NodeName(*parent)) + path;
        node = parent;
    }
    return path;
}

ParseLossNaming::ParseLossNaming(const CPartInfo& part) : part_(part), outer_(naming) { naming = this; }

ParseLossNaming::~ParseLossNaming() {
    Finish();
    naming = outer_;
}

void ParseLossNaming::Finish() {
    if (finished_)
        return;
    finished_ = true;
    for (ParseReadLoss& loss : held_)
        if (loss.path.empty() && loss.nodeId != 0)
            loss.path = NodePathInVolume(part_, loss.nodeId);
    if (outer_ && !outer_->finished_) {
        for (ParseReadLoss& loss : held_)
            if (outer_->held_.size() < kMaxLosses)
                outer_->held_.push_back(std::move(loss));
    } else {
        addLosses(std::move(held_));
    }
    held_.clear();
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
