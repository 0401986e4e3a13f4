// fsprobe carve IMAGE [--out DIR] [--start LBA] [--range LBA:COUNT]
//                     [--priority LBA:COUNT] [--untick TYPEID]... [--mode 1|2|5]
//                     [--option NAME=V]... [--base KEY=V]... [--records]
//                     [--state-dir DIR] [--save | --pause-after N]
//                     [--resume FILE] [--infos]
// A deep scan of the image (or of the volume at --start) through the scan
// threads and the post-scan organisation, as the program runs them.
// --option sets a deep-scan option by its name (ScanNtfs, DropDuplicates...),
// --base a Base.dat value (NoPickFile...). --priority and --untick set the
// priority range and the unticked file types as the settings dialog's OK
// does (the priority range moved inside the scan range).
// Output: one tab-separated line per carved file: node id, type id, folder
// path, LBA, size, name; with --out each file of known size is written to
// DIR under its carved name, read through its extents. --records prints
// first one line per result record: FileSysType, start LBA, sectors, pick
// state, files, title (then, with --out, a blank line and the carved files).
// The scan-state options and the lines they add: ScanStateCommand.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/RunReader.h"
#include "DiskScan/DeepScanParam.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {

int runCarve(const Options& options);

// Shared with the video command.
// "NAME=VALUE" split at its first '='; false without a name.
bool SplitPair(const std::string& text, std::pair<std::string, std::string>& out);
// "LBA:COUNT"; false unless both are numbers and COUNT is not 0.
bool ParseLbaRange(const std::string& text, std::uint64_t& start, std::uint64_t& count);
// Sets a deep-scan option by its name; false for an unknown name.
bool SetDeepScanOption(CDeepScanParam& param, const std::string& name, std::uint8_t value);
// The scan target: the whole image as a disk, or the volume at --start.
bool TargetRecord(const Options& opt, std::uint32_t mode, CPartInfo& part, std::string& error);
// Writes the node's bytes from its extents, cut at its size. False when it
// cannot be written, with `whole` false when the image ends (or a read
// fails) before its last byte: the file then holds what could be read.
bool WriteNode(const CPartInfo& record, const CFileNode& node, const std::filesystem::path& path, bool& whole);

// WriteNode for many nodes of one record: the image stays open and the run
// reader keeps its buffer from one file to the next.
class NodeWriter {
public:
    explicit NodeWriter(const CPartInfo& record);
    ~NodeWriter();
    NodeWriter(const NodeWriter&) = delete;
    NodeWriter& operator=(const NodeWriter&) = delete;
    bool Write(const CFileNode& node, const std::filesystem::path& path, bool& whole);
    // The node's runs, with the image opened on first use; false when
    // either cannot be had.
    bool Prepare(const CFileNode& node, DataRunList& runs);
    // Hands the node's bytes to `sink` in pieces of up to 4 MB; true when
    // all of them went (see ReadRuns). After a successful Prepare.
    bool Read(const DataRunList& runs, std::uint64_t size, const std::function<bool(ByteView)>& sink);

private:
    const CPartInfo& record_;
    CDiskHandle disk_;
    bool opened_ = false;
    std::unique_ptr<CRunReader> reader_;
};

// Writes files while the caller reads on: each piece is copied to a free
// buffer and written by one of a few threads, every file by one thread in
// order, so the page-cache copies of several files run side by side.
class PieceWriters {
public:
    PieceWriters(unsigned threads, std::size_t buffers, std::size_t bufferBytes);
    ~PieceWriters();
    PieceWriters(const PieceWriters&) = delete;
    PieceWriters& operator=(const PieceWriters&) = delete;
    // Takes over an open file; the answer names it below.
    std::size_t Open(int fd);
    // Queues a copy of the piece, waiting for a free buffer. False once a
    // write to the file has failed (nothing more is written to it).
    bool Put(std::size_t file, ByteView piece);
    // Queues the file's close, after its pieces.
    void Close(std::size_t file);
    // Waits until everything queued is written and closed.
    void Finish();
    // After Finish: every write and the close succeeded.
    bool Written(std::size_t file) const;

private:
    struct FileState {
        int fd = -1;
        std::atomic<bool> failed{false};
    };
    struct Item {
        FileState* state = nullptr;
        std::byte* buffer = nullptr;  // null: close the file
        std::size_t bytes = 0;
    };
    void queue(std::size_t file, Item item);
    void work(unsigned index);

    const std::size_t bufferBytes_;
    std::vector<std::unique_ptr<FileState>> files_;  // the caller's thread only
    std::vector<std::unique_ptr<std::byte[]>> storage_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable freed_;
    std::vector<std::byte*> free_;
    std::vector<std::deque<Item>> queues_;  // one per thread
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace fsprobe
