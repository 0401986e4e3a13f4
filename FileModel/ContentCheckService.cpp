// The content checks after a scan; see ContentCheckService.h.
#include "FileModel/ContentCheckService.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "DiskScan/ClusterGeometry.h"
#include "DiskScan/ContentCheck.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "ParseFileSystem/FoundClaims.h"
#include "Platform/AltSignalStack.h"

namespace {

constexpr std::size_t kCheckWindowBytes = 1u << 20;
constexpr auto kGiveWayWait = std::chrono::seconds(5);
// The rivals of one file checked before it is saved, at most: no stretch is
// told apart among more claimants than this (FoundClaims.cpp).
constexpr std::size_t kMaxRivalsSettled = 16;

// One file to check.
struct Target {
    PartId part = 0;
    std::uint32_t id = 0;
    ContentFormat format = ContentFormat::None;
    std::uint64_t clusterBytes = 0;  // of its volume (0: none known)
};

// A found file's bytes read from the medium window by window; a read the
// medium refused, or a walk told to end, stops it (nothing is decided).
class MediumSource final : public ContentSource {
public:
    MediumSource(const CFileNode& node, const DataRunList& runs, const CDiskHandle& disk,
                 const std::atomic<bool>& stop, std::function<bool()> current)
        : node_(node), runs_(runs), disk_(disk), stop_(stop), current_(std::move(current)) {}
    bool interrupted() const { return interrupted_; }

    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override {
        if (stop_.load() || !current_()) {
            interrupted_ = true;
            return std::nullopt;
        }
        if (offset >= node_.size)
            return ByteView{};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, node_.size - offset));
        buffer_.resize(std::max<std::size_t>(n, 1));
        const std::uint64_t got = ReadFoundFileData(node_, buffer_, disk_, runs_, offset, n);
        if (got < n) {
            interrupted_ = true;  // the medium did not give them: its loss, not the file's
            return std::nullopt;
        }
        return ByteView(buffer_).first(n);
    }
    std::uint64_t Size() const override { return node_.size; }

private:
    const CFileNode& node_;
    const DataRunList& runs_;
    const CDiskHandle& disk_;
    const std::atomic<bool>& stop_;
    std::function<bool()> current_;
    std::vector<std::byte> buffer_;
    bool interrupted_ = false;
};

// Handles on the media the files are read from, opened once a walk.
class Media {
public:
    ~Media() {
        for (auto& [path, disk] : open_)
            CloseDisk(*disk);
    }
    const CDiskHandle* of(const CPartInfo& device) {
        auto it = open_.find(device.openPath);
        if (it != open_.end())
            return it->second.get();
        auto disk = std::make_unique<CDiskHandle>();
        if (!OpenPartImage(device, *disk))
            return nullptr;
        return open_.emplace(device.openPath, std::move(disk)).first->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<CDiskHandle>> open_;
};

}  // namespace

ContentCheckService::ContentCheckService(CFoundFileModel& model) : model_(model) {}

ContentCheckService::~ContentCheckService() { Stop(std::chrono::minutes(1)); }

bool ContentCheckService::joinWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
    if (!ended_.wait_for(lock, wait, [&] { return !running_; }))
        return false;
    if (worker_.joinable())
        worker_.join();
    return true;
}

bool ContentCheckService::CheckModel() {
    std::unique_lock lock(mutex_);
    stop_.store(true);
    if (!joinWithin(lock, kGiveWayWait))
        return false;
    stop_.store(false);
    running_ = true;
    const std::uint64_t generation = model_.Generation();
    worker_ = std::thread([this, generation] {
        const platform::AltSignalStack altStack;
        try {
            walk(generation);
        } catch (const std::exception&) {
            // No memory, or our own bug: the files left are checked when saved.
        }
        std::lock_guard done(mutex_);
        running_ = false;
        ended_.notify_all();
    });
    return true;
}

void ContentCheckService::RequestStop() { stop_.store(true); }

bool ContentCheckService::Stop(std::chrono::milliseconds wait) {
    RequestStop();
    std::unique_lock lock(mutex_);
    return joinWithin(lock, wait);
}

bool ContentCheckService::WaitIdle(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return joinWithin(lock, wait);
}

void ContentCheckService::walk(std::uint64_t generation) {
    // What to check, record by record, node by node.
    std::vector<Target> targets;
    const std::uint32_t records = model_.RecordCount();
    for (PartId part = kCarvedRecordIndex; part < records && !stop_.load(); ++part) {
        CPartInfo copy;
        if (!model_.GetPart(part, copy))
            continue;
        const std::uint32_t count = copy.nodes().nodeCount;
        const std::uint64_t clusterBytes = RecordClusterBytes(copy);
        for (std::uint32_t id = 1; id < count && !stop_.load(); ++id)
            model_.WithNodeAt(generation, part, id, [&](CPartInfo& record, CFileNode& node) {
                if (node.contentCheck() == ContentCheck::Unchecked && ContentCheckWanted(record, node))
                    targets.push_back({part, id, ContentFormatOfNode(node), clusterBytes});
            });
    }
    Media media;
    const auto current = [&] { return model_.Generation() == generation; };
    for (const Target& t : targets) {
        if (stop_.load() || !current())
            return;
        // The node's extents and what the reader needs of it, taken under
        // the lock; its owned blocks stay in the model.
        CFileNode node{};
        DataRunList runs;
        std::optional<CPartInfo> device;
        const bool wanted = model_.WithNodeAt(generation, t.part, t.id, [&](CPartInfo& record, CFileNode& n) {
            if (n.contentCheck() != ContentCheck::Unchecked)
                return;  // a preview or a save checked it meanwhile
            if (!(n.flags & kNodeResident) && !GetNodeRuns(record, n, runs))
                return;
            node.startLba = n.startLba;
            node.size = n.size;
            node.flags = n.flags;
            device = ScanDeviceRecord().value_or(record);
        });
        if (!wanted || !device)
            continue;
        const CDiskHandle* disk = media.of(*device);
        if (!disk)
            continue;
        MediumSource source(node, runs, *disk, stop_, current);
        const ContentCheck verdict = CheckFileContent(t.format, source, t.clusterBytes).verdict;
        if (source.interrupted())
            continue;
        bool damaged = false;
        model_.WithNodeAt(generation, t.part, t.id, [&](CPartInfo&, CFileNode& n) {
            if (n.contentCheck() != ContentCheck::Unchecked)
                return;
            n.setContentCheck(verdict);
            damaged = verdict == ContentCheck::Damaged;
        });
        if (damaged)
            model_.PostContentReady(t.part, t.id);
    }
}

std::optional<FoundRivalReads> FoundRivalsToCheck(CPartInfo& record, const CFileNode& node) {
    if (!record.tables || !record.tables->claims || node.isFolder())
        return std::nullopt;
    DataRunList runs;
    if (!GetNodeRuns(record, node, runs))
        return std::nullopt;
    const ClaimantCheckOf checkOf = PartClaimantChecks(record);
    const std::vector<std::uint32_t> rivals =
        FoundChecksPending(*FoundClaimsOf(record), node, runs, checkOf, kMaxRivalsSettled);
    if (rivals.empty())
        return std::nullopt;
    FoundRivalReads out{ScanDeviceRecord().value_or(record), RecordClusterBytes(record), {}};
    for (std::uint32_t id : rivals) {
        const CFileNode* rival = GetFileNode(record, id);
        FoundRivalReads::Rival r;
        if (!rival || rival->id != id || !rival->name || (rival->flags & kNodeResident) ||
            !GetNodeRuns(record, *rival, r.runs))
            continue;
        r.id = id;
        r.format = ContentFormatOfNode(*rival);
        r.node.startLba = rival->startLba;
        r.node.size = rival->size;
        r.node.flags = rival->flags;
        out.rivals.push_back(std::move(r));
    }
    return out;
}

std::vector<std::pair<std::uint32_t, ContentCheck>> CheckFoundRivals(const FoundRivalReads& reads,
                                                                     const std::atomic<bool>& stop) {
    std::vector<std::pair<std::uint32_t, ContentCheck>> verdicts;
    Media media;
    const CDiskHandle* disk = media.of(reads.device);
    if (!disk)
        return verdicts;
    for (const FoundRivalReads::Rival& r : reads.rivals) {
        MediumSource source(r.node, r.runs, *disk, stop, [] { return true; });
        const ContentCheck verdict = CheckFileContent(r.format, source, reads.clusterBytes).verdict;
        if (!source.interrupted())
            verdicts.emplace_back(r.id, verdict);
    }
    return verdicts;
}

void SettleFoundRivals(CPartInfo& record, const CFileNode& node) {
    const std::optional<FoundRivalReads> reads = FoundRivalsToCheck(record, node);
    if (!reads)
        return;
    const std::atomic<bool> never{false};
    for (const auto& [id, verdict] : CheckFoundRivals(*reads, never))
        if (CFileNode* rival = GetFileNode(record, id); rival && rival->contentCheck() == ContentCheck::Unchecked)
            rival->setContentCheck(verdict);
}

namespace {

// Whether `n` of `r` lies in one piece from its start over all its bytes.
bool inOnePiece(const CPartInfo& r, const CFileNode& n) {
    DataRunList runs;
    if ((n.flags & kNodeResident) || !GetNodeRuns(r, n, runs) || runs.empty())
        return false;
    const CDataRun& first = runs.front();
    return !first.hole && first.compressionUnitSectors == 0 && first.headSkipBytes == 0 &&
           first.startLba == n.startLba && first.sectorCount * 512 >= n.size;
}

}  // namespace

void ShareCarvedContentChecks(std::vector<CPartInfo>& results) {
    struct Carved {
        std::uint64_t size;
        std::uint8_t typeId;
        ContentCheck verdict;
        CFileNode* node;
    };
    std::multimap<std::uint64_t, Carved> carved;  // by start LBA
    bool unchecked = false;
    for (CPartInfo& r : results) {
        if (r.fileSysType != kFsCarved)
            continue;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            CFileNode* n = GetFileNode(r, id);
            if (!n || n->id != id || !n->name || n->isFolder() || n->size == 0 ||
                ContentFormatOfType(n->typeId) == ContentFormat::None)
                continue;
            carved.insert({n->startLba, {n->size, n->typeId, n->contentCheck(), n}});
            unchecked |= n->contentCheck() == ContentCheck::Unchecked;
        }
    }
    if (carved.empty())
        return;
    // A carved file the scan did not check because a live file of a volume
    // as it stands starts there with its size: when that file lies in one
    // piece, the carved file's bytes are its bytes, its own by the volume's
    // word (those need no check). A live file in pieces leaves the carved
    // one unchecked: it may run on into another file, and its check comes
    // with its recovery.
    for (CPartInfo& r : results) {
        if (!unchecked || r.fileSysType == kFsCarved)
            continue;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* n = FindFileNode(r.nodes(), id);
            if (!n || n->id != id || !n->name || n->kind() != kKindFile || n->size == 0 || ContentCheckWanted(r, *n))
                continue;
            const auto [from, to] = carved.equal_range(n->startLba);
            for (auto it = from; it != to; ++it) {
                if (it->second.verdict != ContentCheck::Unchecked || it->second.size != n->size)
                    continue;
                if (!inOnePiece(r, *n))
                    break;
                it->second.node->setContentCheck(ContentCheck::Sound);
                it->second.verdict = ContentCheck::Sound;
            }
        }
    }
    for (CPartInfo& r : results) {
        if (r.fileSysType == kFsCarved)
            continue;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            CFileNode* n = GetFileNode(r, id);
            if (!n || n->id != id || !n->name || n->contentCheck() != ContentCheck::Unchecked ||
                !ContentCheckWanted(r, *n))
                continue;
            const auto [from, to] = carved.equal_range(n->startLba);
            for (auto it = from; it != to; ++it) {
                if (it->second.verdict == ContentCheck::Unchecked || it->second.size != n->size ||
                    it->second.typeId != n->typeId)
                    continue;
                if (inOnePiece(r, *n))
                    n->setContentCheck(it->second.verdict);
                break;
            }
        }
    }
}

ContentCheckService& contentCheckService() {
    static ContentCheckService* service = [] {
        auto* made = new ContentCheckService(foundFileModel());
        // A walk still running when the program ends stops before the model goes.
        std::atexit([] { contentCheckService().Stop(std::chrono::seconds(2)); });
        return made;
    }();
    return *service;
}
