// The tagged allocator that every buffer for disk data, tables and node pages
// comes from. Each block carries a tag, its allocation-site number and its
// size in front of the data and a guard byte behind it, so that a block whose
// edges were overwritten is noticed and reported once per site. Blocks are
// zero-filled. Running out of memory is fatal: the user is told, a report is
// sent and the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::uint16_t kMemTag = 0x4B43;
constexpr std::uint8_t kMemGuard = 0x4B;  // 'K'
constexpr std::uint32_t kMemOverhead = 9;  // 8-byte header + guard byte

// Block error kinds; each is also the report event code.
enum MemErrorKind : std::uint32_t {
    kMemBeginErr = 16,  // tag in front of the data is wrong
    kMemEndErr = 17,    // guard byte behind the data is wrong
    kMemOperErr = 18,   // a copy was cut to the block's size
};

// A new zero-filled block of `size` bytes. A size of 0 gives a valid empty
// block (a zero length read from a damaged disk must not end the program).
// Never returns on failure.
void* MemAlloc(std::uint64_t size, std::uint16_t site);

// Releases a block; null is accepted. False only when the tag is wrong (the
// block is then left allocated: its header cannot be trusted).
bool MemFree(void* block);

// Copies into a block, cut at the block's size (reported as kind 18).
void* MemCopyTo(void* destination, const void* source, std::uint32_t count, std::uint16_t site);
void* MemCopyToAt(void* destination, std::uint32_t offset, const void* source, std::uint32_t count,
                  std::uint16_t site);

// The data size recorded in a block's header (0 for null or a wrong tag).
std::uint32_t MemBlockSize(const void* block);

// A new block holding a copy of `block` (of its recorded size); null for null.
template <class T>
T* dupBlock(const T* block, std::uint16_t site) {
    if (!block)
        return nullptr;
    const std::uint32_t size = MemBlockSize(block);
    void* copy = MemAlloc(size, site);
    std::memcpy(copy, block, size);
    return static_cast<T*>(copy);
}

// Reports a damaged block or a cut copy, once per allocation site.
void MemError(std::uint32_t kind, std::uint32_t site);

// Waits 200 ms, then frees every block put on the deferred-free list; with
// the list empty it returns at once.
void FreeDeferredBlocks();
// Puts a block on the deferred-free list.
void MemFreeDeferred(void* block);

// Total and available physical memory in MB; false when unknown.
bool GetPhysMemoryMB(std::uint32_t& totalMB, std::uint32_t& availableMB);

// Bytes held by live blocks, overhead included.
std::uint64_t MemInUseBytes();

// Owner for a tagged block, for code that keeps one in a member or a local.
struct MemBlockDeleter {
    void operator()(void* block) const { MemFree(block); }
};

// Where the "Mem big" report gets its summary of the found-files model.
struct MemModelView {
    std::uint32_t (*recordCount)() = nullptr;
    std::uint32_t (*nodeCount)(std::uint32_t recordIndex) = nullptr;
};
void setMemModelView(MemModelView view);

// For tests: forget the reported sites and the big level; set the in-use count.
void ResetMemReportsForTests();
void SetMemInUseForTests(std::uint64_t bytes);
