// OLE compound files held in memory: the FAT, mini FAT, directory and
// streams by name, the deep-scan tests of compound documents and Windows
// Help files, and the summary-information properties. The bytes are from a
// scanned medium: every sector and chain is checked against the bytes given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

enum class OleStatus { Ok, NeedMore, Invalid };

struct OleFile {
    ByteView data;                       // the file from its first byte
    std::vector<std::uint32_t> fatSectors;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::byte> directory;    // whole 512-byte sectors
    std::vector<std::byte> miniStream;
};

constexpr std::size_t kOleMaxFatEntries = 1024000;
constexpr std::size_t kOleMaxChainSectors = 4096000;

// Header DIFAT and DIFAT sectors: the FAT's sector numbers, each once.
OleStatus ListOleFatSectors(OleFile& ole);
// Copies the FAT and checks that no sector is named as successor twice.
OleStatus LoadOleFat(OleFile& ole);
OleStatus LoadOleMiniFat(OleFile& ole);
// The sectors of the chain from `first`, at most `maxSectors`, in order. A
// chain that revisits a sector or leaves the FAT is invalid; one that runs
// past the bytes given needs more.
OleStatus FollowOleChain(const OleFile& ole, std::uint32_t first, std::size_t maxSectors,
                         std::vector<std::byte>& out);
// FAT, mini FAT, directory and mini stream: Ok, NeedMore or Invalid.
OleStatus OpenOleFile(ByteView data, OleFile& ole);

bool IsOleEntryName(ByteView entry);
// The entry's name as ASCII (only valid names are looked at).
std::string OleEntryName(ByteView entry);
// The stream of the first valid entry whose name contains `wanted` (or is
// exactly `wanted`), never longer than the bytes its chain gave. False when
// there is no such entry or its chain is broken.
bool OpenOleStreamByName(const OleFile& ole, std::string_view wanted, bool exact, std::vector<std::byte>& stream);

// The document type of the first known stream name; 0 for none.
std::int32_t ClassifyOleStreams(const OleFile& ole);
// The type-36 test over the bytes from the hit on: Found (size and type
// set), NeedMore or Invalid.
ValidateResult CheckOleFile(ByteView bytes, CFoundFileInfo& info);

ValidateResult ValidateOleFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);
ValidateResult ValidateHlpFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);

struct DocProps {
    std::string author;
    std::string lastAuthor;
    std::string created;   // "YYYY-MM-DD hh:mm:ss", local time
    std::string modified;
};
// Reads the property set stream; false when it is missing or unreadable.
bool ReadPropertySetTexts(ByteView stream, DocProps& props);
// The properties of the "\005SummaryInformation" stream.
bool ReadSummaryInfo(ByteView data, DocProps& props);
