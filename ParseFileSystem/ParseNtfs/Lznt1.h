// Expands LZNT1, the compression NTFS applies to a compressed file's units:
// a unit's stored bytes are a sequence of chunks, each a 16-bit header
// (size of the chunk's data minus one in bits 0-11, signature 3 in bits
// 12-14, bit 15 set when compressed) and its data, each standing for 4096
// bytes of the unit. The stored bytes come from the medium: nothing is read
// or written outside the spans given.
#pragma once

#include "Base/Bytes.h"

namespace ntfs {

constexpr std::size_t kLznt1ChunkBytes = 4096;

// Expands the stored bytes of one unit into `out`, the unit's size. What a
// chunk does not fill, and everything after the stream's end (a header of 0,
// or no bytes left), is zeros. False when the stream is damaged: a chunk
// longer than the bytes left, a wrong signature, or a back reference before
// the chunk's start or past its end; `out` then holds the chunks before the
// damage and zeros after.
bool DecompressLznt1(ByteView in, MutableByteView out);
// The same, giving in `goodBytes` the bytes of `out` that are the unit's
// own: all of it, or when the stream is damaged those of the chunks before.
bool DecompressLznt1(ByteView in, MutableByteView out, std::size_t& goodBytes);

// How many bytes of a unit of `unitBytes` the first stored bytes `in` give
// for certain, when what follows them could not be read: those of the
// chunks that lie whole within them, or the whole unit when the stream ends
// within them. Only the chunk headers are read.
std::size_t Lznt1BytesFromWholeChunks(ByteView in, std::size_t unitBytes);

}  // namespace ntfs
