// The scan's view of FAT directories: the plausibility test of a buffer of
// directory entries, the classification of a scanned sector as a FAT
// directory sector (structure kind 229), and the summary kept for each such
// sector (CFatDirSectorInfo), whose 28-byte layout is stored in scan-state
// files and so fixed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "Base/Bytes.h"
#include "Base/PackedTime.h"

namespace fat {

constexpr std::uint8_t kKindFatTableSector = 228;
constexpr std::uint8_t kKindFatDirSector = 229;
constexpr std::uint8_t kKindNotStructure = 234;

// Who asks whether bytes are directory entries: the scan, over sectors of
// unknown origin, or the directory walk, over the first sector of a
// directory a parent entry (or the boot sector) leads to. The walk lets a
// file with data but no start cluster pass: that is damage to one entry's
// cluster field, and it must not cost the directory every other entry.
enum class DirTest { Scan, Walk };

// What a buffer of directory entries holds, slot by slot. A slot that fails
// a check is counted on its own and the next slot is read afresh, so one
// damaged entry does not hide the entries after it.
struct FatDirSlots {
    std::uint32_t sound = 0;       // slots that pass: short entries, labels, long-name parts
    std::uint32_t soundShort = 0;  // of them, short entries
    std::uint32_t odd = 0;         // slots that fail a check (a long-name chain cut short counts once)
    std::uint32_t misshapen = 0;   // of them, broken labels and short entries whose attribute or size no entry has
    std::uint32_t afterEnd = 0;    // slots from the end mark on that are not all zeros
};
FatDirSlots CountFatDirSlots(ByteView buffer, DirTest test = DirTest::Scan);

// True when the bytes (a multiple of 32) read as FAT directory entries: at
// most one odd slot, and that one a damaged name, date, time or long-name
// part beside two sound short entries at least; nothing after the end mark
// but zeros. A buffer that ends inside a long-name chain or after any entry
// passes.
bool IsFatDirSector(ByteView buffer, DirTest test = DirTest::Scan);
// Whether a sector of a folder that a parent entry or the boot sector names
// reads as a folder: its sound slots at least as many as its odd ones (and
// the non-zero slots after its end mark). A damaged slot (IsDamagedFatDirSlot)
// counts as one odd slot and the slots after it are counted on. A sector of
// zeros is an empty folder only where `mayBeEmpty`: a root, or a sector past
// the first of a folder, for every other folder begins with "." and "..".
bool IsFatDirStart(ByteView sector, bool mayBeEmpty);

// Slots after a slot that begins with 0 that decide whether it is damaged.
constexpr std::size_t kDamagedSlotWindow = 16;

// Whether slot `index` of a live folder's bytes (its own clusters in order),
// whose first byte is 0, is a damaged entry rather than the folder's end.
// A file system writes its end mark into a zeroed slot: a slot that begins
// with 0 but holds more, followed by entries that read as a folder's (the
// slots up to the next one that begins with 0, at most kDamagedSlotWindow,
// pass IsFatDirSector and hold a short entry), lost its first byte to
// damage, and the folder goes on; so did one followed by the end mark whose
// other bytes read as a sound short entry (the folder's last entry). An
// all-zero slot, or one followed by garbage, is the end. `open` is set when
// the slots after
// it end with `bytes` before the decision could be made and `more` says more
// of the folder's bytes may follow.
bool IsDamagedFatDirSlot(ByteView bytes, std::size_t index, bool more, bool& open);

// Where a live folder's entries end in `bytes`: the first slot from `from`
// on that begins with 0 and is no damaged slot, or the slot count when there
// is none. `open` as above, for the slot returned.
struct FatDirEnd {
    std::size_t slot = 0;
    bool open = false;
};
FatDirEnd FindFatDirEnd(ByteView bytes, bool more, std::size_t from = 0);

// A live folder's entries in its bytes, as runs of slots. A file system
// writes a folder's entries one after another and zeros the clusters it
// gives a folder: past its end mark there is nothing but zeros. Sound
// entries that follow a stretch of zeros inside the folder's clusters are
// its own, hidden by damage (a sector a failing card gives as zeros, a
// torn write, a zeroed slot), and are read as entries again.
struct FatDirSpan {
    std::size_t from = 0;  // first slot
    std::size_t to = 0;    // the slot past its last entry (its end mark, or the slot count)
};
struct FatDirSpans {
    std::vector<FatDirSpan> spans{FatDirSpan{}};  // the last may still grow
    std::size_t next = 0;       // the first slot not decided yet
    bool inEntries = true;      // `next` lies inside the last span, before its end mark
    bool afterZeros = false;    // past the end mark: the slot before `next` is all zeros
    // Whether zeros hid entries: a span after the first holds any.
    bool zerosHideEntries() const;
};
// Whether slot `index`, right after an all-zero slot, begins entries again:
// the slots from it up to the next one that begins with 0 (at most
// kDamagedSlotWindow) pass IsFatDirSector and hold a short entry that
// IsWrittenFatShortEntry. `open` as for IsDamagedFatDirSlot.
bool FatEntriesResumeAt(ByteView bytes, std::size_t index, bool more, bool& open);
// Goes on deciding the spans of `bytes` (the folder's bytes read so far,
// in order; the same as before up to `spans.next`) from where the last
// call stopped; with `more`, a decision that needs bytes not read yet is
// left for the next call. Each slot is looked at a bounded number of times.
// `mayResume` (when given) says whether entries may begin again at a slot
// that passes FatEntriesResumeAt: the walk's test of the cluster it lies in.
void ScanFatDirSpans(ByteView bytes, bool more, FatDirSpans& spans,
                     const std::function<bool(std::size_t slot)>& mayResume = {});
// The spans of a folder's bytes read whole.
FatDirSpans FindFatDirSpans(ByteView bytes);
// The test of one short entry inside a directory buffer.
bool CheckFatShortEntry(ByteView entry, DirTest test = DirTest::Scan);
// The part of it that tests the 8.3 name: its bytes, its first byte, and
// the filler pattern of a slot that never held an entry.
bool CheckFatShortName(ByteView entry, DirTest test = DirTest::Scan);

// Past a folder's end mark its clusters may hold anything since (a cluster
// a folder took over still holding a text file's bytes), and now and then
// 32 bytes of it pass the tests above. What a file system writes passes
// these too, each field as it writes it: a sound short entry
// (CheckFatShortEntry) whose name bytes are an 8.3 name's (upper case, no
// "+,;=[]." or control byte, blanks only as padding at the end of each
// part; a first byte lost to damage, `firstByteLost`, is not tested), no
// attribute bit but read-only, hidden, system, folder and archive, a folder
// of size 0, a case byte of its two flags alone, a creation tenth below
// 200 and a start cluster within 28 bits. Where the start cluster lies is
// the volume's test.
bool IsWrittenFatShortEntry(ByteView entry, bool firstByteLost = false);
// Whether the `parts` long-name parts from slot `index` of `dir` lead to the
// short entry after them as written: each a long-name part with its type
// and cluster fields 0, all with one checksum, that of the short entry's
// name (of a deleted one, whose first byte is lost, that of the name with
// some byte an 8.3 name may begin with).
bool WrittenFatLongParts(ByteView dir, std::size_t index, std::size_t parts);

// Switches the classification on for the scan's current record: a FAT32
// volume, a mounted volume under 40 GiB, or a device under 200 GiB.
void InitFatDirDetect();
void SetFatDirDetect(bool on);
bool FatDirDetectOn();
// With detection on: true and kind 229 for a FAT directory sector (one
// with an odd slot only when AnalyseFatDirSector accepts it too), false and
// kind 234 otherwise. With detection off: false, kind untouched.
bool GetFatDirSectorKind(ByteView sector, std::uint8_t& kind);

enum class FatDirSectorKind : std::uint32_t {
    Label = 1,      // the first entry is a volume label (a root directory)
    DotEntries = 2, // begins with "." and ".."
    Other = 3,
};

// Summary of one kind-229 sector. Layout (little-endian, 28 bytes): 0 kind,
// 4 time (packed creation time of the last short entry counted), 8 own
// cluster ("." only), 12 parent cluster (".." only; 0 = root), 16 smallest
// cluster (always 0), 20 largest cluster, 24 entries, 25 long-name entries,
// 26 sub-directories, 27 spare.
struct CFatDirSectorInfo {
    std::uint32_t kind = 0;
    PackedTime32 time = 0;
    std::uint32_t ownCluster = 0;
    std::uint32_t parentCluster = 0;
    std::uint32_t smallestCluster = 0;
    std::uint32_t largestCluster = 0;
    std::uint8_t entries = 0;
    std::uint8_t longNameEntries = 0;
    std::uint8_t subDirs = 0;
    std::uint8_t spare = 0;
};
constexpr std::size_t kFatDirSectorInfoSize = 28;
static_assert(sizeof(CFatDirSectorInfo) == kFatDirSectorInfoSize);

std::array<std::uint8_t, kFatDirSectorInfoSize> EncodeFatDirSectorInfo(const CFatDirSectorInfo& info);
// False when fewer than 28 bytes are given.
bool DecodeFatDirSectorInfo(ByteView bytes, CFatDirSectorInfo& info);

// Builds the summary of a 512-byte sector the scan took for a directory
// sector. False when the sector proves implausible (the scan then records it
// as kind 234): a cluster that repeats, "." and ".." naming the same cluster,
// a misplaced label, a start cluster outside the FAT32 range, or no short
// entry at all.
bool AnalyseFatDirSector(ByteView sector, CFatDirSectorInfo& info);

}  // namespace fat
