#include "ParseFileSystem/RunReader.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "Base/Arith.h"
#include "ParseFileSystem/ParseNtfs/Lznt1.h"

namespace {

constexpr std::uint64_t kSector = 512;
// A run can claim any sector count; a count this large cannot be real and
// would overflow a byte length.
constexpr std::uint64_t kMaxRunSectors = 1ull << 50;
// Units beyond this (4 MB) are damage: such runs are read as stored.
constexpr std::uint32_t kMaxUnitSectors = kRunPieceSectors;
// Reads of fewer sectors than this read this many (128 KB) and keep them.
constexpr std::uint32_t kSmallAheadSectors = 256;
// Table entries read one by one are served from reads of this many (1 MB).
constexpr std::uint32_t kTableAheadSectors = 2048;
// Reads ahead that served nothing in a row before reading ahead is paused,
// and the misses between two tries while it is.
constexpr std::uint32_t kWastedAheadLimit = 4;
constexpr std::uint32_t kAheadProbeEvery = 64;

std::uint64_t runBytes(const CDataRun& run) { return std::min(run.sectorCount, kMaxRunSectors) * kSector; }


}  // namespace

void ZeroRunsPast(DataRunList& runs, std::uint64_t fromByte, std::uint32_t sectorsPerCluster) {
    if (runs.empty() || sectorsPerCluster == 0)
        return;
    const std::uint64_t unit = runs.front().compressionUnitSectors != 0 ? runs.front().compressionUnitSectors
                                                                         : sectorsPerCluster;
    const std::uint64_t keep = ceilDiv(ceilDiv(fromByte, kSector), unit) * unit;
    DataRunList kept;
    std::uint64_t at = 0, past = 0;
    for (const CDataRun& r : runs) {
        if (at >= keep) {
            past += r.sectorCount;
        } else if (r.sectorCount > keep - at) {
            CDataRun head = r;
            head.sectorCount = keep - at;
            head.clusterCount = head.sectorCount / sectorsPerCluster;
            past += r.sectorCount - head.sectorCount;
            kept.push_back(head);
        } else {
            kept.push_back(r);
        }
        at += r.sectorCount;
    }
    if (past != 0) {
        CDataRun hole;
        hole.hole = true;
        hole.sectorCount = past;
        hole.clusterCount = past / sectorsPerCluster;
        hole.compressionUnitSectors = runs.front().compressionUnitSectors;
        kept.push_back(hole);
    }
    for (CDataRun& r : kept)
        r.zeroFromByte = fromByte;
    runs = std::move(kept);
}

std::span<std::byte> CRunReader::scratch(Scratch& buffer, std::size_t bytes) {
    if (buffer.size < bytes) {
        buffer.bytes.reset();
        buffer.bytes = std::make_unique_for_overwrite<std::byte[]>(bytes);
        buffer.size = bytes;
    }
    return {buffer.bytes.get(), bytes};
}

std::uint64_t CRunReader::Read(const DataRunList& runs, std::uint64_t offset, std::uint64_t size, const Sink& sink,
                               const HoleSink& holes) {
    unread_.clear();
    if (size == 0 || runs.empty())
        return 0;
    const std::uint64_t end = offset + std::min(size, std::numeric_limits<std::uint64_t>::max() - offset);
    const std::uint64_t zeroFrom = runs.front().zeroFromByte;
    if (zeroFrom < end) {
        // Past that offset the file is zeros, whatever was read there; a
        // byte lost past it costs the file nothing.
        std::uint64_t at = offset;
        const Sink zeroing = [&](ByteView piece, GoodBytes good) {
            const std::uint64_t from = at;
            at += piece.size();
            if (at <= zeroFrom)
                return sink(piece, good);
            const std::size_t own = from < zeroFrom ? static_cast<std::size_t>(zeroFrom - from) : 0;
            std::span<std::byte> zeroed = scratch(zeroed_, piece.size());
            std::copy_n(piece.begin(), own, zeroed.begin());
            std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(own), zeroed.end(), std::byte{0});
            return sink(zeroed, GoodBytes(good.count >= own ? piece.size() : good.count));
        };
        HoleSink counted;
        if (holes)
            counted = [&](std::uint64_t bytes) {
                at += bytes;
                return holes(bytes);
            };
        return readRuns(runs, offset, end, zeroing, counted);
    }
    return readRuns(runs, offset, end, sink, holes);
}

std::uint64_t CRunReader::readRuns(const DataRunList& runs, std::uint64_t offset, std::uint64_t end, const Sink& sink,
                                   const HoleSink& holes) {
    const std::uint32_t unit = runs.front().compressionUnitSectors;
    if (unit != 0 && unit <= kMaxUnitSectors)
        return readCompressed(runs, offset, end, sink, holes);
    return readStored(runs, offset, end, sink, holes);
}

std::uint64_t CRunReader::readStored(const DataRunList& runs, std::uint64_t offset, std::uint64_t end,
                                     const Sink& sink, const HoleSink& holes) {
    std::uint64_t handed = 0;
    std::uint64_t runStart = 0;  // file offset of the run's first byte
    for (const CDataRun& run : runs) {
        const std::uint64_t head = std::min<std::uint64_t>(run.headSkipBytes % kSector, runBytes(run));
        const std::uint64_t length = runBytes(run) - head;
        for (std::uint64_t pos = offset + handed; pos < end && pos >= runStart && pos - runStart < length;
             pos = offset + handed) {
            // Counted from the run's first sector on the device.
            const std::uint64_t within = pos - runStart + head;
            const std::uint64_t want = std::min(end - pos, length + head - within);
            if (run.hole && holes) {
                handed += want;
                if (!holes(want))
                    return handed;
                continue;
            }
            const std::uint64_t skip = within % kSector;
            const auto sectors =
                static_cast<std::uint32_t>(std::min<std::uint64_t>((skip + want + kSector - 1) / kSector, kRunPieceSectors));
            std::span<std::byte> piece = scratch(buffer_, std::size_t{sectors} * kSector);
            const std::uint64_t n = std::min<std::uint64_t>(piece.size() - skip, want);
            // The bytes the source gave before the first it could not.
            std::uint64_t there = piece.size();
            unread_.clear();
            if (run.hole) {
                std::fill(piece.begin(), piece.end(), std::byte{0});
            } else if (SectorRead read; !readStoredPiece(run.startLba + within / kSector, sectors, piece, read)) {
                there = read.realBytes;
                unread_ = read.unread;
                if (read.endOfData()) {
                    const std::uint64_t got = there > skip ? std::min<std::uint64_t>(there - skip, want) : 0;
                    handed += got;
                    if (got != 0)
                        sink(ByteView(piece).subspan(static_cast<std::size_t>(skip), static_cast<std::size_t>(got)),
                             GoodBytes(static_cast<std::size_t>(got)));
                    return handed;
                }
            }
            const std::uint64_t good = there > skip ? std::min<std::uint64_t>(there - skip, n) : 0;
            handed += n;
            if (!sink(ByteView(piece).subspan(static_cast<std::size_t>(skip), static_cast<std::size_t>(n)),
                      GoodBytes(static_cast<std::size_t>(good))))
                return handed;
        }
        runStart += length;
        if (offset + handed >= end)
            break;
    }
    return handed;
}

bool CRunReader::readKept(Kept& kept, std::uint32_t aheadSectors, std::uint64_t lba, std::span<std::byte> dest,
                         SectorRead& read) {
    const std::uint64_t sectors = dest.size() / kSector;
    read = SectorRead{};
    if (lba >= kept.lba && kept.sectors >= sectors && lba - kept.lba <= kept.sectors - sectors) {
        std::copy_n(kept.buffer.bytes.get() + (lba - kept.lba) * kSector, dest.size(), dest.begin());
        read.realBytes = dest.size();
        kept.served = true;
        return true;
    }
    // Entries scattered over the device make every read ahead a waste of
    // the device's time: after a few reads ahead that served nothing, only
    // every 64th miss tries one again.
    if (kept.sectors != 0)
        kept.wasted = kept.served ? 0 : kept.wasted + 1;
    kept.served = false;
    if (kept.wasted >= kWastedAheadLimit && ++kept.skipped % kAheadProbeEvery != 0)
        return ReadSectors(disk_, dest, lba, static_cast<std::uint32_t>(sectors), read);
    kept.sectors = 0;
    if (ReadSectorsAhead(disk_, scratch(kept.buffer, std::size_t{aheadSectors} * kSector), lba, aheadSectors)) {
        kept.lba = lba;
        kept.sectors = aheadSectors;
        std::copy_n(kept.buffer.bytes.get(), dest.size(), dest.begin());
        read.realBytes = dest.size();
        return true;
    }
    // The read beyond the sectors asked for failed (the end of the data, a
    // bad sector further on): it counts for nothing, the exact read answers.
    return ReadSectors(disk_, dest, lba, static_cast<std::uint32_t>(sectors), read);
}

bool CRunReader::readStoredPiece(std::uint64_t lba, std::uint32_t sectors, std::span<std::byte> dest,
                                 SectorRead& read) {
    if (pieceSource_ && pieceSource_(lba, dest)) {
        read = SectorRead{};
        read.realBytes = dest.size();
        return true;
    }
    // Small files mostly lie one after another: one read of the sectors
    // from here on serves the next ones too, where a direct read per file
    // would cost the device a request each.
    if (sectors < kSmallAheadSectors)
        return readKept(small_, kSmallAheadSectors, lba, dest, read);
    return ReadSectors(disk_, dest, lba, sectors, read);
}

bool CRunReader::ReadTableSectors(std::uint64_t lba, std::span<std::byte> dest) {
    SectorRead read;
    return ReadTableSectors(lba, dest, read);
}

bool CRunReader::ReadTableSectors(std::uint64_t lba, std::span<std::byte> dest, SectorRead& read) {
    read = SectorRead{};
    if (!dest.empty() && dest.size() % kSector == 0 && pieceSource_ && pieceSource_(lba, dest)) {
        read.realBytes = dest.size();
        return true;
    }
    if (dest.empty() || dest.size() % kSector != 0 || dest.size() > std::size_t{kTableAheadSectors} * kSector)
        return ReadSectors(disk_, dest, lba, static_cast<std::uint32_t>(dest.size() / kSector), read);
    return readKept(table_, kTableAheadSectors, lba, dest, read);
}

bool CRunReader::readAhead(const DataRunList& runs, const Segment& s, std::span<std::byte> dest, SectorRead& read) {
    read = SectorRead{};
    if (s.lba >= aheadLba_ && s.lba - aheadLba_ + s.sectors <= aheadSectors_) {
        std::copy_n(ahead_.bytes.get() + static_cast<std::ptrdiff_t>((s.lba - aheadLba_) * kSector), dest.size(),
                    dest.begin());
        read.realBytes = dest.size();
        return true;
    }
    // A compressed stream alternates stored runs and sparse ones, and the
    // stored runs of neighbouring units mostly lie in order on the device,
    // apart by less than a unit (the clusters compression freed): one read
    // of up to 4 MB serves the next units.
    const std::uint64_t gapLimit = runs[s.run].compressionUnitSectors;
    std::uint64_t end = s.lba + s.sectors;
    for (std::size_t i = s.run + 1; i < runs.size(); ++i) {
        const CDataRun& r = runs[i];
        if (r.hole)
            continue;
        if (r.startLba < end || r.startLba - end > gapLimit || r.startLba - s.lba >= kRunPieceSectors)
            break;
        end = r.startLba + std::min<std::uint64_t>(r.sectorCount, kRunPieceSectors);
    }
    const std::uint64_t sectors = std::min<std::uint64_t>(end - s.lba, kRunPieceSectors);
    aheadSectors_ = 0;
    // A read ahead: a bad sector in the units after this one is met, and
    // counted, by the read that needs it.
    if (sectors > s.sectors &&
        ReadSectorsAhead(disk_, scratch(ahead_, static_cast<std::size_t>(sectors * kSector)), s.lba,
                         static_cast<std::uint32_t>(sectors))) {
        aheadLba_ = s.lba;
        aheadSectors_ = sectors;
        std::copy_n(ahead_.bytes.get(), dest.size(), dest.begin());
        read.realBytes = dest.size();
        return true;
    }
    return ReadSectors(disk_, dest, s.lba, static_cast<std::uint32_t>(s.sectors), read);
}

std::uint64_t CRunReader::readCompressed(const DataRunList& runs, std::uint64_t offset, std::uint64_t end,
                                         const Sink& sink, const HoleSink& holes) {
    const std::uint64_t unitSectors = runs.front().compressionUnitSectors;
    const std::uint64_t unitBytes = unitSectors * kSector;
    std::uint64_t handed = 0;
    std::size_t first = 0;           // the run that holds the unit's first sector
    std::uint64_t firstStart = 0;    // its first sector within the file
    std::vector<CRunReader::Segment> segments;
    aheadSectors_ = 0;
    for (std::uint64_t unit = offset / unitBytes; unit * unitBytes < end; ++unit) {
        const std::uint64_t unitSector = unit * unitSectors;
        while (first < runs.size() && firstStart + std::min(runs[first].sectorCount, kMaxRunSectors) <= unitSector) {
            firstStart += std::min(runs[first].sectorCount, kMaxRunSectors);
            ++first;
        }
        if (holes && first < runs.size() && runs[first].hole) {
            // The whole units inside one sparse run go as one hole.
            const std::uint64_t holeEnd = firstStart + std::min(runs[first].sectorCount, kMaxRunSectors);
            const std::uint64_t units = (holeEnd - unitSector) / unitSectors;
            if (units > 0) {
                const std::uint64_t from = std::max(offset, unit * unitBytes);
                const std::uint64_t to = std::min(end, (unit + units) * unitBytes);
                if (from < to) {
                    handed += to - from;
                    if (!holes(to - from))
                        return handed;
                }
                unit += units - 1;
                continue;
            }
        }
        segments.clear();
        std::uint64_t covered = 0, stored = 0;
        std::uint64_t at = unitSector;
        std::uint64_t runStart = firstStart;
        for (std::size_t i = first; i < runs.size() && covered < unitSectors; ++i) {
            const CDataRun& r = runs[i];
            const std::uint64_t count = std::min(r.sectorCount, kMaxRunSectors);
            const std::uint64_t within = at - runStart;
            runStart += count;
            if (within >= count)
                continue;
            const std::uint64_t n = std::min(count - within, unitSectors - covered);
            segments.push_back({r.hole ? 0 : r.startLba + within, n, r.hole, i});
            covered += n;
            at += n;
            if (!r.hole)
                stored += n;
        }
        if (covered == 0)
            break;  // the runs end before this unit

        std::span<std::byte> bytes = scratch(buffer_, static_cast<std::size_t>(unitBytes));
        std::uint64_t unitLength = covered * kSector;
        // The bytes of the unit before the first that could not be had.
        std::uint64_t good = unitLength;
        if (stored == covered) {
            // Stored whole (it did not compress), or the runs' last piece.
            std::uint64_t put = 0;
            bool lost = false;
            for (const CRunReader::Segment& s : segments) {
                auto dest = bytes.subspan(static_cast<std::size_t>(put * kSector), static_cast<std::size_t>(s.sectors * kSector));
                if (SectorRead read; !readAhead(runs, s, dest, read) && !lost) {
                    lost = true;
                    good = put * kSector + read.realBytes;
                }
                put += s.sectors;
            }
        } else if (stored == 0 && holes) {
            const std::uint64_t unitStart = unit * unitBytes;
            const std::uint64_t from = std::max(offset, unitStart);
            const std::uint64_t to = std::min(end, unitStart + unitLength);
            if (from < to) {
                handed += to - from;
                if (!holes(to - from))
                    return handed;
            }
            if (covered < unitSectors)
                break;
            continue;
        } else if (stored == 0) {
            std::fill(bytes.begin(), bytes.end(), std::byte{0});  // a sparse unit
        } else {
            // Compressed: its clusters first, the rest of the unit sparse.
            std::span<std::byte> packed = scratch(packed_, static_cast<std::size_t>(stored * kSector));
            std::uint64_t put = 0;
            std::optional<std::uint64_t> lostAt;  // the first stored byte that could not be read
            for (const CRunReader::Segment& s : segments) {
                if (s.hole)
                    continue;
                auto dest = packed.subspan(static_cast<std::size_t>(put * kSector), static_cast<std::size_t>(s.sectors * kSector));
                if (SectorRead read; !readAhead(runs, s, dest, read) && !lostAt)
                    lostAt = put * kSector + read.realBytes;
                put += s.sectors;
            }
            std::size_t expanded = 0;
            ntfs::DecompressLznt1(packed, bytes, expanded);
            // The chunks before the bytes lost are whole; the one they fall
            // in and those after it may expand into anything.
            if (lostAt)
                expanded = std::min(expanded, ntfs::Lznt1BytesFromWholeChunks(
                                                  ByteView(packed).first(static_cast<std::size_t>(*lostAt)), bytes.size()));
            unitLength = unitBytes;
            good = expanded;
        }

        const std::uint64_t unitStart = unit * unitBytes;
        const std::uint64_t from = std::max(offset, unitStart) - unitStart;
        const std::uint64_t to = std::min(end - unitStart, unitLength);
        if (from < to) {
            handed += to - from;
            const std::uint64_t pieceGood = good > from ? std::min(good, to) - from : 0;
            if (!sink(ByteView(bytes).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                      GoodBytes(static_cast<std::size_t>(pieceGood))))
                return handed;
        }
        if (covered < unitSectors)
            break;
    }
    return handed;
}
