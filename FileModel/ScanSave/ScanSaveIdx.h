// The index of saved scans, "ScanSave.idx" in the ScanSave folder: which
// device each saved scan is of, in which recovery mode, how far it got, when
// it was saved and where its data file lies. Scan starts look a disk's saved
// scan up in it; the saved-scan dialogs list, delete and move entries.
//
// Layout, little-endian: "KKIDX2", two zero bytes, then 2180-byte entries
// in the order they were added. Text fields are UTF-16LE, zero-terminated
// within their field (see ScanSaveIdxEntry). A file whose length is not
// 8 + 2180 x n is unreadable to every reader here.
//
// The index is replaced as a whole (a new file renamed over the old), so a
// reader never sees half an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Bytes.h"

constexpr std::size_t kScanSaveIdxHeaderBytes = 8;
constexpr std::size_t kScanSaveIdxEntryBytes = 2180;

// One saved scan. Text fields hold at most their capacity less one
// character (the terminator).
struct ScanSaveIdxEntry {
    std::uint32_t recoveryMode = 0;   // 1 to 6
    std::uint32_t reserved = 0;       // 0 in every entry
    std::uint64_t rangeStart = 0;     // LBA
    std::uint64_t rangeSectors = 0;
    std::uint64_t deviceSectors = 0;  // of the device the scanned record opens
    std::u16string readRate;          // "%u%%", 10
    std::u16string scannedShare;      // "%u%%", 10
    std::u16string saveTime;          // "YYYY-MM-DD hh:mm:ss" local, 20
    std::u16string deviceName;        // 128
    std::u16string diskName;          // 128
    std::u16string volumePath;        // 128, empty for none
    std::u16string devicePath;        // device or image the record opens, 128
    std::uint32_t deviceKind = 0;
    std::u16string placePath;         // 260, empty for none
    // The folder of the volume that its mount point showed ("/..."), kept
    // in the place path's field behind its terminator: a folder place on
    // a bind or sub-folder mount needs it to name the same folder again.
    // Empty in entries written without it (the mount's root then).
    std::u16string mountRoot;
    std::u16string dataPath;          // the data file, 260
};

// Texts longer than their fields are cut at a whole character; a mount root
// that does not fit behind the place path is left out. False when `out` is
// shorter than an entry.
bool EncodeScanSaveIdxEntry(const ScanSaveIdxEntry& entry, MutableByteView out);
// Reads each text up to its terminator or the end of its field.
ScanSaveIdxEntry DecodeScanSaveIdxEntry(ByteView bytes);

// The ScanSave folder in the data folder (tools and tests may name another).
std::string GetScanSaveFolder();
void SetScanSaveFolder(const std::string& folder);  // empty: the default again
std::string GetScanSaveIdxPath();

// The whole file; false when it is missing, unreadable or of a length that
// is not 8 + 2180 x n. The magic is not tested.
bool ReadScanSaveIdx(std::vector<std::byte>& bytes);
// Replaces the index by the entries (creating the folder when missing).
bool WriteScanSaveIdx(const std::vector<ScanSaveIdxEntry>& entries);
// False when the index is missing or unreadable; else every entry in order.
bool LoadScanSaveIdx(std::vector<ScanSaveIdxEntry>& entries);

// The entry of a scan that was just saved to `dataPath`: the current scan
// record's names and paths, the read success rate of this run, the scanned
// share of `map` over the range (range end: the first LBA of its last
// chunk) and the local time. Names too long for their fields are cut at
// whole characters; false when a path does not fit.
bool MakeScanSaveIdxEntry(ScanSaveIdxEntry& entry, const std::string& dataPath, const std::vector<std::uint8_t>& map,
                          std::uint64_t rangeStart, std::uint64_t rangeEnd);
// Appends that entry to the index (a new index when there is none). False
// when the entry cannot be made, the index read or written, or an entry
// already holds the data file's name (two entries never share a file).
bool AddScanSaveIdxEntry(const std::string& dataPath, const std::vector<std::uint8_t>& map, std::uint64_t rangeStart,
                         std::uint64_t rangeEnd);

// Removes entry k and its data file. False, nothing changed, when k is out
// of range, the index unreadable, the data file not a save-file name inside
// the ScanSave folder, or it cannot be deleted.
bool DeleteScanSaveIdxEntry(std::size_t k);
// The same for the entry of that data file: a save is found by its own
// file, as two saves of one second share their save-time text. False when
// no entry names the file.
bool DeleteScanSaveIdxEntryOf(const std::string& dataPath);
// The position of the entry whose data file is `dataPath`.
std::optional<std::size_t> FindScanSaveIdxDataEntry(const std::vector<ScanSaveIdxEntry>& entries,
                                                    const std::string& dataPath);
// The position of the first entry whose data file has the file name of
// `dataPath`, in whatever folder: the folder an entry names may be reached by
// another path (a link, a moved data folder), so a name held anywhere counts
// as held. An entry whose data file is gone still holds its name.
std::optional<std::size_t> FindScanSaveIdxDataName(const std::vector<ScanSaveIdxEntry>& entries,
                                                   const std::string& dataPath);
// A device or disk name as its entry field holds it: at most 127 units, cut
// at a whole character.
std::u16string ScanSaveIdxName(const std::string& name);
// At least 8 characters, "SAVE_" in it (any case) and the extension "dat".
bool IsScanSaveFileName(const std::string& path);
// The share of chunks of the range that are scanned (2), in whole percent;
// 100 without a map.
void FormatScannedPercent(const std::vector<std::uint8_t>& map, std::uint64_t rangeStart, std::uint64_t rangeEnd,
                          ScanSaveIdxEntry& entry);
