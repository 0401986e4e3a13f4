/*
 * Runs one carving candidate from a disk image through the deep scan's validator path and prints
 * what it settled to. runValidate reads the chunk holding the LBA, takes the type from that
 * sector's signature unless one is given, and calls ValidateFoundFile on the chunk. A candidate
 * that needs more data goes on the pending list, and later chunks go to ResolvePendingFiles; a
 * finish hook copies the settled result back through `settled`.
 */
#include "tools/fsprobe/ValidateCommand.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Base/FileTypeId.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/VideoLists.h"
#include "DiskScan/VideoFragmentScan.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {
namespace {

// Parses with base 0, so 0x1F is read as hex and 017 as octal. The whole text must be consumed, so
// "12abc" fails; an empty text fails before strtoull is called.
bool number(const std::string& text, std::uint64_t& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// The image's scan chunk at `lba` (short at the image's end).
bool readChunk(std::ifstream& in, std::uint64_t lba, std::uint64_t imageSectors, std::vector<std::byte>& block) {
    // Precondition: lba < imageSectors, or the subtraction wraps. Only a chunk at the image's end
    // is short: with 10 sectors left, the block is 10*512 bytes.
    const std::uint64_t sectors = std::min(kWindowChunkSectors, imageSectors - lba);
    block.resize(sectors * 512);
    // clear() resets the eof/fail state left by an earlier short read or by the end seek, so that
    // this seek and read can work.
    in.clear();
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return static_cast<std::uint64_t>(in.gcount()) == block.size();
}

// The target of the pending list's finish hook. It points at runValidate's local `info` only while
// the pending list runs.
CFoundFileInfo* settled = nullptr;
void keepSettled(const CFoundFileInfo& info) { *settled = info; }

const char* resultWord(ValidateResult r) {
    switch (r) {
    case ValidateResult::NoValidator: return "no-validator";
    case ValidateResult::NeedMore: return "waiting";
    case ValidateResult::Found: return "found";
    case ValidateResult::Invalid: return "invalid";
    default: return "?";
    }
}

void printDetail(int askedType, const CFoundFileInfo& info) {
    if (!info.detail)
        return;
    if (askedType == kVideoMoov) {
        const auto* moov = static_cast<const CMoovDetail*>(info.detail.get());
        std::printf("position\t%llu\n", static_cast<unsigned long long>(moov->position));
        // Only the first sample list is printed. With no sample lists, or a count of 0, "samples"
        // prints 0 and no offsets follow.
        const CVideoOffsetList* list = moov->samples && moov->samples->count ? moov->samples->lists()[0] : nullptr;
        std::printf("samples\t%u\n", list ? list->count : 0u);
        for (std::uint32_t i = 0; list && i < list->count; ++i)
            std::printf("%u\n", list->offsets()[i]);
        return;
    }
    if (askedType == FileTypeId::Jpeg || askedType == FileTypeId::Tiff || askedType == FileTypeId::Mp3) {
        const auto* props = static_cast<const CFoundFileProps*>(info.detail.get());
        std::printf("title\t%s\n", FoundFilePropsText(props->title, 32).c_str());
        std::printf("second\t%s\n", FoundFilePropsText(props->second, 32).c_str());
        std::printf("third\t%s\n", FoundFilePropsText(props->third, 64).c_str());
        std::printf("date\t%s\n", FoundFilePropsText(props->date, 12).c_str());
    }
}

}  // namespace

int runValidate(const Options& opt) {
    std::uint64_t lba = 0, type = 0, byteOffset = 0;
    bool haveLba = false, haveType = false;
    // Every option takes the next argument as its value and consumes it with ++i. A missing value
    // arrives as an empty string, which number rejects.
    for (std::size_t i = 0; i < opt.extra.size(); ++i) {
        const std::string& a = opt.extra[i];
        const std::string v = i + 1 < opt.extra.size() ? opt.extra[i + 1] : "";
        bool ok = false;
        if (a == "--lba")
            ok = haveLba = number(v, lba);
        else if (a == "--type")
            ok = haveType = number(v, type) && type > 0 && type < 256;
        else if (a == "--byte")
            ok = number(v, byteOffset) && byteOffset < 512;
        else
            return fail("unknown option " + a);
        if (!ok)
            return fail("bad value for " + a);
        ++i;
    }
    if (!haveLba)
        return fail("validate needs --lba N");

    std::ifstream in(opt.image, std::ios::binary);
    if (!in)
        return fail("cannot read " + opt.image);
    in.seekg(0, std::ios::end);
    const std::uint64_t imageSectors = static_cast<std::uint64_t>(in.tellg()) / 512;
    if (lba >= imageSectors)
        return fail("LBA " + std::to_string(lba) + " is past the image's end");

    // Rounds down to the chunk boundary the scan reads at. With C-sector chunks, lba 2C+5 gives
    // firstChunk 2C, and the candidate's sector starts 5*512 bytes into the block.
    const std::uint64_t firstChunk = lba / kWindowChunkSectors * kWindowChunkSectors;
    std::vector<std::byte> block;
    if (!readChunk(in, firstChunk, imageSectors, block))
        return fail("cannot read the chunk at LBA " + std::to_string(firstChunk));
    if (!haveType) {
        int matched = 0;
        const ByteView sector = ByteView(block).subspan((lba - firstChunk) * 512, 512);
        // Without --type, the signature in the candidate's own sector decides the type.
        if (!MatchSectorSignature(sector, matched, lba))
            return fail("no file signature at LBA " + std::to_string(lba) + "; give --type");
        type = static_cast<std::uint64_t>(matched);
    }

    CFoundFileInfo info;
    info.typeId = static_cast<std::int32_t>(type);
    info.startLba = lba;
    info.readOffset = byteOffset;
    info.scanEndLba = imageSectors;
    // The read window and the pending list are shared scan state. They are set up and emptied
    // around this one candidate, and the hook is installed before validation so that a candidate
    // settled by ResolvePendingFiles lands in `info`.
    InitReadWindow();
    if (!ReadWindow().Allocated())
        return fail("no memory for the read window");
    ClearPendingFiles();
    settled = &info;
    SetPendingFinishHook(keepSettled);
    // As the scan does: the hit on its own block, then each block offered to the pending list.
    if (ValidateFoundFile(block, info, firstChunk) == ValidateResult::NeedMore) {
        AddPendingFile(info);
        // Starts at firstChunk again and reuses the block already read for it. The loop stops at
        // the image's end or once nothing is pending; chunks that IsChunkNeededByPending rejects
        // are read but not resolved.
        for (std::uint64_t at = firstChunk; at < imageSectors && PendingFileCount() > 0;
             at += kWindowChunkSectors) {
            if (at != firstChunk && !readChunk(in, at, imageSectors, block))
                return fail("cannot read the chunk at LBA " + std::to_string(at));
            if (IsChunkNeededByPending(at))
                ResolvePendingFiles(block, at);
        }
    }
    // The hook is removed before `settled` is nulled, so no call can reach a null target.
    SetPendingFinishHook(nullptr);
    settled = nullptr;
    ClearPendingFiles();
    FreeReadWindow();

    std::printf("result\t%d\t%s\n", static_cast<int>(info.result), resultWord(info.result));
    std::printf("type\t%d\n", info.typeId);
    std::printf("size\t%llu\n", static_cast<unsigned long long>(info.size));
    // The detail layout is chosen by the asked type, not by the info.typeId printed above.
    printDetail(static_cast<int>(type), info);
    return 0;
}

}  // namespace fsprobe
