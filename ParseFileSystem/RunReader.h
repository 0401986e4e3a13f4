// Reads a file's bytes from its runs: the one reader behind every reader of
// a found file (the save engine, the previews, the parsers' own content
// reads, fsprobe). Holes read as zeros, or go to the caller as lengths when
// it asks for them (a writer then leaves them unwritten: a run list can
// claim a hole of terabytes); the runs of a compressed stream
// (CDataRun::compressionUnitSectors) are read a unit at a time and expanded,
// a unit stored whole being copied and a sparse one reading as zeros, and
// the bytes past a list's CDataRun::zeroFromByte read as zeros, so that
// every caller gets the file's bytes, never its stored form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "ParseFileSystem/DataRun.h"

// Device reads move in pieces of at most this many sectors (4 MB).
constexpr std::uint32_t kRunPieceSectors = 8192;
constexpr std::size_t kRunPieceBytes = std::size_t{kRunPieceSectors} * 512;

// How many of a piece's first bytes are the file's own (CRunReader::Sink).
// A type of its own: a sink written to take a yes-or-no "failed" flag, or a
// plain size, must not compile against it, as a bool quietly converts to a
// size and turns "failed" into "one good byte".
struct GoodBytes {
    constexpr explicit GoodBytes(std::size_t bytes) : count(bytes) {}
    std::size_t count;
};

// Makes a file's bytes from `fromByte` on read as zeros, whatever its
// clusters hold there (an NTFS stream's initialized size, an exFAT file's
// valid-data length): the runs past the unit that byte ends in (the
// compression unit, else the cluster of `sectorsPerCluster`) become one
// hole, never read, and no claim on their clusters makes the file's bytes
// doubtful; every run carries `fromByte` as its zeroFromByte, for the
// reader to zero the rest.
void ZeroRunsPast(DataRunList& runs, std::uint64_t fromByte, std::uint32_t sectorsPerCluster);

class CRunReader {
public:
    // `piece` is the next part of the file, in order. `good.count`: how many
    // of its first bytes are the file's own, up to the first that could not
    // be had (a sector the device could not read, a damaged compressed
    // chunk); the piece's size when nothing failed. What could not be had
    // is zeros; bytes after it that could be had are there too. Returns
    // false to stop.
    using Sink = std::function<bool(ByteView piece, GoodBytes good)>;
    // `bytes` of the file, the next part in order, are a hole: no clusters
    // on the device, zeros when read. Any length, in one call for each
    // stretch of sparse runs or sparse compression units. Returns false to stop.
    using HoleSink = std::function<bool(std::uint64_t bytes)>;

    explicit CRunReader(const CDiskHandle& disk) : disk_(disk) {}

    // Hands bytes [offset, offset + size) of the file the runs describe to
    // `sink`, in pieces of at most 4 MB, until the runs end, `size` bytes
    // were handed, or the sink says stop. Returns the bytes handed.
    // When the source ends inside the runs (a cut image, a partial last
    // sector), the bytes up to its end are handed as good and reading stops
    // there. With `holes`, holes go to it in place of zero pieces; the
    // bytes handed count them.
    std::uint64_t Read(const DataRunList& runs, std::uint64_t offset, std::uint64_t size, const Sink& sink,
                       const HoleSink& holes = nullptr);
    // The device sectors that the last stored piece handed could not read
    // (the zeros in it): the sink asks when a piece comes as failed. Empty
    // for a compressed stream's pieces, whose damage is not by sector.
    const UnreadSectors& PieceUnread() const { return unread_; }

    // A few sectors of a table read entry by entry in its own order (the
    // FILE records of resident files): served from one read of 1 MB from
    // the first of them on, kept for the entries that follow. As ReadSectors
    // for the sectors asked; a kept read that fails (a bad sector, the end
    // of the source further on) counts for nothing and the exact read answers.
    bool ReadTableSectors(std::uint64_t lba, std::span<std::byte> dest);
    bool ReadTableSectors(std::uint64_t lba, std::span<std::byte> dest, SectorRead& read);

    // Where stored pieces may already have been read (a save's read ahead of
    // the files it is about to write): asked first for every stored piece
    // and table entry, it fills `dest` (whole sectors from `lba`) and
    // answers true, or false for the reader to read them itself.
    using PieceSource = std::function<bool(std::uint64_t lba, std::span<std::byte> dest)>;
    void SetPieceSource(PieceSource source) { pieceSource_ = std::move(source); }

private:
    // The part of one compression unit that one run gives.
    struct Segment {
        std::uint64_t lba = 0;
        std::uint64_t sectors = 0;
        bool hole = false;
        std::size_t run = 0;  // the run it lies in
    };

    std::uint64_t readRuns(const DataRunList& runs, std::uint64_t offset, std::uint64_t end, const Sink& sink,
                           const HoleSink& holes);
    std::uint64_t readStored(const DataRunList& runs, std::uint64_t offset, std::uint64_t end, const Sink& sink,
                             const HoleSink& holes);
    std::uint64_t readCompressed(const DataRunList& runs, std::uint64_t offset, std::uint64_t end, const Sink& sink,
                                 const HoleSink& holes);
    // Room that every use writes whole before it reads it: grown without
    // zero-filling, kept for the next piece.
    struct Scratch {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
    };
    static std::span<std::byte> scratch(Scratch& buffer, std::size_t bytes);
    // Sectors read ahead and kept: `sectors` from `lba`.
    struct Kept {
        Scratch buffer;
        std::uint64_t lba = 0;
        std::uint64_t sectors = 0;
        bool served = false;        // the kept read served a later request
        std::uint32_t wasted = 0;   // kept reads in a row that served none
        std::uint32_t skipped = 0;  // misses while reading ahead is paused
    };
    // `dest` (whole sectors from `lba`) from `kept` when it holds them, else
    // from a new read of `aheadSectors` kept there, else (that read failed)
    // from the exact read. As ReadSectors.
    bool readKept(Kept& kept, std::uint32_t aheadSectors, std::uint64_t lba, std::span<std::byte> dest,
                  SectorRead& read);
    // A stored run's piece: a small one from the sectors kept from an
    // earlier read when they hold it. As ReadSectors.
    bool readStoredPiece(std::uint64_t lba, std::uint32_t sectors, std::span<std::byte> dest, SectorRead& read);
    // A unit's stored sectors, from the read-ahead of the runs after it. As
    // ReadSectors.
    bool readAhead(const DataRunList& runs, const Segment& segment, std::span<std::byte> dest, SectorRead& read);

    const CDiskHandle& disk_;
    Scratch buffer_;  // grows to what the largest read needs, at most 4 MB
    Scratch packed_;  // a compressed unit's stored bytes
    Scratch zeroed_;  // a piece with its bytes past CDataRun::zeroFromByte zeroed
    Scratch ahead_;   // a compressed stream's units read ahead: aheadSectors_ from aheadLba_
    std::uint64_t aheadLba_ = 0;
    std::uint64_t aheadSectors_ = 0;
    Kept small_;      // small stored pieces
    Kept table_;      // table entries (ReadTableSectors)
    PieceSource pieceSource_;
    UnreadSectors unread_;  // of the last stored piece read
};
