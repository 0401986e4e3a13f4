// ZIP archives: the deep-scan validator, which also tells office and
// drawing packages from plain archives by their member names, the
// completeness test of an archive in memory, and the preview's member list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

ValidateResult ValidateZipFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);
ValidateResult WalkZipLocalHeaders(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);
// One local header (from its signature); retypes a type-61 candidate.
void CheckZipMembers(ByteView header, CFoundFileInfo& info);
// A member written by a streaming writer (flag bit 3, sizes 0 or, with a
// Zip64 extra field, 0xFFFFFFFF in its local header) ends with a data
// descriptor: CRC, compressed and uncompressed size, with or without the
// signature PK 07 08, the sizes of 32 or (zip64) 64 bits. Looks in `bytes`, which hold the archive from offset `base`, for
// the next local or central header at or after `from` whose preceding
// bytes are such a descriptor with a compressed size equal to its distance
// from `dataStart`; for a stored member the sizes must agree and, when
// `archive` (the archive from its start) holds the data, so must the CRC.
// The next header's offset, or nothing.
std::optional<std::uint64_t> FindZipDescriptorEnd(ByteView bytes, std::uint64_t base, std::uint64_t dataStart,
                                                  std::uint64_t from, bool stored, ByteView archive);
// Found when the headers in `archive` lead to its end record, NeedMore when
// they run past its end, Invalid when they are broken.
ValidateResult CheckZipInMemory(ByteView archive);
// The "ZipDetail" heading and one line per member; false when the archive
// or its directory cannot be read.
bool ListZipMembers(ByteView archive, std::u16string& text);

// The heading and line format shared with the RAR listing.
std::u16string ArchiveListHeading();
std::string ArchiveMemberLine(std::uint64_t ratio, int year, int month, int day, int hour, int minute,
                              std::string_view name);
// Cuts a listing to 16384 bytes of text.
void CapArchiveListing(std::u16string& text);
