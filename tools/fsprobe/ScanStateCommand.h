// Scan-state files in fsprobe: the carve options that save, pause and
// resume a scan, and the load command that reads a data file or the index.
//
// carve options:
//   --state-dir DIR   the ScanSave folder (data files and ScanSave.idx)
//   --save            after the scan, before the post-scan, save as if the
//                     save question was answered Yes, whatever its length
//   --pause-after N   pause once N chunks are scanned, save as the progress
//                     strip's button does, stop (no post-scan)
//   --resume FILE     the scanned record names this saved file; without it a
//                     saved scan of the disk in the index is taken as if the
//                     question to continue it was answered Yes
//   --infos           one line per index record after the scan
// With any of them carve prints, before its tables:
//   chunks<TAB>read by this run<TAB>in the range
//   saved<TAB>file                     (each data file this run saved)
//   resumed<TAB>file                   (the saved scan it continued)
//   message<TAB>language key<TAB>text  (each message shown; key "-" unknown)
//   info<TAB>type<TAB>result<TAB>lba<TAB>value<TAB>payload sha256
// (the payload is the bytes a record takes in a data file after its 18
// fixed ones; "-" when it has none).
//
// fsprobe load FILE: the header, the map's chunk counts and the info lines
// of a data file as the program loads it; non-zero with a message when the
// program would refuse it:
//   header<TAB>magic<TAB>disk name<TAB>map bytes<TAB>cursor<TAB>range start<TAB>range end<TAB>records
//   map<TAB>unread<TAB>handed out<TAB>scanned
// fsprobe load --index DIR: one line per entry of DIR/ScanSave.idx:
//   entry<TAB>mode<TAB>reserved<TAB>range start<TAB>range sectors<TAB>device sectors<TAB>read rate
//        <TAB>scanned<TAB>save time<TAB>device name<TAB>disk name<TAB>volume path<TAB>device path
//        <TAB>device kind<TAB>place path<TAB>data file
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {

struct ScanStateOptions {
    std::string stateDir;
    bool save = false;
    std::optional<std::uint64_t> pauseAfter;
    std::string resume;
    bool infos = false;
    bool any() const { return !stateDir.empty() || save || pauseAfter || !resume.empty() || infos; }
};

// Takes the option at extra[i] (and its value) when it is one of the above;
// false when it is not. `error` is set for a malformed one.
bool parseScanStateOption(const std::vector<std::string>& extra, std::size_t& i, ScanStateOptions& out,
                          std::string& error);

// One carve run's scan-state side.
class ScanStateRun {
public:
    explicit ScanStateRun(const ScanStateOptions& options);
    ~ScanStateRun();
    ScanStateRun(const ScanStateRun&) = delete;
    ScanStateRun& operator=(const ScanStateRun&) = delete;

    bool active() const { return options_.any(); }
    // After the engine is set up, before the scan: the folder, the texts,
    // the answers to the questions, the record's saved file.
    void prepare(CPartInfo& target);
    // The scan's reading and handling are done: the index as it stands.
    void afterScan();
    // With --pause-after, on the thread that started the scan: waits for the
    // chunks, pauses, saves and stops. False (with `error`) when the scan
    // ended before it could be paused.
    bool pauseAndSave(platform::StatusWord& state, std::string& error);
    bool paused() const { return paused_; }
    // The lines before carve's tables.
    void printLines(const CPartInfo& target);

private:
    class Services;
    ScanStateOptions options_;
    std::unique_ptr<Services> services_;
    std::vector<std::string> savedBefore_;
    std::vector<std::string> infoLines_;
    bool haveInfos_ = false;
    bool paused_ = false;
};

// fsprobe load FILE | fsprobe load --index DIR
int runLoad(const Options& options);

}  // namespace fsprobe
