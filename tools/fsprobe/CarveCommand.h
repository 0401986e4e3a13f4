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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/RunReader.h"
#include "DiskScan/DeepScanParam.h"
#include "FileModel/ScanSave/SavePrefetch.h"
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
    // Reads the files among `nodes` that the run reader reads in one request
    // (one stored run, up to 4 MB) ahead of Read, on a thread and a handle of
    // their own, in the order given: the order the caller then reads them
    // in. The others are read as before.
    void ReadAhead(const std::vector<const CFileNode*>& nodes);

private:
    bool open();

    const CPartInfo& record_;
    CDiskHandle disk_;
    bool opened_ = false;
    std::unique_ptr<CRunReader> reader_;
    std::unique_ptr<SavePrefetch> ahead_;
};

}  // namespace fsprobe
