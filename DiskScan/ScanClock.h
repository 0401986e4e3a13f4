// The scan clock and the statistics text of the progress displays. The
// clock starts with a scan session; the results page's pause button, the
// modal dialogs of opening, saving and recovering, and the device-gone
// prompt pause and resume it, and it stands while a box of the scan's
// threads waits for the user. Elapsed scan time leaves the paused and
// waited seconds out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/StatusWord.h"

// Spans are measured on the monotonic clock: a change of the system time
// during a scan or a pause moves none of them.
// A pause and the waits for boxes may overlap: the clock stands from the
// first of them to begin until the last of them ends, and that span counts
// once.
class CScanClock {
public:
    // Starts now, with nothing paused; a box already waiting holds the new
    // scan's clock until it is answered.
    void Start();
    // Remembers when the pause began; nothing when already paused.
    void Pause();
    // Ends the pause; nothing when not paused.
    void Resume();
    bool Paused() const;
    // A box of the scan waits for the user (one call each, from whichever
    // thread shows it); EndWait when it is answered. Counted: boxes of two
    // threads may wait at once.
    void BeginWait();
    void EndWait();
    // now - start - held seconds; a pause in progress still counts, a
    // wait for a box alone does not.
    std::int64_t ElapsedSeconds() const;
    // The same without any hold in progress.
    std::int64_t ActiveSeconds() const;
    // The paused or waited periods ended so far.
    std::int64_t PausedSeconds() const;

private:
    std::uint64_t SinceStartMs(std::uint64_t now) const { return now > startMs_ ? now - startMs_ : 0; }
    bool Held() const { return paused_ || waits_ > 0; }
    // The hold in progress, 0 when none.
    std::uint64_t HeldNowMs(std::uint64_t now) const { return Held() && now > holdStartMs_ ? now - holdStartMs_ : 0; }
    // Before a pause or a wait is counted: a hold starts unless one runs.
    void BeginHold();
    void EndHold();

    mutable std::mutex lock_;
    std::uint64_t startMs_ = 0;
    std::uint64_t pausedMs_ = 0;  // the holds ended so far
    bool paused_ = false;
    int waits_ = 0;
    std::uint64_t holdStartMs_ = 0;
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
