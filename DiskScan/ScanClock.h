// The scan clock and the statistics text of the progress displays. The
// clock starts with a scan session; the results page's pause button, the
// modal dialogs of opening, saving and recovering, and the device-gone
// prompt pause and resume it. Elapsed scan time leaves the paused seconds out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/StatusWord.h"

// Spans are measured on the monotonic clock: a change of the system time
// during a scan or a pause moves none of them.
class CScanClock {
public:
    // Starts now, with nothing paused.
    void Start();
    // Remembers when the pause began; nothing when already paused.
    void Pause();
    // Adds the time since the pause began to the paused total; nothing
    // when not paused.
    void Resume();
    bool Paused() const;
    // now - start - paused seconds; the pause in progress still counts.
    std::int64_t ElapsedSeconds() const;
    // The same without the pause in progress.
    std::int64_t ActiveSeconds() const;
    // The paused periods ended so far.
    std::int64_t PausedSeconds() const;

private:
    std::uint64_t SinceStartMs(std::uint64_t now) const { return now > startMs_ ? now - startMs_ : 0; }

    mutable std::mutex lock_;
    std::uint64_t startMs_ = 0;
    std::uint64_t pausedMs_ = 0;
    bool paused_ = false;
    std::uint64_t pauseStartMs_ = 0;
};

CScanClock& ScanClock();

// The pause of a scan together with its clock, as the progress strip's
// buttons, the save and open dialogs and the device-gone prompt use it. The
// word moves only from 0 (running) to 1 (paused) and back, each by one
// compare-exchange: a stop (2) or a finish (3) that comes meanwhile stands.
// True when this call paused a running scan.
bool PauseScanAndClock(platform::StatusWord& state);
// Continues a paused scan (1 -> 0) and ends the clock's pause; true when
// the word moved. The clock's pause ends also when the word has moved on
// to 2 or 3, so that no pause outlives its scan.
bool ResumeScanAndClock(platform::StatusWord& state);

// What the statistics text is made of.
struct ScanRateInputs {
    std::uint32_t elapsedSeconds = 0;
    std::uint64_t scanned = 0;   // sectors
    std::uint64_t total = 0;     // sectors to scan
    std::uint64_t base = 0;      // sectors already scanned when the handler started
    std::uint64_t sectorReads = 0;      // sectors the reads asked for
    std::uint64_t sectorReadFails = 0;  // and those the device could not give
};

// Elapsed time, and after the first minute the remaining time, the rate in
// MB per second (and GB per minute when above 2), the read success rate and
// the sectors that could not be read, when any.
// False, text untouched, when no second has passed. `previousRemaining`
// carries the remaining time between calls: a rise of less than 10 % keeps
// the previous value, so the display does not flicker.
bool FormatScanRateText(std::string& text, const ScanRateInputs& in, std::uint64_t& previousRemaining);

// The same for the running scan: its clock, the sector reader's counts and
// the handler's base. Returns false when no time has passed.
bool FormatScanStatistics(std::string& text, std::uint64_t scanned, std::uint64_t total);
// Forgets the remembered remaining time (a new scan).
void ResetScanRateMemory();
