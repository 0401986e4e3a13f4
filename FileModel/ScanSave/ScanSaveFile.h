// The file under a scan-state data file: every read and write goes through
// one 8 MB buffer, so that a file of millions of small records takes a few
// hundred large system calls. Writes are flushed once 4 MB have gathered.
//
// Every write, flush and close is checked: a failed one makes the file
// failed, and every later write and the close answer false. A file opened
// for writing is created exclusively (an existing file is never replaced)
// and removed again unless Close succeeds after the last write: a save
// that fails or stops leaves no half-written file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Base/TaggedMemory.h"
#include "DiskScan/ScanStateStream.h"

constexpr std::uint32_t kScanSaveBufferBytes = 0x800000;  // 8 MB
constexpr std::uint32_t kScanSaveFlushBytes = 0x400000;   // 4 MB
constexpr std::uint32_t kScanSaveMaxItemBytes = 0x800000; // one string or map at most

class CScanSaveFile : public IScanStateWriter, public IScanStateReader {
public:
    CScanSaveFile() = default;
    // A file still open is closed; one open for writing is removed.
    ~CScanSaveFile() override;
    CScanSaveFile(const CScanSaveFile&) = delete;
    CScanSaveFile& operator=(const CScanSaveFile&) = delete;

    // Read mode opens an existing file; write mode creates a new one and
    // fails (errno EEXIST) when the name is taken.
    bool Open(const std::string& path, bool readMode);
    bool Write(std::span<const std::byte> bytes) override;
    // u32 byte length (characters x 2), then the UTF-16LE characters; false
    // for a text of more than 8 MB.
    bool WriteString(std::u16string_view text);
    bool Read(std::span<std::byte> bytes) override;
    // Bytes of the file not read yet (read mode).
    std::uint64_t BytesLeft() const override;
    // Write mode: sets the file's length to 0 and forgets the buffer.
    bool Truncate();
    // Write mode: writes the buffer out, syncs and closes; false (the file
    // removed) when any step fails or a write failed before. Read mode:
    // closes. Always releases the buffer.
    bool Close();
    // Write mode: closes and removes the file (a stopped save).
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    bool flush();

    int fd_ = -1;
    bool readMode_ = true;
    bool failed_ = false;
    std::string path_;
    std::unique_ptr<void, MemBlockDeleter> buffer_;
    std::uint32_t fill_ = 0;     // bytes held in the buffer
    std::uint32_t readPos_ = 0;  // bytes of the buffer already consumed
    std::uint64_t fileBytes_ = 0;
    std::uint64_t consumed_ = 0;  // bytes of the file handed to readers
};
