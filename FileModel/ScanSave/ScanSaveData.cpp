/*
 * Saves the scan state to a file and loads it back. The file holds a header (magic, disk name,
 * chunk map, cursor and range), a record count, and then each sector record. Each record is a
 * fixed part followed by a detail whose layout is picked by the record's type and result. Writing
 * first waits for the scan threads to park, then copies the chunk map and walks the sector index.
 * Loading reads the whole file into a list, then installs the map and inserts the records. An
 * absent detail is written as zeros or a presence byte, and on reading an all-zero block becomes
 * no detail again. Only the "scanned" state of the map survives a save or a load. Copying a save
 * rewrites only the header under a new name and streams the records through unchanged.
 */
#include "FileModel/ScanSave/ScanSaveData.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/Validators/VideoStream.h"
#include "DiskScan/VideoFragmentScan.h"
#include "FileModel/ScanSave/ScanSaveFile.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace {

// Tags handed to MemAlloc for the details this file allocates while loading.
constexpr std::uint16_t kPropsSite = 43;
constexpr std::uint16_t kRecNameSite = 57;
constexpr std::uint16_t kRecRunListSite = 64;
constexpr std::uint16_t kSectorCopySite = 71;
// The video kinds write and read their moov, mdat and fragment-list details only for records with
// this result; for any other result nothing follows their fixed part. The writer and reader must
// agree on this, or every later record is misread.
constexpr std::uint8_t kResultFound = 5;
// Progress is published once every this many records and once more at the end.
constexpr std::uint32_t kProgressEvery = 1024;
// How long a save waits for the scan threads to park before it gives up.
constexpr std::chrono::seconds kParkWait{60};

bool writeBytes(IScanStateWriter& file, ByteView bytes) { return file.Write(bytes); }

template <std::size_t N>
bool writeArray(IScanStateWriter& file, const std::array<std::uint8_t, N>& bytes) {
    return file.Write(std::as_bytes(std::span(bytes)));
}

// `count` is in UTF-16 units, not bytes; each unit goes out as two little-endian bytes. The first
// failed write ends the loop.
bool writeUtf16(IScanStateWriter& file, const char16_t* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!WriteLe(file, static_cast<std::uint16_t>(text[i])))
            return false;
    return true;
}

// ---- carved files: the property block ----

template <std::size_t N>
void readField(ByteView bytes, std::size_t& at, char16_t (&field)[N]) {
    // Always consumes 2*N bytes, wherever the text ends, to match writeProps, which writes each
    // field array whole.
    for (std::size_t i = 0; i < N; ++i, at += 2)
        field[i] = static_cast<char16_t>(leAt<std::uint16_t>(bytes, at));
    field[N - 1] = u'\0';  // a field from a file ends inside itself
}

// A presence byte (1 or 0), then the four fields at full array length. The reader takes
// kFoundFilePropsStoredBytes after a 1 and nothing after a 0.
bool writeProps(IScanStateWriter& file, const CFoundFileProps* props) {
    if (!WriteLe(file, static_cast<std::uint8_t>(props ? 1 : 0)))
        return false;
    if (!props)
        return true;
    return writeUtf16(file, props->title, std::size(props->title)) &&
           writeUtf16(file, props->second, std::size(props->second)) &&
           writeUtf16(file, props->third, std::size(props->third)) &&
           writeUtf16(file, props->date, std::size(props->date));
}

bool readProps(IScanStateReader& file, CSectorInfo& record) {
    std::uint8_t present = 0;
    if (!ReadLe(file, present))
        return false;
    if (present == 0)
        return true;
    std::array<std::byte, kFoundFilePropsStoredBytes> bytes;
    if (!file.Read(bytes))
        return false;
    // The block is allocated with MemAlloc and handed to the record through AdoptTaggedDetail, not
    // through the unique_ptr style used for file records.
    auto* props = static_cast<CFoundFileProps*>(MemAlloc(sizeof(CFoundFileProps), kPropsSite));
    std::size_t at = 0;
    readField(bytes, at, props->title);
    readField(bytes, at, props->second);
    readField(bytes, at, props->third);
    readField(bytes, at, props->date);
    record.detail = AdoptTaggedDetail(props);
    return true;
}

// ---- NTFS FILE records: the summary, its name and run list ----

bool writeFileRecordSummary(IScanStateWriter& file, const ntfs::CFoundFileRecInfo* info) {
    // A missing summary is written as a default-constructed one. The reader drops any summary
    // whose fixed bytes are all zero and that has no name or run list.
    const ntfs::CFoundFileRecInfo none;
    const ntfs::CFoundFileRecInfo& r = info ? *info : none;
    // The lengths are forced to zero when their pointer is null, so that the counts written match
    // the bytes that follow them.
    const std::uint16_t nameLength = r.name ? r.nameLength : 0;
    const std::uint16_t runLength = r.runList ? r.runListLength : 0;
    // This is the fixed part the reader decodes at offsets 0, 4, 16, 18, 20, 28 and 36. The two
    // zero words fill offsets 8 and 12 and are skipped when reading.
    const bool ok = WriteLe(file, r.parentRef) && WriteLe(file, r.recordNumber) &&
                    WriteLe(file, std::uint32_t{0}) && WriteLe(file, std::uint32_t{0}) &&  // the two references
                    WriteLe(file, nameLength) && WriteLe(file, runLength) && WriteLe(file, r.dataSize) &&
                    WriteLe(file, r.allocatedSize) && WriteLe(file, r.flags);
    return ok && writeUtf16(file, r.name, nameLength) &&
           writeBytes(file, std::as_bytes(std::span(r.runList, r.runList ? runLength : 0)));
}

bool readFileRecordSummary(IScanStateReader& file, CSectorInfo& record) {
    std::array<std::byte, ntfs::kFoundFileRecInfoStoredBytes> fixed;
    if (!file.Read(fixed))
        return false;
    const ByteView b(fixed);
    auto info = std::make_unique<ntfs::CFoundFileRecInfo>();
    info->parentRef = leAt<std::uint32_t>(b, 0);
    info->recordNumber = leAt<std::uint32_t>(b, 4);
    info->nameLength = leAt<std::uint16_t>(b, 16);
    info->runListLength = leAt<std::uint16_t>(b, 18);
    info->dataSize = leAt<std::uint64_t>(b, 20);
    info->allocatedSize = leAt<std::uint64_t>(b, 28);
    info->flags = leAt<std::uint8_t>(b, 36);
    // Before anything is allocated, the rest of the file must hold the name at two bytes a unit
    // plus the run list. For example, nameLength 10 and runListLength 30 need 50 bytes left.
    if (file.BytesLeft() < 2 * std::uint64_t{info->nameLength} + info->runListLength)
        return false;
    if (info->nameLength > 0) {
        info->name = static_cast<char16_t*>(MemAlloc(2 * (std::uint64_t{info->nameLength} + 1), kRecNameSite));
        for (std::uint16_t i = 0; i < info->nameLength; ++i) {
            std::uint16_t c = 0;
            if (!ReadLe(file, c)) {
                // On a short read, the partly filled summary's buffers are released before `info`
                // goes out of scope.
                ntfs::FreeFoundFileRecInfo(*info);
                return false;
            }
            info->name[i] = static_cast<char16_t>(c);
        }
    }
    if (info->runListLength > 0) {
        info->runList = static_cast<std::uint8_t*>(MemAlloc(info->runListLength, kRecRunListSite));
        if (!file.Read(std::as_writable_bytes(std::span(info->runList, info->runListLength)))) {
            ntfs::FreeFoundFileRecInfo(*info);
            return false;
        }
    }
    if (AllZero(b) && !info->name && !info->runList)
        return true;  // written for an absent summary
    record.detail = AdoptFileRecordSummary(std::move(info));
    return true;
}

// ---- fixed blocks: sector copies and directory summaries ----

bool writeSectorCopy(IScanStateWriter& file, const void* sector) {
    // A null copy is written as kSectorCopyBytes of zeros. Because the reader treats all zeros as
    // absent, a real sector that is all zero also loads without a detail.
    if (!sector)
        return WriteZeros(file, kSectorCopyBytes);
    return file.Write(asBytes(sector, kSectorCopyBytes));
}

bool readSectorCopy(IScanStateReader& file, CSectorInfo& record) {
    std::array<std::byte, kSectorCopyBytes> bytes;
    if (!file.Read(bytes))
        return false;
    if (!AllZero(bytes)) {
        void* copy = MemAlloc(kSectorCopyBytes, kSectorCopySite);
        std::copy(bytes.begin(), bytes.end(), static_cast<std::byte*>(copy));
        record.detail = AdoptTaggedDetail(copy);
    }
    return true;
}

// A directory summary of N stored bytes, decoded field by field.
template <class Info, std::size_t N>
bool readSummary(IScanStateReader& file, CSectorInfo& record, bool (*decode)(ByteView, Info&)) {
    // Both FAT and exFAT directory summaries take this path. All-zero bytes stand for "no
    // summary", as written by WriteZeros. A decode failure fails the whole load, not just this
    // record.
    std::array<std::byte, N> bytes;
    if (!file.Read(bytes))
        return false;
    if (AllZero(bytes))
        return true;
    auto info = std::make_shared<Info>();
    if (!decode(bytes, *info))
        return false;
    record.detail = std::move(info);
    return true;
}

// The sector kinds that are stored as a raw copy of kSectorCopyBytes, both ways.
bool isSectorCopyKind(std::uint8_t type) {
    switch (type) {
    case kSectorMbr: case kSectorEbr: case kSectorNtfsBoot:
    case kSectorFat16Boot: case kSectorFat32Boot: case kSectorExfatBoot:
        return true;
    default:
        return false;
    }
}

void publish(CProgressInfo& progress, std::uint32_t done) {
    progress.count.done = done;
    SetProgressInfo(progress);
}

// True only while the status word holds a stop request; any other status lets the loops go on.
bool stopAsked(const platform::StatusWord& status) { return status.load() == platform::kStatusStopRequested; }

// The map as stored and loaded: only "scanned" survives.
void keepOnlyScanned(std::vector<std::uint8_t>& map) {
    for (std::uint8_t& b : map)
        if (b != kChunkScanned)
            b = kChunkNotRead;
}

}  // namespace

// The fixed part is the type byte, the result byte, lba at offset 2 and size at offset 10. The
// detail that follows has no length prefix, so this function and ReadSectorInfoRecord must pick
// the same layout for every type and result. Any mismatch would shift every record after it.
bool WriteSectorInfoRecord(const CSectorInfo& r, IScanStateWriter& file) {
    std::array<std::byte, kSectorInfoFixedBytes> fixed;
    fixed[0] = std::byte{r.typeId};
    fixed[1] = std::byte{r.result};
    writeLe<std::uint64_t>(fixed, 2, r.lba);
    writeLe<std::uint64_t>(fixed, 10, r.size);
    if (!file.Write(fixed))
        return false;
    const std::uint8_t t = r.typeId;
    const bool found = r.result == kResultFound;
    // The tests run in the same order in the reader: carved ids first, then sector copies, then
    // the switch.
    if (t <= kLastCarvedTypeId)
        return writeProps(file, r.detailAs<CFoundFileProps>());
    if (isSectorCopyKind(t))
        return writeSectorCopy(file, r.detail.get());
    switch (t) {
    // The ftyp kind stores its size a second time; the reader reads it back into r.size.
    case kVideoFtyp: return WriteLe(file, r.size);
    case kVideoMoov: return !found || WriteMoovDetail(r.detailAs<CMoovDetail>(), file);
    case kVideoMdat: return !found || WriteMdatDetail(r.detailAs<CMdatDetail>(), file);
    case kVideoSampleRange: case kVideoPattern20: case kVideoPattern02:
    case kVideoPattern01:
        return !found || SaveFragmentLists(r.detailAs<CVideoListArray>(), file);
    // MTS run info is written whatever the result, unlike the video kinds above.
    case kMtsStartRun: case kMtsContinuationRun: return WriteMtsRunInfo(r.detailAs<CMtsRunInfo>(), file);
    case kSectorFileRecord: return writeFileRecordSummary(file, r.detailAs<ntfs::CFoundFileRecInfo>());
    // Index records carry a plain value in detailValue rather than a pointer detail.
    case kSectorIndexRecord: return WriteLe(file, r.detailValue);
    case kSectorFatDir: {
        const auto* info = r.detailAs<fat::CFatDirSectorInfo>();
        return info ? writeArray(file, fat::EncodeFatDirSectorInfo(*info)) : WriteZeros(file, fat::kFatDirSectorInfoSize);
    }
    case kSectorExfatDir: {
        const auto* info = r.detailAs<exfat::CExfatDirInfo>();
        return info ? writeArray(file, exfat::EncodeExfatDirInfo(*info)) : WriteZeros(file, exfat::kExfatDirInfoSize);
    }
    // Other types have nothing after the fixed part.
    default: return true;
    }
}

bool ReadSectorInfoRecord(CSectorInfo& r, IScanStateReader& file) {
    // The record is reset first, so nothing from an earlier use of `r` is kept when the read fails
    // partway.
    r = CSectorInfo{};
    std::array<std::byte, kSectorInfoFixedBytes> fixed;
    if (!file.Read(fixed))
        return false;
    r.typeId = std::to_integer<std::uint8_t>(fixed[0]);
    r.result = std::to_integer<std::uint8_t>(fixed[1]);
    r.lba = leAt<std::uint64_t>(fixed, 2);
    r.size = leAt<std::uint64_t>(fixed, 10);
    const std::uint8_t t = r.typeId;
    const bool found = r.result == kResultFound;
    if (t <= kLastCarvedTypeId)
        return readProps(file, r);
    if (isSectorCopyKind(t))
        return readSectorCopy(file, r);
    switch (t) {
    case kVideoFtyp: return ReadLe(file, r.size);
    case kVideoMoov: {
        if (!found)
            return true;
        CMoovDetail* moov = nullptr;
        if (!ReadMoovDetail(file, moov))
            return false;
        // The moov and fragment-list details are adopted with their own free functions as
        // deleters; mdat and MTS details use tagged adoption.
        r.detail = AdoptDetail(moov, [](void* p) { FreeMoovDetail(static_cast<CMoovDetail*>(p)); });
        return true;
    }
    case kVideoMdat: {
        if (!found)
            return true;
        CMdatDetail* mdat = nullptr;
        if (!ReadMdatDetail(file, mdat))
            return false;
        r.detail = AdoptTaggedDetail(mdat);
        return true;
    }
    case kVideoSampleRange: case kVideoPattern20: case kVideoPattern02: case kVideoPattern01: {
        if (!found)
            return true;
        CVideoListArray* lists = nullptr;
        if (!LoadFragmentLists(file, lists))
            return false;
        r.detail = AdoptDetail(lists, [](void* p) { FreeVideoListArray(static_cast<CVideoListArray*>(p)); });
        return true;
    }
    case kMtsStartRun: case kMtsContinuationRun: {
        CMtsRunInfo* info = nullptr;
        if (!ReadMtsRunInfo(file, info))
            return false;
        r.detail = AdoptTaggedDetail(info);
        return true;
    }
    case kSectorFileRecord: return readFileRecordSummary(file, r);
    case kSectorIndexRecord: return ReadLe(file, r.detailValue);
    case kSectorFatDir:
        return readSummary<fat::CFatDirSectorInfo, fat::kFatDirSectorInfoSize>(file, r, fat::DecodeFatDirSectorInfo);
    case kSectorExfatDir:
        return readSummary<exfat::CExfatDirInfo, exfat::kExfatDirInfoSize>(file, r, exfat::DecodeExfatDirInfo);
    default: return true;
    }
}

// The name is cut to kScanSaveMaxNameBytes / 2 UTF-16 units, so that its byte count stays within
// the limit the reader checks.
std::u16string ScanSaveDiskName(std::u16string_view name) { return CutUtf16(name, kScanSaveMaxNameBytes / 2); }

bool WriteScanSaveHeader(IScanStateWriter& file, const ScanSaveHeader& h) {
    // These are the same bounds the reader enforces, so a header that is written always reads
    // back.
    if (h.map.empty() || h.map.size() > kScanSaveMaxMapBytes)
        return false;
    const std::u16string name = ScanSaveDiskName(h.diskName);
    // The map is masked in a copy, so the caller's header keeps its states.
    std::vector<std::uint8_t> map = h.map;
    keepOnlyScanned(map);
    // The layout is: magic, name byte count (two per unit), name units, map byte count, map,
    // cursor, rangeStart, rangeEnd.
    return file.Write(std::as_bytes(std::span(kScanSaveMagic))) &&
           WriteLe(file, static_cast<std::uint32_t>(2 * name.size())) && writeUtf16(file, name.data(), name.size()) &&
           WriteLe(file, static_cast<std::uint32_t>(map.size())) && file.Write(std::as_bytes(std::span(map))) &&
           WriteLe(file, h.cursor) && WriteLe(file, h.rangeStart) && WriteLe(file, h.rangeEnd);
}

bool WriteScanSaveRecords(IScanStateWriter& file, platform::StatusWord& status) {
    // The count is written before any record, so it must fit the 32-bit field.
    const std::size_t total = SectorIndex().RecordCount();
    if (total > UINT32_MAX || !WriteLe(file, static_cast<std::uint32_t>(total)))
        return false;
    CProgressInfo progress;
    progress.kind = kProgressSaveRecords;
    progress.count.total = static_cast<std::uint32_t>(total);
    std::uint32_t written = 0;
    // The callback stops the walk on a stop request, on a record beyond the counted total, or on a
    // failed write. It then returns false, which makes `all` false.
    const bool all = SectorIndex().ForEach([&](const CSectorInfo& r) {
        if (stopAsked(status) || written == total || !WriteSectorInfoRecord(r, file))
            return false;
        // For example, 2500 records publish at 1024 and 2048, and then at 2500 after the walk.
        if (++written % kProgressEvery == 0)
            publish(progress, written);
        return true;
    });
    publish(progress, written);
    // The count went first: a record more or less would break the stream.
    return all && written == total;
}

bool ReadScanSaveHeader(IScanStateReader& file, ScanSaveHeader& h) {
    h = ScanSaveHeader{};
    std::array<std::byte, 4> magic;
    if (!file.Read(magic))
        return false;
    for (int i = 0; i < 4; ++i)
        h.magic[i] = static_cast<char>(magic[i]);
    // "KKD" and a version byte that is not looked at.
    if (h.magic[0] != 'K' || h.magic[1] != h.magic[0] || h.magic[2] != 'D')
        return false;
    // The name length is bounded by the format limit and by the bytes left before anything is
    // allocated.
    std::uint32_t nameBytes = 0;
    if (!ReadLe(file, nameBytes) || nameBytes > kScanSaveMaxNameBytes || nameBytes > file.BytesLeft())
        return false;
    std::vector<std::byte> name(nameBytes);
    if (!file.Read(name))
        return false;
    // An odd trailing byte is ignored; for example, nameBytes 7 gives three units.
    for (std::size_t i = 0; i + 1 < name.size(); i += 2)
        h.diskName.push_back(static_cast<char16_t>(leAt<std::uint16_t>(ByteView(name), i)));
    std::uint32_t mapBytes = 0;
    // A zero or oversized map is refused, as in the writer. The bytes-left test keeps a corrupt
    // count from forcing a huge resize.
    if (!ReadLe(file, mapBytes) || mapBytes == 0 || mapBytes > kScanSaveMaxMapBytes || mapBytes > file.BytesLeft())
        return false;
    h.map.resize(mapBytes);
    if (!file.Read(std::as_writable_bytes(std::span(h.map))))
        return false;
    // The map is masked again, so a file holding other chunk states still loads with only
    // "scanned" kept.
    keepOnlyScanned(h.map);
    return ReadLe(file, h.cursor) && ReadLe(file, h.rangeStart) && ReadLe(file, h.rangeEnd);
}

bool ReadScanSaveRecords(IScanStateReader& file, platform::StatusWord& status, std::vector<CSectorInfo>& records) {
    records.clear();
    std::uint32_t count = 0;
    // Each record needs at least its fixed part, so the count is bounded by the bytes left. With F
    // fixed bytes per record, 1000 bytes left allow at most 1000 / F records.
    if (!ReadLe(file, count) || file.BytesLeft() / kSectorInfoFixedBytes < count)
        return false;
    records.reserve(count);
    CProgressInfo progress;
    progress.kind = kProgressLoadRecords;
    progress.count.total = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A stop returns with the records read so far; ReadScanSaveFile clears them.
        if (stopAsked(status))
            return false;
        CSectorInfo r;
        if (!ReadSectorInfoRecord(r, file))
            return false;
        records.push_back(std::move(r));
        if ((i + 1) % kProgressEvery == 0)
            publish(progress, i + 1);
    }
    publish(progress, count);
    return true;
}

ScanSaveWrite WriteScanSaveData(const std::string& path, platform::StatusWord& status, ScanSaveHeader* written) {
    CScanSaveFile file;
    // Open for writing fails with EEXIST when the name already exists, so a save never replaces a
    // file and reports NameTaken instead.
    if (!file.Open(path, false))
        return errno == EEXIST ? ScanSaveWrite::NameTaken : ScanSaveWrite::Failed;
    // The map and index are copied only after the scan threads park, so the two match each other.
    if (!WaitScanThreadsParked(status, kParkWait))
        return ScanSaveWrite::Failed;  // the file goes with `file`
    ScanSaveHeader h;
    CScanChunks& chunks = ScanChunks();
    if (!chunks.CopyMap(h.map))
        return ScanSaveWrite::Failed;
    h.cursor = chunks.Cursor();
    h.rangeStart = chunks.RangeStart();
    h.rangeEnd = chunks.RangeEnd();
    h.diskName = ScanSaveDiskName(utf8ToUtf16(GetScanPart().diskDisplayName));
    // The stop is checked again after the last record, so a stop that lands during the final
    // writes still fails the save.
    if (!WriteScanSaveHeader(file, h) || !WriteScanSaveRecords(file, status) || stopAsked(status))
        return ScanSaveWrite::Failed;
    if (!file.Close())
        return ScanSaveWrite::Failed;
    if (written) {
        // WriteScanSaveHeader masked only its own copy; masking here makes `*written` match what
        // the file holds.
        keepOnlyScanned(h.map);
        *written = std::move(h);
    }
    return ScanSaveWrite::Written;
}

bool ReadScanSaveFile(const std::string& path, platform::StatusWord& status, ScanSaveHeader& header,
                      std::vector<CSectorInfo>& records) {
    CScanSaveFile file;
    const bool ok = file.Open(path, true) && ReadScanSaveHeader(file, header) &&
                    ReadScanSaveRecords(file, status, records);
    if (!ok)
        records.clear();  // what was read goes here, with its details
    return ok;
}

bool LoadScanSaveData(platform::StatusWord& status, const std::string& path) {
    ScanSaveHeader h;
    std::vector<CSectorInfo> records;
    if (!ReadScanSaveFile(path, status, h, records))
        return false;
    const std::uint64_t sectors = GetScanPart().deviceSectorCount;
    // The stored map is fitted to the current device's chunk count, rounded up; for example, 1000
    // sectors in chunks of 256 give 4 entries. Added entries are not read, and surplus ones are
    // dropped.
    h.map.resize((sectors + kScanChunkSize - 1) / kScanChunkSize, kChunkNotRead);
    SetScanChunkMap(std::move(h.map), h.cursor, h.rangeStart, h.rangeEnd);
    return InsertSectorInfoList(status, std::move(records));
}

bool CopyScanSaveWithName(const std::string& source, const std::string& destination, std::u16string_view name) {
    std::error_code ec;
    if (std::filesystem::exists(destination, ec) || ec)
        return false;  // never onto an existing file, the source least of all
    CScanSaveFile in;
    ScanSaveHeader h;
    std::uint32_t count = 0;
    // The magic must equal kScanSaveMagic exactly, including the version byte the header reader
    // ignores. The record count is bounded as in ReadScanSaveRecords.
    if (!in.Open(source, true) || !ReadScanSaveHeader(in, h) || h.magic != kScanSaveMagic || !ReadLe(in, count) ||
        in.BytesLeft() / kSectorInfoFixedBytes < count)
        return false;
    // The map is written back as read: a header the loader takes.
    h.diskName = std::u16string(name);
    CScanSaveFile out;
    // The count is written back unchanged. The records that follow are copied byte for byte in
    // pieces of at most kScanSaveBufferBytes, without being decoded.
    if (!out.Open(destination, false) || !WriteScanSaveHeader(out, h) || !WriteLe(out, count))
        return false;
    std::vector<std::byte> piece;
    while (in.BytesLeft() > 0) {
        piece.resize(std::min<std::uint64_t>(in.BytesLeft(), kScanSaveBufferBytes));
        if (!in.Read(piece) || !out.Write(piece))
            return false;  // `out` removes the destination
    }
    return out.Close();
}
