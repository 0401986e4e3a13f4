// The scan-state data file: the state of a deep scan (its chunk map, the
// reader's cursor and range, and every record of the sector index) written
// so that a later scan of the same disk continues where this one stopped.
//
// Layout, little-endian, no gaps: "KKD2"; u32 L and the disk display name
// (UTF-16LE, L bytes); u32 M and the chunk map (one byte per 16384 sectors,
// 0 not scanned, 2 scanned); u64 cursor; u64 range start; u64 range end (the
// first LBA of the range's last chunk); u32 N and N records. A record is
// byte type, byte result, u64 LBA, u64 value, then a payload by type (see
// WriteSectorInfoRecord). Every detail is written field by field with its
// pointer slots as 0.
//
// Reading trusts nothing: every read is checked, the name is at most 512
// bytes, the map 1 byte to 8 MB, and every count and length is checked
// against the bytes left in the file before anything is allocated for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DiskScan/ScanStateStream.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

constexpr std::array<char, 4> kScanSaveMagic = {'K', 'K', 'D', '2'};
constexpr std::uint32_t kScanSaveMaxNameBytes = 512;
constexpr std::uint32_t kScanSaveMaxMapBytes = 0x800000;
constexpr std::size_t kSectorInfoFixedBytes = 18;
constexpr std::size_t kSectorCopyBytes = 512;
constexpr std::size_t kFoundFilePropsStoredBytes = 280;

// What a data file's header holds. The map as loaded: every chunk state but
// 2 (scanned) reads as 0, so that a resumed scan reads it.
struct ScanSaveHeader {
    std::array<char, 4> magic{};
    std::u16string diskName;
    std::vector<std::uint8_t> map;
    std::uint64_t cursor = 0;
    std::uint64_t rangeStart = 0;
    std::uint64_t rangeEnd = 0;
};

// The 18 fixed bytes, then the payload of the record's type:
// - 0..176 (carved files): a flag byte, 1 and the 280-byte property block
//   when the record has one, else 0;
// - 200: the value again (u64);
// - 201 with result 5: the 56-byte moov detail and its sample lists; 202
//   with result 5: the 16-byte mdat detail; 203..206 with result 5: a list
//   array; 207, 208: the 68-byte MTS run state;
// - 221, 222, 223, 226, 227, 230: the 512-byte sector copy;
// - 224: the 37-byte FILE-record summary, its name (UTF-16LE) and run list;
// - 225: the parent reference held in the record (u32);
// - 229: the 28-byte FAT directory summary; 231: the 352-byte exFAT one;
// - every other type, and 201..206 with another result: nothing.
// An absent detail is written as zeros (an empty list array) and reads back
// absent.
bool WriteSectorInfoRecord(const CSectorInfo& record, IScanStateWriter& file);
// Starts from a zeroed record. False on a short stream, a count beyond the
// bytes left, a list of 0x100000 offsets or more, or an exFAT summary with
// more than 24 children.
bool ReadSectorInfoRecord(CSectorInfo& record, IScanStateReader& file);

// Header and records as laid out above. The records are counted into a
// progress record of kind 8 (written) or 7 (read); `status` at 2 stops
// either (false) after the record in progress.
bool WriteScanSaveHeader(IScanStateWriter& file, const ScanSaveHeader& header);
bool WriteScanSaveRecords(IScanStateWriter& file, platform::StatusWord& status);
bool ReadScanSaveHeader(IScanStateReader& file, ScanSaveHeader& header);
bool ReadScanSaveRecords(IScanStateReader& file, platform::StatusWord& status, std::vector<CSectorInfo>& records);

enum class ScanSaveWrite {
    Written,
    NameTaken,  // a file of that name exists: nothing was written
    Failed,     // nothing is left at the path
};
// Writes the state of the current scan to a new file at `path`, once both
// scan threads are parked (or gone). Fails without a chunk map, when the
// threads do not park within a minute, on any failed write, or when
// `status` turns 2; the file is then removed. `written`, when given,
// receives the header as stored.
ScanSaveWrite WriteScanSaveData(const std::string& path, platform::StatusWord& status,
                                ScanSaveHeader* written = nullptr);

// Reads a whole data file without touching the scan.
bool ReadScanSaveFile(const std::string& path, platform::StatusWord& status, ScanSaveHeader& header,
                      std::vector<CSectorInfo>& records);
// Reads the file, then installs its map (padded with 0s to the current
// device's chunk count, or cut to it), cursor and range, and puts its
// records into the sector index. Nothing is installed when reading fails.
bool LoadScanSaveData(platform::StatusWord& status, const std::string& path);

// Copies a data file with another disk name in its header. The source must
// hold a complete, valid header with the magic "KKD2"; the destination is
// created new (an existing file, the source included, is never written)
// and removed again when the copy fails.
bool CopyScanSaveWithName(const std::string& source, const std::string& destination, std::u16string_view name);

// The disk name as the header stores it: cut to 256 characters, never
// inside a surrogate pair.
std::u16string ScanSaveDiskName(std::u16string_view name);
