// ZIP archives held in memory: a memory block presented to minizip as a
// read-only file, and the reading of one named member. Used for the
// configuration package and for archives and office documents found on a
// scanned medium, whose bytes are untrusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <minizip/unzip.h>

// The file handle minizip passes to the callbacks. It borrows the block.
struct CZipMemoryFile {
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    const std::byte* data = nullptr;
};

// Open: `name` is the CZipMemoryFile; null for an empty or missing block.
voidpf ZipMemOpen(voidpf opaque, const void* name, int mode);
// Copies up to `count` bytes from the position; 0 at or past the end.
uLong ZipMemRead(voidpf opaque, voidpf stream, void* buffer, uLong count);
// The block is never written: always 0 bytes.
uLong ZipMemWrite(voidpf opaque, voidpf stream, const void* buffer, uLong count);
// The position, or -1 without a stream or block.
ZPOS64_T ZipMemTell(voidpf opaque, voidpf stream);
// 0 on success; -1 without a block, for an unknown origin, or when the new
// position would lie before the start or past the end of the block.
long ZipMemSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);

void FillZipMemoryFileFuncs(zlib_filefunc64_def& table);

// Members larger than this are refused before any memory is taken: a
// crafted header can claim any size.
constexpr std::uint64_t kMaxZipMemberBytes = 128ull << 20;

// Reads the member `name` (matched without regard to ASCII letter case) of
// the archive in `archive` into a new tagged block (site 60) that becomes the
// caller's, to be freed with MemFree. False, with no block and size 0, when
// the archive cannot be opened, the member is missing, empty, larger than
// kMaxZipMemberBytes, cannot be read whole, or fails its CRC.
bool ReadZipMember(std::span<const std::byte> archive, std::string_view name, void*& block, std::uint64_t& size);
// The same over a memory file and function table the caller prepared.
bool ReadZipMemberFrom(zlib_filefunc64_def& funcs, CZipMemoryFile& file, std::string_view name, void*& block,
                       std::uint64_t& size);
