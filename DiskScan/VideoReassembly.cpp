// The MP4/MOV reassembly: sample mapping, pieces, names.
#include "DiskScan/VideoReassembly.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ClusterGeometry.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/TypeNames.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/QtAtoms.h"
#include "DiskScan/VideoFragmentScan.h"

namespace {

constexpr std::uint16_t kPieceListSite = 1218;
constexpr std::uint32_t kVideoTypeId = FileTypeId::Mov;
constexpr std::int64_t kSector = 512;
constexpr int kMaxAnchorFailures = 50;
constexpr int kMaxFollowMisses = 15;
// Boxes that may stand between a moov-last file's data and its moov.
constexpr std::int64_t kMaxGapBeforeMoov = 0x100000;
// exFAT's largest clusters; a larger size is no cluster size.
constexpr std::uint64_t kMaxClusterBytes = 32u << 20;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// The sectors where the piece under shift `a` ends and the next one, under
// shift `b`, begins, when the file's bytes at `lastA` lie under a and those
// at `firstB` under b. A file system cuts a file at cluster boundaries
// counted from the file's first byte: when exactly one lies after `lastA`
// and no later than the sector where `firstB` starts, the file was cut
// there. Otherwise the first piece ends at the first sector boundary at or
// after `lastA`, and the next begins where that byte lies under b.
std::pair<std::int64_t, std::int64_t> cutSectors(std::int64_t lastA, std::int64_t firstB, std::int64_t a,
                                                 std::int64_t b, std::int64_t clusterBytes) {
    if (clusterBytes > kSector) {
        const std::int64_t upTo = floorDiv(firstB + b, kSector) * kSector - b;
        const std::int64_t cut = (floorDiv(lastA, clusterBytes) + 1) * clusterBytes;
        if (cut <= upTo && cut + clusterBytes > upTo && (a + cut) % kSector == 0 && (b + cut) % kSector == 0)
            return {(a + cut) / kSector, (b + cut) / kSector};
    }
    return {ceilDiv(lastA + a, kSector), ceilDiv(lastA + b, kSector)};
}

// True when the device's bytes from `from` up to `to` are boxes, one after
// another, the last ending at `to`. A few header reads at most: padding is a
// box or two, and bytes of another file seldom chain up to the byte.
bool boxesReach(const DeviceByteReader& readBytes, std::int64_t from, std::int64_t to) {
    constexpr int kMaxBoxes = 16;
    std::int64_t at = from;
    for (int i = 0; i < kMaxBoxes && at < to; ++i) {
        if (to - at < 8)
            return false;
        std::byte h[16] = {};
        const std::size_t want = to - at >= 16 ? 16 : 8;
        if (!readBytes(at, std::span(h, want)))
            return false;
        auto be = [&](std::size_t o, std::size_t n) {
            std::uint64_t v = 0;
            for (std::size_t k = 0; k < n; ++k)
                v = v << 8 | std::to_integer<std::uint64_t>(h[o + k]);
            return v;
        };
        std::uint64_t size = be(0, 4);
        if (!validators::IsKnownQtAtom(static_cast<std::uint32_t>(be(4, 4))))
            return false;
        if (size == 1) {
            if (want < 16)
                return false;
            size = be(8, 8);
            if (size < 16)
                return false;
        } else if (size < 8) {
            return false;  // 0 runs to the file's end: nothing would follow it
        }
        if (size > static_cast<std::uint64_t>(to - at))
            return false;
        at += static_cast<std::int64_t>(size);
    }
    return at == to;
}

std::int32_t editionCode() { return GetCfgKeyValue() % 100; }

const CMoovDetail* moovOf(const CSectorInfo& r) { return r.detailAs<CMoovDetail>(); }
const CMdatDetail* mdatOf(const CSectorInfo& r) { return r.detailAs<CMdatDetail>(); }

std::int64_t lastSampleOffset(const CSectorInfo& moov) {
    Positions m;
    if (const CMoovDetail* d = moovOf(moov))
        CollectMoovSampleOffsets(m, d->samples);
    return m.empty() ? 0 : m.back();
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

void publishMatchProgress(std::uint32_t done, std::uint32_t total) {
    CProgressInfo info;
    info.kind = kProgressVideoMatch;
    info.count = {done, total};
    SetProgressInfo(info);
}

}  // namespace

// ---- the partition ----

CPartInfo MakeVideoFilePart() {
    PostProgressText(GetLangText("ReassemVideo"), GetLangText("HandFoundInfo"), "");
    CPartInfo part;
    part.reset();
    part.label = GetLangText("VideoFile");
    part.displayName = part.label;
    part.openPath = GetScanPart().openPath;
    part.fileSysType = kFsCarved;
    if (IFoundFileServices* services = foundFiles())
        services->AddRootNodes(part);
    part.nodes().nodeCount = kFirstCarvedNodeId;
    return part;
}

bool ReassembleVideos(std::vector<CPartInfo>& results) {
    CPartInfo part = MakeVideoFilePart();
    if (foundFiles()) {
        MatchMoovMdat(part);
        AddFoundFilesToVideoPart(part);
    }
    results.push_back(part);
    return true;
}

std::uint32_t MatchMoovMdat(CPartInfo& part) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return 0;
    std::vector<CSectorInfo> index;
    CollectSectorInfos(index, false, false);
    VideoRecordSets sets;
    CollectVideoRecords(index, sets);
    index.clear();

    Positions sources[4];  // in the order tried: 203, 206, 205, 204
    CollectDiskSampleOffsets(sources[0], sets.ranges);
    CollectDiskSampleOffsets(sources[1], sets.pattern01);
    CollectDiskSampleOffsets(sources[2], sets.pattern02);
    CollectDiskSampleOffsets(sources[3], sets.pattern20);
    if (std::all_of(std::begin(sources), std::end(sources), [](const Positions& s) { return s.empty(); }))
        return services->CountFileNodes(part);

    const std::uint32_t total = static_cast<std::uint32_t>(sets.moovs.size());
    publishMatchProgress(0, total);
    SortMoovRecords(sets.moovs);
    const CPartInfo scanPart = GetScanPart();
    const std::uint64_t deviceEnd = scanPart.deviceSectorCount > 0 ? scanPart.deviceSectorCount : ~std::uint64_t{0};
    // A volume scanned for its own videos: its files were cut at its clusters.
    const std::uint64_t clusterBytes = RecordClusterBytes(scanPart);
    // The device is opened only when a file's padding has to be read.
    CDiskHandle disk;
    bool openTried = false;
    std::vector<std::byte> sectors;
    const DeviceByteReader readBytes = [&](std::int64_t position, std::span<std::byte> bytes) {
        if (!openTried) {
            openTried = true;
            OpenPartImage(scanPart, disk);
        }
        if (!disk.IsOpen() || position < 0 || bytes.size() > kSectorBytes)
            return false;
        const std::uint64_t lba = static_cast<std::uint64_t>(position) / kSectorBytes;
        const std::size_t within = static_cast<std::size_t>(static_cast<std::uint64_t>(position) % kSectorBytes);
        sectors.assign(2 * kSectorBytes, std::byte{0});
        const std::uint32_t count = within + bytes.size() > kSectorBytes ? 2 : 1;
        if (!ReadSectors(disk, sectors, lba, count))
            return false;
        std::memcpy(bytes.data(), sectors.data() + within, bytes.size());
        return true;
    };
    Positions m, r;
    for (std::uint32_t i = 0; i < total; ++i) {
        const CSectorInfo& moov = sets.moovs[i];
        const CMoovDetail* detail = moovOf(moov);
        TraceText("Match moov: " + std::to_string(i) + "   " + hex(moov.lba) +
                  "   LastSampleFileOffset(MB): " + std::to_string(lastSampleOffset(moov) >> 20));
        publishMatchProgress(i, total);
        if (!detail)
            continue;
        CollectMoovSampleOffsets(m, detail->samples);
        if (m.empty())
            continue;
        Positions* taken = nullptr;
        std::size_t lastLocated = 0;  // samples after it are extrapolated
        for (Positions& s : sources) {
            if (s.size() < m.size() / 2 || !MapMoovSamples(m, s, r))
                continue;
            lastLocated = r.size() - 1;
            while (lastLocated > 0 && r[lastLocated] == 0)
                --lastLocated;
            if (FillLeadingSamples(m, r) && FillSampleGaps(r, m)) {
                taken = &s;
                break;
            }
        }
        if (!taken)
            continue;
        RemoveUsedOffsets(r, *taken);
        TraceText("Moov Mdat match!");
        std::size_t f = 0, d = 0;
        if (!ComputeMdatLba(sets.ftyps, sets.mdats, moov, m[0], r[0], f, d))
            continue;
        std::vector<CVideoFrag> pieces;
        std::uint64_t fileSize = 0;
        if (!BuildFragmentsFromMapping(moov, sets.mdats[d], sets.ftyps[f], m, r, lastLocated, deviceEnd, clusterBytes,
                                       pieces, fileSize, readBytes))
            continue;
        CFileNode node;
        BuildVideoFragList(pieces, node, *detail, fileSize);
        if (!services->GetTypeFolderNode(part, kVideoTypeId))
            node.parentId = kLostNodeId;
        services->AddFileNode(part, node, true);
    }
    publishMatchProgress(total, total);
    CloseDisk(disk);
    return services->CountFileNodes(part);
}

std::uint32_t AddFoundFilesToVideoPart(CPartInfo& part) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return 0;
    std::vector<CSectorInfo> index;
    CollectSectorInfos(index, false, false);
    for (const CSectorInfo& rec : index) {
        // Only photos whose validator settled them: a pending one has no size.
        if (!IsPhotoType(rec.typeId) || rec.result != static_cast<std::uint8_t>(ValidateResult::Found))
            continue;
        CFileNode node;
        std::memset(static_cast<void*>(&node), 0, sizeof node);
        node.typeId = rec.typeId;
        node.parentId = services->GetTypeFolderNode(part, rec.typeId) ? rec.typeId : kLostNodeId;
        node.startLba = rec.lba;
        node.size = rec.size;
        node.flags = kNodeInUse;
        SetNodeName(node, PhotoNodeName(rec.lba, rec.typeId));
        services->AddFileNode(part, node, true);
    }
    return services->CountFileNodes(part);
}

// ---- the records ----

void CollectVideoRecords(const std::vector<CSectorInfo>& index, VideoRecordSets& sets) {
    const auto found = static_cast<std::uint8_t>(ValidateResult::Found);
    for (const CSectorInfo& r : index) {
        switch (r.typeId) {
        case kVideoFtyp: sets.ftyps.push_back(r); break;
        case kVideoMoov:
            if (r.result == found && r.detail)
                sets.moovs.push_back(r);
            break;
        case kVideoMdat:
            if (r.detail)
                sets.mdats.push_back(r);
            break;
        case kVideoSampleRange:
            if (r.result == found && r.detail)
                sets.ranges.push_back(r);
            break;
        case kVideoPattern20: if (r.detail) sets.pattern20.push_back(r); break;
        case kVideoPattern02: if (r.detail) sets.pattern02.push_back(r); break;
        case kVideoPattern01: if (r.detail) sets.pattern01.push_back(r); break;
        default:
            if (r.typeId < FileTypeId::First || r.typeId > FileTypeId::Last)
                continue;
        }
        LogVideoRecord(r);
    }
    TraceText(std::string(62, '-'));
}

void LogVideoRecord(const CSectorInfo& r) {
    switch (r.typeId) {
    case kVideoFtyp:
        TraceText("VIDEO_FTYP  lba: " + hex(r.lba) + "  size(B): " + hex(r.size) + " ");
        break;
    case kVideoMoov:
        if (const CMoovDetail* d = moovOf(r); d && r.result == static_cast<std::uint8_t>(ValidateResult::Found))
            TraceText("VIDEO_MOOV  CreateTime: " + FormatPackedTime(WidenPackedTime(d->creationTime)) +
                      "  \nVideoTime(sec): " + std::to_string(d->duration) + "  lba: " + hex(r.lba) +
                      "  SectorOffset: " + hex(d->position % 512) + "  size(B): " + hex(d->boxSize) +
                      "   LastSampleFileOffset(MB): " + std::to_string(lastSampleOffset(r) >> 20));
        else
            TraceText("VIDEO_MOOV  lba: " + hex(r.lba) + "  valid failed!");
        break;
    case kVideoMdat:
        if (const CMdatDetail* d = mdatOf(r))
            TraceText("VIDEO_MDAT  lba: " + hex(r.lba) + "  SectorOffset: " + hex(d->position % 512) +
                      "  size(MB): " + std::to_string(d->boxSize >> 20) + " ");
        break;
    default:
        if (r.typeId >= FileTypeId::First && r.typeId <= FileTypeId::Last)
            TraceText("File: " + hex(r.typeId) + "  lba: " + hex(r.lba) + " ");
        break;
    }
}

void CollectDiskSampleOffsets(Positions& positions, const std::vector<CSectorInfo>& records) {
    positions.clear();
    for (const CSectorInfo& r : records) {
        const auto* array = r.detailAs<CVideoListArray>();
        if (!array)
            continue;
        const std::int64_t base = static_cast<std::int64_t>(r.lba) * kSector;
        for (std::uint32_t i = 0; i < array->count; ++i) {
            const CVideoOffsetList* list = array->lists()[i];
            for (std::uint32_t k = 0; list && k < list->count; ++k)
                positions.push_back(base + list->offsets()[k]);
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

void CollectMoovSampleOffsets(Positions& offsets, const CVideoListArray* array) {
    offsets.clear();
    if (!array || array->count == 0 || !array->lists()[0])
        return;
    const CVideoOffsetList* list = array->lists()[0];
    offsets.reserve(list->count);
    // Samples follow each other in the file: an offset far below the one
    // before it is a 64-bit offset of which the low 32 bits were kept.
    std::int64_t base = 0;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        std::int64_t v = base + list->offsets()[i];
        if (!offsets.empty() && v + 0x80000000LL < offsets.back()) {
            base += 0x100000000LL;
            v += 0x100000000LL;
        }
        offsets.push_back(v);
    }
}

void SortMoovRecords(std::vector<CSectorInfo>& moovs) {
    std::vector<std::int64_t> keys(moovs.size());
    for (std::size_t i = 0; i < moovs.size(); ++i)
        keys[i] = lastSampleOffset(moovs[i]);
    for (std::size_t i = 0; i < moovs.size(); ++i)
        for (std::size_t j = i + 1; j < moovs.size(); ++j)
            if (keys[j] < keys[i]) {
                std::swap(keys[i], keys[j]);
                std::swap(moovs[i], moovs[j]);
            }
}

// ---- the mapping ----

bool FindOffsetFrom(const Positions& s, std::size_t from, std::int64_t value, std::size_t& found) {
    if (from >= s.size())
        return false;
    const auto at = std::lower_bound(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), value);
    if (at == s.end() || *at != value)
        return false;
    found = static_cast<std::size_t>(at - s.begin());
    return true;
}

bool MatchSampleRun(std::size_t c, const Positions& m, const Positions& s, std::size_t& found) {
    if (c + 4 > m.size())
        return false;
    const std::int64_t low = m[c] & (kSector - 1);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((s[i] & (kSector - 1)) != low)
            continue;
        std::size_t at = i;
        bool all = true;
        for (std::size_t k = 1; k <= 3 && all; ++k)
            all = FindOffsetFrom(s, at + 1, s[i] + m[c + k] - m[c], at);
        if (all) {
            found = i;
            return true;
        }
    }
    return false;
}

bool MapMoovSamples(const Positions& m, const Positions& s, Positions& r) {
    const std::int64_t n = static_cast<std::int64_t>(m.size());
    r.assign(m.size(), 0);
    std::int64_t c = 1;
    int failures = 0;
    while (c < n - 6) {
        std::size_t at = 0;
        if (!MatchSampleRun(static_cast<std::size_t>(c), m, s, at)) {
            if (++failures > kMaxAnchorFailures)
                return false;
            c += 3;
            continue;
        }
        failures = 0;
        r[c] = s[at];
        // Samples before the anchor not located yet may lie under its shift
        // (a piece begins between two anchors tried).
        int misses = 0;
        for (std::int64_t g = c - 1; g >= 0 && r[g] == 0 && misses < kMaxFollowMisses; --g) {
            const std::int64_t want = s[at] + m[g] - m[c];
            const auto it = std::lower_bound(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), want);
            if (it != s.begin() + static_cast<std::ptrdiff_t>(at) && *it == want) {
                r[g] = want;
                misses = 0;
            } else {
                ++misses;
            }
        }
        std::int64_t lastC = c;
        std::size_t lastS = at;
        misses = 0;
        for (std::int64_t g = c + 1; g < n && misses < kMaxFollowMisses; ++g) {
            std::size_t f = 0;
            if (FindOffsetFrom(s, lastS + 1, s[lastS] + m[g] - m[lastC], f)) {
                r[g] = s[f];
                lastC = g;
                lastS = f;
                misses = 0;
            } else {
                ++misses;
            }
        }
        c = lastC + 1;
    }
    return true;
}

bool FillLeadingSamples(const Positions& m, Positions& r) {
    std::size_t located = 0, first = 0, last = 0;
    bool any = false;
    for (std::size_t i = 1; i < r.size(); ++i) {
        if (r[i] == 0)
            continue;
        ++located;
        if (!any)
            first = i;
        any = true;
        last = i;
    }
    if (r.size() > 0 && r[0] != 0)
        ++located;
    if (!any || located < r.size() / 4 || first > 50)
        return false;
    for (std::size_t i = 0; i < first; ++i)
        if (r[i] == 0)
            r[i] = m[i] + r[first] - m[first];
    for (std::size_t i = last + 1; i < r.size(); ++i)
        r[i] = m[i] + r[last] - m[last];
    return true;
}

bool FillSampleGaps(Positions& r, const Positions& m) {
    // Only samples still unlocated take the shift of the one before them: a
    // sample found under a shift of its own keeps it.
    for (std::size_t i = 1; i < r.size(); ++i)
        if (r[i] == 0)
            r[i] = r[i - 1] + m[i] - m[i - 1];
    return true;
}

void RemoveUsedOffsets(const Positions& r, Positions& s) {
    // In place, from the first position taken on: the sources hold millions
    // of positions and every matched moov takes some.
    Positions used(r);
    std::sort(used.begin(), used.end());
    auto first = s.end();
    for (std::int64_t v : used) {
        const auto at = std::lower_bound(s.begin(), s.end(), v);
        if (at != s.end() && *at == v && at < first)
            first = at;
    }
    auto out = first;
    auto u = std::lower_bound(used.begin(), used.end(), first == s.end() ? 0 : *first);
    for (auto it = first; it != s.end(); ++it) {
        while (u != used.end() && *u < *it)
            ++u;
        if (u != used.end() && *u == *it)
            continue;
        *out++ = *it;
    }
    s.erase(out, s.end());
}

// ---- ftyp, mdat and the pieces ----

bool ComputeMdatLba(const std::vector<CSectorInfo>& ftyps, const std::vector<CSectorInfo>& mdats,
                    const CSectorInfo& moov, std::int64_t x, std::int64_t y, std::size_t& ftypIndex,
                    std::size_t& mdatIndex) {
    const CMoovDetail* md = moovOf(moov);
    if (!md)
        return false;
    const std::int64_t moovInSector = static_cast<std::int64_t>(md->position % kSector);
    // 1. [ftyp][moov] at a sector start: the mdat lies after the moov and
    // before the first sample (a "free" or "wide" box or padding between).
    for (std::size_t f = 0; f < ftyps.size(); ++f) {
        if (ftyps[f].lba != moov.lba || static_cast<std::int64_t>(ftyps[f].size) != moovInSector)
            continue;
        const std::int64_t lo = y - x + static_cast<std::int64_t>(ftyps[f].size) + md->boxSize;
        const std::int64_t hi = y - 8;
        bool chosen = false;
        for (std::size_t d = 0; d < mdats.size(); ++d) {
            const std::int64_t pos = static_cast<std::int64_t>(mdatOf(mdats[d])->position);
            if (pos >= lo && pos <= hi &&
                (!chosen || pos > static_cast<std::int64_t>(mdatOf(mdats[mdatIndex])->position))) {
                mdatIndex = d;
                chosen = true;
            }
        }
        if (!chosen && editionCode() == 16) {
            for (std::size_t d = 0; d < mdats.size(); ++d) {
                const std::int64_t pos = static_cast<std::int64_t>(mdatOf(mdats[d])->position);
                if (pos < y && y - pos < 0x100000) {
                    mdatIndex = d;
                    chosen = true;
                }
            }
        }
        ftypIndex = f;
        return chosen;
    }
    // 2. The mdat in the file's first sector, beside its ftyp.
    const std::int64_t startLba = floorDiv(y - x, kSector);
    for (std::size_t d = 0; d < mdats.size(); ++d) {
        if (static_cast<std::int64_t>(mdats[d].lba) != startLba)
            continue;
        for (std::size_t f = 0; f < ftyps.size(); ++f)
            if (ftyps[f].lba == mdats[d].lba) {
                ftypIndex = f;
                mdatIndex = d;
                return true;
            }
    }
    // 3. By size: the mdat whose size fits the samples best, with an ftyp
    // in its sector.
    TraceText("Computer Mdat lba: " + hex(static_cast<std::uint64_t>(std::max<std::int64_t>(startLba, 0))));
    bool chosen = false;
    std::int64_t best = 0;
    const std::int64_t lastOffset = lastSampleOffset(moov);
    for (std::size_t d = 0; d < mdats.size(); ++d) {
        const std::int64_t excess = static_cast<std::int64_t>(mdatOf(mdats[d])->boxSize) - lastOffset;
        if (excess <= 0 || excess >= 0x1000000 || (chosen && excess >= best))
            continue;
        for (std::size_t f = ftyps.size(); f-- > 0;)
            if (ftyps[f].lba == mdats[d].lba) {
                ftypIndex = f;
                mdatIndex = d;
                best = excess;
                chosen = true;
                break;
            }
    }
    return chosen;
}

bool BuildFragmentsFromMapping(const CSectorInfo& moov, const CSectorInfo& mdat, const CSectorInfo& ftyp,
                               const Positions& m, const Positions& r, std::size_t lastLocated,
                               std::uint64_t deviceEndLba, std::uint64_t clusterBytes, std::vector<CVideoFrag>& pieces,
                               std::uint64_t& fileSize, const DeviceByteReader& readBytes) {
    pieces.clear();
    fileSize = 0;
    const CMoovDetail* md = moovOf(moov);
    const CMdatDetail* dd = mdatOf(mdat);
    if (!md || !dd || m.empty() || m.size() != r.size())
        return false;
    const std::size_t n = m.size();
    const std::int64_t cluster = clusterBytes <= kMaxClusterBytes ? static_cast<std::int64_t>(clusterBytes) : 0;
    Positions d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = r[i] - m[i];
    const std::int64_t ftypLba = static_cast<std::int64_t>(ftyp.lba);
    const std::int64_t ftypSize = static_cast<std::int64_t>(ftyp.size);
    const std::int64_t moovPos = static_cast<std::int64_t>(md->position);
    const std::int64_t moovSize = md->boxSize;
    const std::int64_t mdatPos = static_cast<std::int64_t>(dd->position);
    const std::int64_t mdatSize = static_cast<std::int64_t>(dd->boxSize);
    const bool moovFirst = ftyp.lba == moov.lba && ftypSize == moovPos % kSector;
    const bool ftypByMdat = ftyp.lba == mdat.lba;
    // The mdat's offset in the file: from its ftyp when they share a sector,
    // else under the first sample's shift.
    const std::int64_t mdatOff = ftypByMdat ? mdatPos - ftypLba * kSector : mdatPos - d[0];
    const std::int64_t dataEnd = mdatOff + mdatSize;
    if (mdatOff < ftypSize || mdatOff + 8 > m[0] || dataEnd <= m[n - 1])
        return false;

    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // start sector, end sector (exclusive)
    std::int64_t cur = ftypLba;
    if (moovFirst) {
        // The head [ftyp][moov]... up to the mdat: apart from the data it is
        // a piece of its own, up to the sector of the mdat's start.
        if (ftypLba * kSector + mdatOff != mdatPos) {
            const std::int64_t headEnd = floorDiv(mdatOff, kSector) * kSector;
            if (headEnd > 0)
                runs.emplace_back(ftypLba, ftypLba + headEnd / kSector);
            cur = floorDiv(d[0] + headEnd, kSector);
        }
    } else if (ftypByMdat) {
        if (d[0] != ftypLba * kSector) {
            const std::int64_t headEnd = floorDiv(m[0], kSector) * kSector;
            if (headEnd > 0)
                runs.emplace_back(ftypLba, ftypLba + headEnd / kSector);
            cur = floorDiv(d[0] + headEnd, kSector);
        }
    }
    // Between two samples under different shifts the file was cut.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (d[i] == d[i + 1])
            continue;
        const auto [end, next] = cutSectors(m[i], m[i + 1], d[i], d[i + 1], cluster);
        runs.emplace_back(cur, end);
        cur = next;
    }
    const std::int64_t last = d[n - 1];
    // The moov's shift when it follows the data directly. One that differs
    // from the last sample's by whole clusters lies in a cluster of its own
    // further on: the file was cut after the last sample found on the device
    // (those after it only took its shift, and may lie with the moov).
    const std::int64_t moovShift = moovPos - dataEnd;
    bool moovCutOff = cluster > kSector && moovShift != last && (moovShift - last) % cluster == 0;
    // A whole file may hold padding of exactly that size between its data
    // and its moov: the boxes there then lead from the one to the other.
    if (moovCutOff && readBytes && moovShift > last && moovShift - last < kMaxGapBeforeMoov &&
        boxesReach(readBytes, last + dataEnd, moovPos))
        moovCutOff = false;
    if (moovFirst) {
        fileSize = static_cast<std::uint64_t>(dataEnd);
        runs.emplace_back(cur, ceilDiv(last + dataEnd, kSector));
    } else if (!moovCutOff && moovPos >= last + dataEnd && moovPos - (last + dataEnd) < kMaxGapBeforeMoov) {
        // The moov follows its data where the data ends.
        fileSize = static_cast<std::uint64_t>(moovPos - last + moovSize);
        runs.emplace_back(cur, ceilDiv(moovPos + moovSize, kSector));
    } else {
        // The moov lies elsewhere: the data ends where it ends, the moov's
        // own sectors follow. Sector-wise the two must agree, unless the
        // cluster the file was cut at is known.
        std::pair<std::int64_t, std::int64_t> cut{floorDiv(last + dataEnd, kSector), floorDiv(moovPos, kSector)};
        if (moovCutOff)
            cut = cutSectors(m[std::min(lastLocated, n - 1)], dataEnd, last, moovShift, cluster);
        else if ((last + dataEnd - moovPos) % kSector != 0)
            return false;
        fileSize = static_cast<std::uint64_t>(dataEnd + moovSize);
        runs.emplace_back(cur, cut.first);
        runs.emplace_back(cut.second, ceilDiv(moovPos + moovSize, kSector));
        if (runs[runs.size() - 2].second == runs[runs.size() - 2].first)
            runs.erase(runs.end() - 2);  // the data ended on the moov's sector boundary
    }
    std::uint64_t total = 0;
    for (const auto& [start, end] : runs) {
        if (start < 0 || end <= start || static_cast<std::uint64_t>(end) > deviceEndLba)
            return false;
        if (!pieces.empty() && pieces.back().startLba + pieces.back().sectorCount == static_cast<std::uint64_t>(start))
            pieces.back().sectorCount += static_cast<std::uint64_t>(end - start);
        else
            pieces.push_back({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start)});
        total += static_cast<std::uint64_t>(end - start);
    }
    return total * kSector >= fileSize && fileSize > 0;
}

void BuildVideoFragList(const std::vector<CVideoFrag>& pieces, CFileNode& node, const CMoovDetail& moov,
                        std::uint64_t fileSize) {
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    node.parentId = kVideoTypeId;
    node.typeId = kVideoTypeId;
    node.startCluster = static_cast<std::uint32_t>(pieces.size());
    node.size = fileSize;
    node.ctime = node.mtime = WidenPackedTime(moov.creationTime);
    node.flags = kNodeInUse | kNodeFragments;
    auto* extra = static_cast<std::uint8_t*>(MemAlloc(16 * std::max<std::size_t>(pieces.size(), 1), kPieceListSite));
    std::string trace = "FileFrag(LBA,Size): ";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (int b = 0; b < 8; ++b) {
            extra[16 * i + b] = static_cast<std::uint8_t>(pieces[i].startLba >> (8 * b));
            extra[16 * i + 8 + b] = static_cast<std::uint8_t>(pieces[i].sectorCount >> (8 * b));
        }
        trace += "[" + hex(pieces[i].startLba & 0xFFFFFFFF) + "," + hex(pieces[i].sectorCount & 0xFFFFFFFF) + "]";
    }
    TraceText(trace + "\n");
    node.extra = extra;
    SetNodeName(node, utf8ToUtf16(MakeVideoFileName(pieces.empty() ? 0 : pieces[0].startLba, node.ctime)));
}

// ---- names ----

std::string MakeVideoFileName(std::uint64_t lba, PackedTime created) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u_%02u%02u_%X.%s", PackedYear(created), PackedMonth(created),
                  PackedDay(created), PackedHour(created), PackedMinute(created),
                  static_cast<unsigned>(lba & 0xFFFF), GetVideoFileExt().c_str());
    return buf;
}

std::string GetVideoFileExt() {
    const std::string local = GetSoftCfg("LocalName");
    return local.find("MP4", 1) != std::string::npos ? "mp4" : "mov";
}

std::u16string PhotoNodeName(std::uint64_t lba, int typeId) {
    std::u16string ext;
    GetTypeName(typeId, ext);
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx.", static_cast<unsigned long long>(lba));
    return utf8ToUtf16(buf) + ext;
}
