/*
 * Presents a borrowed memory block to minizip as a read-only file. CZipMemoryFile is the stream
 * handle, and FillZipMemoryFileFuncs puts callbacks into a zlib_filefunc64_def that copy from the
 * block, report its position and move it. ReadZipMember builds the table and a handle over a span,
 * then calls ReadZipMemberFrom. That function opens the archive with unzOpen2_64, locates the
 * member and checks its declared size. It reads the member into a tagged block and keeps the block
 * only when every byte arrived and the close succeeded. The position is the only state the
 * callbacks change.
 */
#include "Base/ZipMemory.h"

#include <cstring>
#include <string>

#include "Base/TaggedMemory.h"

namespace {

constexpr std::uint16_t kZipMemberSite = 60;
constexpr int kCaseInsensitive = 2;  // minizip's iCaseSensitivity
// One read call takes an unsigned count; read in pieces well below it.
constexpr std::uint64_t kReadPiece = 1u << 20;

// Turns the opaque stream back into the handle. A null stream or a handle without data gives null,
// which each callback treats as failure.
CZipMemoryFile* usable(voidpf stream) {
    auto* file = static_cast<CZipMemoryFile*>(stream);
    return file && file->data ? file : nullptr;
}

// Serves as both zclose_file and zerror_file. The block is borrowed, so there is nothing to
// release, and 0 reports no error.
int closeOrError(voidpf, voidpf) { return 0; }

}  // namespace

voidpf ZipMemOpen(voidpf, const void* name, int) {
    // The name given to unzOpen2_64 arrives here and is the CZipMemoryFile itself. Opening rewinds
    // it to 0.
    auto* file = const_cast<CZipMemoryFile*>(static_cast<const CZipMemoryFile*>(name));
    if (!file || file->size == 0 || !file->data)
        return nullptr;
    file->position = 0;
    return file;
}

uLong ZipMemRead(voidpf, voidpf stream, void* buffer, uLong count) {
    CZipMemoryFile* file = usable(stream);
    if (!file || !buffer || file->position >= file->size)
        return 0;
    // Clamped to what is left. With size 100, position 90 and count 64, n is 10 and the position
    // becomes 100, so the next call returns 0.
    std::uint64_t n = std::min<std::uint64_t>(count, file->size - file->position);
    std::memcpy(buffer, file->data + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return static_cast<uLong>(n);
}

uLong ZipMemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZipMemTell(voidpf, voidpf stream) {
    CZipMemoryFile* file = usable(stream);
    return file ? file->position : static_cast<ZPOS64_T>(-1);
}

long ZipMemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    CZipMemoryFile* file = usable(stream);
    if (!file)
        return -1;
    std::uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = file->position;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = file->size;
            break;
        default:
            return -1;
    }
    // The offset is unsigned; a position past the block's end is refused
    // (this also catches a sum that wrapped around).
    if (offset > file->size || base > file->size - offset)
        return -1;
    file->position = base + offset;
    return 0;
}

void FillZipMemoryFileFuncs(zlib_filefunc64_def& table) {
    table.zopen64_file = ZipMemOpen;
    table.zread_file = ZipMemRead;
    table.zwrite_file = ZipMemWrite;
    table.ztell64_file = ZipMemTell;
    table.zseek64_file = ZipMemSeek;
    table.zclose_file = closeOrError;
    table.zerror_file = closeOrError;
    table.opaque = nullptr;
}

bool ReadZipMemberFrom(zlib_filefunc64_def& funcs, CZipMemoryFile& file, std::string_view name, void*& block,
                       std::uint64_t& size) {
    block = nullptr;
    size = 0;
    unzFile zip = unzOpen2_64(&file, &funcs);
    if (!zip)
        return false;
    bool ok = false;
    const std::string member(name);
    unz_file_info64 info{};
    // The steps run in order and must all succeed. The size checks come before unzOpenCurrentFile
    // and MemAlloc, so a header claiming 0 bytes or more than the limit takes no memory.
    if (unzLocateFile(zip, member.c_str(), kCaseInsensitive) == UNZ_OK &&
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size > 0 && info.uncompressed_size <= kMaxZipMemberBytes &&
        unzOpenCurrentFile(zip) == UNZ_OK) {
        const std::uint64_t want = info.uncompressed_size;
        auto* bytes = static_cast<unsigned char*>(MemAlloc(want, kZipMemberSite));
        std::uint64_t got = 0;
        while (got < want) {
            // Each call asks for at most kReadPiece (1 MiB) so the count fits the unsigned
            // parameter; a 3 MiB member takes three calls. A result of 0 or less (end or error)
            // stops the loop with a short count.
            unsigned piece = static_cast<unsigned>(std::min(kReadPiece, want - got));
            int n = unzReadCurrentFile(zip, bytes + got, piece);
            if (n <= 0)
                break;
            got += static_cast<std::uint64_t>(n);
        }
        // A member shorter than its header says, or whose CRC differs, is
        // damaged: hand out nothing rather than a block with a zero tail.
        int closed = unzCloseCurrentFile(zip);
        if (got == want && closed == UNZ_OK) {
            block = bytes;
            size = want;
            ok = true;
        } else {
            MemFree(bytes);
        }
    }
    unzClose(zip);
    return ok;
}

bool ReadZipMember(std::span<const std::byte> archive, std::string_view name, void*& block, std::uint64_t& size) {
    zlib_filefunc64_def funcs;
    FillZipMemoryFileFuncs(funcs);
    // The fields are size, position and data in that order: the handle starts at 0 and borrows the
    // span's bytes for this call only.
    CZipMemoryFile file{archive.size(), 0, archive.data()};
    return ReadZipMemberFrom(funcs, file, name, block, size);
}
