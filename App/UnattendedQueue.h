// The unattended scan queue: scans a series of mounted volumes and disk
// images one after another without a user. The main window's timer 101
// steps it; when idle it takes the next volume (by mount point) or image and
// the device page starts its scan; when the scan handler reports the scan
// finished it reports the target and its records, ticks everything found
// and recovers it, and once the recovery's worker has ended reports what
// was written and returns to idle.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Base/PartInfo.h"

// Images shorter than this are not scanned unattended.
constexpr std::uint64_t kMinUnattendedImageBytes = 0x8000000;

enum UnattendedStateValue : std::uint32_t {
    kUnattendedIdle = 0,
    kUnattendedScanning = 1,
    kUnattendedScanDone = 2,  // set by the scan handler
    kUnattendedRecovering = 3,
};

class CUnattendedQueue {
public:
    CUnattendedQueue() = default;
    ~CUnattendedQueue() { images.clear(); }

    // 0 idle, 1 scanning, 2 scan finished, 3 recovering.
    std::atomic<std::uint32_t> state{kUnattendedIdle};
    // The three switches (cleared when the main window starts): unattended
    // mode, all records and include carved files.
    std::atomic<bool> unattendedMode{false};
    std::atomic<bool> allRecords{false};
    std::atomic<bool> includeCarved{false};
    // Mount points: the first queue's are scanned in mode 1, the second's
    // in mode 2 (deleted files).
    std::deque<std::string> firstQueue;
    std::deque<std::string> secondQueue;
    std::deque<std::string> images;
    std::string lastImage;

    // Work for the next scan: a volume once the device lists are built, else
    // an image (which needs no device list). The target is kept for the
    // device page's start.
    bool FindWork();
    bool NextDrive();
    bool NextImage();

    // The target found last, handed to the scan start once.
    std::optional<CPartInfo> TakeTarget();
    // Makes a record the next scan's target (an image the caller chose).
    void SetTarget(const CPartInfo& record, const std::string& path);
    // The path shown for the current target.
    const std::string& TargetPath() const { return targetPath_; }
    // Puts the current target back in front (the start found a scan still
    // running).
    void Requeue();
    bool Empty() const { return firstQueue.empty() && secondQueue.empty() && images.empty(); }
    void ClearSwitches();
    // Every queue emptied and the state idle (tests).
    void Reset();

    // Lines of the run (target, record, skipped, message), one per call.
    std::function<void(const std::string& line)> print;
    // Targets that were not scanned to their end, or whose recovery was
    // refused or ended early.
    int failures = 0;
    // Targets scanned and recovered to their end that lost data all the
    // same: a sector the scan, a parse or the recovery could not read, or a
    // file not written whole.
    int damaged = 0;
    int scanned = 0;
    void Skip(const std::string& path, const std::string& reason);

    // The recovery of the target scanned last: started in state 2, reported
    // in state 3 once its worker has ended.
    void StartRecovery();
    void FinishRecovery();
    bool RecoveryPending() const { return recoveryPending_; }
    // The folder name of the current target below the output folder: the
    // image's file name or the mount point's last part, sanitised.
    std::string TargetName() const;

private:
    void Print(const std::string& line);

    // The parse losses told before the current target's scan began (when
    // the target before it ended).
    std::uint64_t parseLossesBefore_ = 0;
    bool recoveryPending_ = false;
    bool recoveryRan_ = false;
    std::uint64_t recoveryFiles_ = 0;

    std::optional<CPartInfo> target_;
    std::string targetPath_;
    enum class Source { None, First, Second, Image } source_ = Source::None;
};

CUnattendedQueue& UnattendedQueue();

// One step, run on every tick of timer 101. Idle with work: action 0, state
// 1, result 1 (the caller starts the scan). Scan finished: action 3, the
// target and the model's records reported, every file ticked and the
// recovery run (state 3), result 1. Recovering: once the recovery's worker
// has ended, its folders, counts and damaged files reported and state 0.
// Otherwise 0.
int UnattendedStep(int& action);
