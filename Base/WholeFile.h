// Reading and writing whole files of the program (settings, lists, reports).
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint64_t kMaxWholeFileBytes = 134217728;  // 128 MiB

// Reads the whole file into a new tagged block (the caller frees it with
// MemFree). An empty file gives true, size 0 and no block. Files over 128 MiB,
// a failed open and a short read give false with no block.
bool ReadWholeFile(const std::string& path, std::uint64_t& size, void*& buffer);

// Creates or truncates the file (with append: creates it or appends to it)
// and writes the bytes. False when the file cannot be opened or the write or
// the flush fails or falls short.
bool WriteFileData(const std::string& path, bool append, std::uint64_t size, const void* data);

// Writes all bytes to an open descriptor, retrying short writes; false on failure.
bool WriteFileSafe(int fd, const void* data, std::uint64_t size);

struct BufferPair {
    void* first = nullptr;
    void* second = nullptr;
    std::uint32_t count = 0;
};
// Frees both tagged buffers and clears the record.
void FreeBufferPair(BufferPair& pair);
