#include "ParseFileSystem/ParseNtfs/NtfsClaims.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <limits>

#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace ntfs {

namespace {

// Keeps of a decoded list the clusters a reader of the attribute can reach:
// its header's VCNs, no more. A damaged length (a run of 2^32 clusters)
// would otherwise claim the clusters of every file after it.
void keepHeaderVcns(DataRunList& runs, const NonResidentHeader& h) {
    std::uint64_t left = h.lastVcn >= h.firstVcn ? h.lastVcn - h.firstVcn + 1 : 0;
    std::size_t kept = 0;
    while (kept < runs.size() && left != 0) {
        runs[kept].clusterCount = std::min(runs[kept].clusterCount, left);
        left -= runs[kept].clusterCount;
        ++kept;
    }
    runs.resize(kept);
}

constexpr std::uint32_t kIndexRootType = 0x90;
constexpr std::uint64_t kLogFileRecord = 2;
constexpr std::uint64_t kUpCaseRecord = 10;
constexpr std::size_t kIndexRootBlockBytesOffset = 0x08;
constexpr std::uint32_t kDefaultIndexBlockBytes = 4096;
constexpr std::uint32_t kLogPageClaimBytes = 4096;
constexpr std::uint32_t kUpcaseClaimBytes = 4096;
// Of the first run of a file that never moves, the clusters whose bits a
// sound $Bitmap must set.
constexpr std::uint64_t kFixedClustersChecked = 256;

// The size of the folder's index blocks its $INDEX_ROOT gives, when sane.
std::uint32_t indexBlockBytes(ByteView record) {
    if (auto a = FindAttribute(record, kIndexRootType)) {
        if (auto v = ResidentValue(record, *a); v && v->size() >= kIndexRootBlockBytesOffset + 4) {
            const std::uint32_t bytes = leAt<std::uint32_t>(*v, kIndexRootBlockBytesOffset);
            if (bytes >= kSectorBytes && bytes <= 65536 && std::has_single_bit(bytes))
                return bytes;
        }
    }
    return kDefaultIndexBlockBytes;
}

// A multi-sector block with its update sequence sound: the magic, an array
// inside the first sector with one entry per sector, and every sector's
// last two bytes the sequence number.
bool soundFixups(ByteView block, const char (&magic)[5]) {
    if (block.size() < kSectorBytes || std::memcmp(block.data(), magic, 4) != 0)
        return false;
    const std::size_t usa = leAt<std::uint16_t>(block, kRecUsaOffsetOffset);
    const std::size_t count = leAt<std::uint16_t>(block, kRecUsaCountOffset);
    const std::size_t sectors = block.size() / kSectorBytes;
    if (count != sectors + 1 || usa < 8 || usa + 2 * count > kSectorBytes)
        return false;
    const std::uint16_t usn = leAt<std::uint16_t>(block, usa);
    for (std::size_t i = 1; i <= sectors; ++i)
        if (leAt<std::uint16_t>(block, i * kSectorBytes - 2) != usn)
            return false;
    return true;
}

bool allBytes(ByteView bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [&](std::byte b) { return std::to_integer<std::uint8_t>(b) == value; });
}

}  // namespace

NtfsRecordClaims::NtfsRecordClaims(const CPartInfo& part)
    : part_(part),
      startLba_(part.startLba),
      sectorsPerCluster_(RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size())).value_or(0)) {}

void NtfsRecordClaims::Add(ByteView record, std::uint64_t place) {
    if (sectorsPerCluster_ == 0 || record.size() < kRecordBytes || !IsFileRecord(record) ||
        !(leAt<std::uint16_t>(record, kRecFlagsOffset) & kRecFlagInUse))
        return;
    // What lies past the break is not read: its runs claim nothing here.
    if (!AttributesRunToTheirEnd(record))
        claimsIncomplete_ = true;
    const std::uint64_t number = IsExtensionRecord(record) ? BaseRecordNumber(record) : place;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (!a.nonResident)
            return true;
        auto h = ReadNonResidentHeader(record, a);
        if (h && MappingPairsToRuns(h->mappingPairs, runs_)) {
            keepHeaderVcns(runs_, *h);
            RunsToSectors(runs_, startLba_, sectorsPerCluster_);
            // What a reader would not read (a run past the volume's end and
            // those after it) claims nothing either.
            CutRunsAtVolumeEnd(runs_, part_);
            std::optional<CheckedAttr> checked;
            const bool unnamedData = a.type == kAttrData && a.nameLength == 0;
            if (unnamedData && h->firstVcn == 0 && !runs_.empty() && !runs_[0].hole &&
                (number == kRecMft || number == kRecMftMirr || number == kLogFileRecord || number == kRecBitmap)) {
                const std::uint64_t first = (runs_[0].startLba - startLba_) / sectorsPerCluster_;
                for (std::uint64_t c = 0; c < std::min(runs_[0].clusterCount, kFixedClustersChecked); ++c)
                    fixedClusters_.push_back(first + c);
            }
            if (a.type == kAttrIndexAllocation)
                checked = CheckedAttr{Content::IndexBlocks, indexBlockBytes(record) / kSectorBytes};
            else if (unnamedData && (number == kRecMft || number == kRecMftMirr))
                checked = CheckedAttr{Content::FileRecords, kRecordSectors};
            else if (unnamedData && number == kLogFileRecord)
                checked = CheckedAttr{Content::LogPages, kLogPageClaimBytes / kSectorBytes};
            else if (unnamedData && number == kUpCaseRecord)
                checked = CheckedAttr{Content::UpcaseTable, kUpcaseClaimBytes / kSectorBytes};
            if (!checked || runs_.empty() || runs_[0].compressionUnitSectors != 0) {
                claims_.ClaimRuns(runs_);
                return true;
            }
            const auto attr = static_cast<std::uint32_t>(checkedAttrs_.size());
            checkedAttrs_.push_back(*checked);
            std::uint64_t at = h->firstVcn * sectorsPerCluster_;
            for (const CDataRun& r : runs_) {
                if (!r.hole)
                    checkedRuns_.push_back({r.startLba, r.sectorCount, at, attr});
                at += r.sectorCount;
            }
        }
        return true;
    });
}

void NtfsRecordClaims::Finish(const CDiskHandle& disk, CPartInfo& part, const platform::StatusWord& runState) {
    if (sectorsPerCluster_ != 0) {
        std::uint64_t bit = 0;
        NtfsBitmapLoss loss;
        const bool keepFree = !NtfsVolumeDirty(disk, part);
        std::sort(fixedClusters_.begin(), fixedClusters_.end());
        bool fixedInUse = true;
        auto fixed = fixedClusters_.begin();
        const bool whole = ReadNtfsBitmapPieces(disk, part, runState, [&](ByteView piece) {
            const std::uint64_t bits = std::uint64_t{piece.size()} * 8;
            for (; fixed != fixedClusters_.end() && *fixed < bit + bits; ++fixed)
                fixedInUse = fixedInUse && *fixed >= bit &&
                             ((std::to_integer<unsigned>(piece[(*fixed - bit) / 8]) >> ((*fixed - bit) % 8)) & 1);
            claims_.MarkBitmapInUse(piece, bits, startLba_ + bit * sectorsPerCluster_, sectorsPerCluster_, keepFree);
            bit += bits;
        }, &loss);
        // Not the volume's bitmap, or not all of it read: what it calls
        // free says nothing.
        if (fixed != fixedClusters_.end() || !fixedInUse)
            claims_.DropFreeMarks(startLba_, std::numeric_limits<std::uint64_t>::max() - startLba_);
        for (const SectorRange& r : loss.sectors.runs)
            NoteParseReadLoss({"$Bitmap", 0, r.lba, r.sectors, {}});
        // What the bitmap read marks in use is as sure as on a sound volume;
        // the bytes lost read as zeros and mark nothing. Their clusters (and
        // those past what was read) are free or in use, nobody can tell: a
        // deleted file's there that no record read claims may be a lost
        // record's file's now. Live files are still told apart by their
        // claims, and with every record read those tell all that is in use.
        std::vector<LbaExtent> noBitmap;
        if (!whole) {
            const std::uint64_t spc = sectorsPerCluster_;
            for (const ByteStretch& b : loss.bytes)
                noBitmap.push_back({startLba_ + b.first * 8 * spc, startLba_ + b.end * 8 * spc});
            noBitmap.push_back({startLba_ + bit * spc, std::numeric_limits<std::uint64_t>::max()});
            // The bytes of a lost sector read as zeros: they call nothing free.
            for (const LbaExtent& e : noBitmap)
                claims_.DropFreeMarks(e.first, e.end - e.first);
            if (claimsIncomplete_)
                for (const LbaExtent& e : noBitmap)
                    claims_.MarkUseUnknown(e.first, e.end - e.first);
        }
        claimCheckedRuns(disk, runState, noBitmap);
    }
    part.tables->claims = claims_.Finish();
}

void NtfsRecordClaims::claimCheckedRuns(const CDiskHandle& disk, const platform::StatusWord& runState,
                                        const std::vector<LbaExtent>& noBitmap) {
    if (checkedRuns_.empty())
        return;
    const ClusterClaimsBuilder::SoFar soFar = claims_.ClaimsSoFar();
    std::vector<std::byte> block;
    struct Piece {
        std::uint64_t lba, sectors;
    };
    std::vector<Piece> pieces;
    // Whether the block's pieces meet another claim or leave the bitmap's marks.
    auto needsReading = [&]() {
        for (const Piece& p : pieces) {
            const std::uint64_t end = p.lba + p.sectors;
            if (ExtentsMeet(soFar.claimed, p.lba, end) ||
                (!ExtentsCover(soFar.marked, p.lba, end) && !ExtentsMeet(noBitmap, p.lba, end)))
                return true;
        }
        return false;
    };
    auto holds = [&](const CheckedAttr& attr, ByteView b, std::uint64_t attrSector) {
        switch (attr.content) {
        case Content::IndexBlocks: return soundFixups(b, "INDX");
        case Content::FileRecords: return soundFixups(b, "FILE") || allBytes(b, 0);
        case Content::LogPages:
            return std::memcmp(b.data(), "RSTR", 4) == 0 || std::memcmp(b.data(), "RCRD", 4) == 0 ||
                   std::memcmp(b.data(), "CHKD", 4) == 0 || allBytes(b.first(4), 0xFF);
        case Content::UpcaseTable: {
            // Most characters are their own capitals.
            std::size_t same = 0;
            const std::uint64_t first = attrSector * kSectorBytes / 2;
            for (std::size_t i = 0; i + 2 <= b.size(); i += 2)
                same += leAt<std::uint16_t>(b, i) == static_cast<std::uint16_t>(first + i / 2);
            return same * 4 >= b.size();
        }
        }
        return false;
    };
    for (std::size_t i = 0; i < checkedRuns_.size();) {
        std::size_t j = i;
        while (j < checkedRuns_.size() && checkedRuns_[j].attr == checkedRuns_[i].attr)
            ++j;
        const CheckedAttr& attr = checkedAttrs_[checkedRuns_[i].attr];
        const std::uint64_t bs = std::max<std::uint32_t>(attr.blockSectors, 1);
        std::uint64_t done = 0;  // the attribute's sectors up to here are dealt with
        for (std::size_t k = i; k < j; ++k) {
            const CheckedRun& r = checkedRuns_[k];
            const std::uint64_t runEnd = r.attrSector + r.sectors;
            // A head no block begun before covers (after a hole): as it is.
            const std::uint64_t firstBlock = (r.attrSector + bs - 1) / bs * bs;
            const std::uint64_t head = std::min(firstBlock, runEnd);
            if (done < head) {
                const std::uint64_t from = std::max(done, r.attrSector);
                claims_.Claim(r.lba + (from - r.attrSector), head - from);
            }
            bool refuted = false;
            for (std::uint64_t b = firstBlock; b < runEnd; b += bs) {
                pieces.clear();
                std::uint64_t got = 0;
                for (std::size_t m = k; m < j; ++m) {
                    const CheckedRun& q = checkedRuns_[m];
                    const std::uint64_t from = std::max(b, q.attrSector), to = std::min(b + bs, q.attrSector + q.sectors);
                    if (from < to) {
                        pieces.push_back({q.lba + (from - q.attrSector), to - from});
                        got += to - from;
                    }
                    if (q.attrSector >= b + bs)
                        break;
                }
                done = b + bs;
                // Past a block that is not the attribute's the run's length is
                // not to be trusted: nothing more of it is claimed, or looked at
                // (a damaged length may reach over the whole volume).
                if (refuted)
                    break;
                bool claim = !needsReading() || platform::stopRequested(runState);
                if (!claim) {
                    block.assign(bs * kSectorBytes, std::byte{0});
                    bool read = got == bs;
                    std::size_t at = 0;
                    for (const Piece& p : pieces) {
                        if (!read)
                            break;
                        std::span<std::byte> dest(block.data() + at, p.sectors * kSectorBytes);
                        read = ReadSectors(disk, dest, p.lba, static_cast<std::uint32_t>(p.sectors));
                        at += dest.size();
                    }
                    claim = read && holds(attr, ByteView(block.data(), block.size()), b);
                    refuted = !claim;
                }
                if (claim)
                    for (const Piece& p : pieces)
                        claims_.Claim(p.lba, p.sectors);
            }
        }
        i = j;
    }
    std::vector<CheckedRun>().swap(checkedRuns_);
}

}  // namespace ntfs
