// The scan clock and the statistics text of the progress displays. The
// clock starts with a scan session; the results page's pause button, the
// modal dialogs of opening, saving and recovering, and the device-gone
// prompt pause and resume it. Elapsed scan time leaves the paused seconds out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CScanClock {
public:
    // Starts now, with nothing paused.
    void Start();
    // Remembers when the pause began; nothing when already paused.
    void Pause();
    // Adds the seconds since the pause began to the paused total.
    void Resume();
    bool Paused() const;
    // now - start - paused seconds; the pause in progress still counts.
    std::int64_t ElapsedSeconds() const;
    // The same without the pause in progress.
    std::int64_t ActiveSeconds() const;

private:
    mutable std::mutex lock_;
    std::int64_t start_ = 0;
    std::uint32_t pausedSeconds_ = 0;
    bool paused_ = false;
    std::int64_t pauseStart_ = 0;
};

CScanClock& ScanClock();

// What the statistics text is made of.
struct ScanRateInputs {
    std::uint32_t elapsedSeconds = 0;
    std::uint64_t scanned = 0;   // sectors
    std::uint64_t total = 0;     // sectors to scan
    std::uint64_t base = 0;      // sectors already scanned when the handler started
    std::uint32_t chunkReads = 0;
    std::uint32_t chunkReadFails = 0;
};

// Elapsed time, and after the first minute the remaining time, the rate in
// MB per second (and GB per minute when above 2) and the read success rate.
// False, text untouched, when no second has passed. `previousRemaining`
// carries the remaining time between calls: a rise of less than 10 % keeps
// the previous value, so the display does not flicker.
bool FormatScanRateText(std::string& text, const ScanRateInputs& in, std::uint64_t& previousRemaining);

// The same for the running scan: its clock, the sector reader's counts and
// the handler's base. Returns false when no time has passed.
bool FormatScanStatistics(std::string& text, std::uint64_t scanned, std::uint64_t total);
// Forgets the remembered remaining time (a new scan).
void ResetScanRateMemory();
