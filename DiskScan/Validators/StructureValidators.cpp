/*
 * Validates two file-system structures found by signature. ValidateFatTable grows its read in
 * kFatTableReadStep steps until fat::CheckFatTableData settles the size of the first FAT copy, or
 * gives up at the 64 MB cap. ValidateExfatDirRun grows its read in 4096-byte steps until the last
 * sector no longer continues an exFAT directory, then stores an exfat::CExfatDirInfo summary as
 * the detail. Both reset readOffset to 0 and set readLength before each ReadCandidateBytes call,
 * so every pass rereads from the candidate's first byte. NeedMore from a read is passed on, and
 * any other failed read becomes Invalid.
 */
#include "DiskScan/Validators/StructureValidators.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "DiskScan/ValidatorDispatch.h"
#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseFat/FatTableCheck.h"

namespace validators {
namespace {

constexpr std::uint32_t kSector = 512;

// Bytes of `data` from the candidate's first sector on.
std::uint64_t bytesFromHit(const CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    const std::uint64_t dataSectors = data.size() / kSector;
    // A start before the data, or at or past its last whole sector, leaves no bytes; a partial
    // trailing sector is never counted.
    if (info.startLba < dataLba || info.startLba - dataLba >= dataSectors)
        return 0;
    // For example, data of 10 sectors at dataLba 100 with startLba 103 gives 7 * 512 = 3584 bytes.
    return (dataSectors - (info.startLba - dataLba)) * kSector;
}

}  // namespace

ValidateResult ValidateFatTable(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    info.readOffset = 0;
    std::uint64_t length = std::min<std::uint64_t>(bytesFromHit(info, data, dataLba), kMaxFatTableBytes);
    // Rounds down to whole sectors, but never reads less than the previous readLength or the table
    // head plus one sector, so 0 bytes at hand still reads kFatTableHeadBytes + 512.
    length = std::max<std::uint64_t>({length - length % kSector, info.readLength, fat::kFatTableHeadBytes + kSector});
    std::vector<std::byte> buffer;
    for (;;) {
        info.readLength = static_cast<std::uint32_t>(length);
        buffer.resize(length);
        const ValidateResult read = ReadCandidateBytes(buffer, info, dataLba, data);
        if (read != ValidateResult::Copied)
            return read == ValidateResult::NeedMore ? read : ValidateResult::Invalid;
        std::uint64_t tableBytes = 0;
        switch (fat::CheckFatTableData(ByteView(buffer.data(), buffer.size()), tableBytes)) {
        case fat::FatTableCheck::Invalid:
            return ValidateResult::Invalid;
        case fat::FatTableCheck::Found:
            info.size = tableBytes;
            return ValidateResult::Found;
        case fat::FatTableCheck::NeedMore:
            break;
        }
        if (length >= kMaxFatTableBytes)
            return ValidateResult::Invalid;  // no second copy within 64 MB
        // Each NeedMore adds just under 8 MB, clamped so that the last pass reads exactly
        // kMaxFatTableBytes.
        length = std::min<std::uint64_t>(length + kFatTableReadStep, kMaxFatTableBytes);
    }
}

ValidateResult ValidateExfatDirRun(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    info.readOffset = 0;
    if (info.readLength == 0)
        info.readLength = kExfatRunStep;
    std::vector<std::byte> buffer;
    for (;;) {
        buffer.resize(info.readLength);
        const ValidateResult read = ReadCandidateBytes(buffer, info, dataLba, data);
        if (read != ValidateResult::Copied)
            return read == ValidateResult::NeedMore ? read : ValidateResult::Invalid;
        const ByteView run(buffer.data(), buffer.size());
        const ByteView last = run.last(kSector);
        // The run ends when its last sector fails the directory-sector test or its last entry slot
        // has type 0.
        const bool ends = !exfat::IsExfatDirSector(0, last) || exfat::entryType(last, exfat::kEntriesPerSector - 1) == 0;
        if (ends) {
            auto summary = std::make_shared<exfat::CExfatDirInfo>();
            summary->lba = info.startLba;
            exfat::SummariseExfatDir(run, *summary);
            info.detail = std::move(summary);
            info.size = info.readLength;
            return ValidateResult::Found;
        }
        // Checked before adding, so readLength never exceeds kMaxFatTableBytes.
        if (info.readLength > kMaxFatTableBytes - kExfatRunStep)
            return ValidateResult::Invalid;  // past the read window: no directory is this long
        info.readLength += kExfatRunStep;
    }
}

}  // namespace validators
