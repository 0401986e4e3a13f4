/*
 * Keeps the scan's clock and turns it into the progress line. CScanClock measures time from Start,
 * less the time held by a user pause or by waits, all under one lock. PauseScanAndClock and
 * ResumeScanAndClock move the status word and the clock together. FormatScanStatistics fills
 * ScanRateInputs from the clock and the scan counters, and it carries the last remaining-time
 * estimate from one call to the next.
 */
#include "DiskScan/ScanClock.h"

#include <atomic>
#include <cstdio>

#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "DiskScan/ChunkQueue.h"
#include "Platform/Clock.h"

// Start must come before any pause or wait, because their holds are measured against the times set
// here.
void CScanClock::Start() {
    std::lock_guard lock(lock_);
    startMs_ = platform::monotonicMs();
    pausedMs_ = 0;
    paused_ = false;
    holdStartMs_ = startMs_;
}

// BeginHold and EndHold take no lock of their own; every caller already holds lock_. A hold that
// is already running keeps its first start time.
void CScanClock::BeginHold() {
    if (!Held())
        holdStartMs_ = platform::monotonicMs();
}

// The held span is added only once Held() is false. A clock that reads earlier than the hold start
// adds nothing.
void CScanClock::EndHold() {
    if (Held())
        return;
    const std::uint64_t now = platform::monotonicMs();
    if (now > holdStartMs_)
        pausedMs_ += now - holdStartMs_;
}

void CScanClock::Pause() {
    std::lock_guard lock(lock_);
    if (paused_)
        return;
    BeginHold();
    paused_ = true;
}

void CScanClock::Resume() {
    std::lock_guard lock(lock_);
    if (!paused_)
        return;
    paused_ = false;
    EndHold();
}

bool CScanClock::Paused() const {
    std::lock_guard lock(lock_);
    return paused_;
}

// Waits nest, one count for each BeginWait, and an EndWait with no wait open does nothing.
void CScanClock::BeginWait() {
    std::lock_guard lock(lock_);
    BeginHold();
    ++waits_;
}

void CScanClock::EndWait() {
    std::lock_guard lock(lock_);
    if (waits_ == 0)
        return;
    --waits_;
    EndHold();
}

std::int64_t CScanClock::ElapsedSeconds() const {
    std::lock_guard lock(lock_);
    const std::uint64_t now = platform::monotonicMs();
    const std::uint64_t since = SinceStartMs(now);
    const std::uint64_t held = pausedMs_ + (paused_ ? 0 : HeldNowMs(now));
    return static_cast<std::int64_t>((since > held ? since - held : 0) / 1000);
}

// The running hold is always subtracted here, whereas ElapsedSeconds subtracts it only when the
// clock is not paused.
std::int64_t CScanClock::ActiveSeconds() const {
    std::lock_guard lock(lock_);
    const std::uint64_t now = platform::monotonicMs();
    const std::uint64_t since = SinceStartMs(now);
    const std::uint64_t held = pausedMs_ + HeldNowMs(now);
    return static_cast<std::int64_t>((since > held ? since - held : 0) / 1000);
}

std::int64_t CScanClock::PausedSeconds() const {
    std::lock_guard lock(lock_);
    return static_cast<std::int64_t>(pausedMs_ / 1000);
}

CScanClock& ScanClock() {
    static CScanClock clock;
    return clock;
}

bool PauseScanAndClock(platform::StatusWord& state) {
    if (!platform::moveStatus(state, platform::kStatusRunning, platform::kStatusPaused))
        return false;
    ScanClock().Pause();
    return true;
}

// The clock resumes whether or not the status moved. Resume does nothing on a clock that is not
// paused.
bool ResumeScanAndClock(platform::StatusWord& state) {
    const bool moved = platform::moveStatus(state, platform::kStatusPaused, platform::kStatusRunning);
    ScanClock().Resume();
    return moved;
}

namespace {

std::string printf1(const char* fmt, const std::string& label, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, label.c_str(), a, b, c);
    return buf;
}

// "label: h:mm:ss", "label: mm:ss" or "label: ss", each followed by five blanks.
std::string timeText(const std::string& label, std::uint64_t seconds, bool hoursForm, bool minutesForm) {
    const auto h = static_cast<unsigned>(seconds / 3600);
    const auto m = static_cast<unsigned>(seconds / 60 % 60);
    const auto s = static_cast<unsigned>(seconds % 60);
    if (hoursForm)
        return printf1("%s: %u:%02u:%02u     ", label, h, m, s);
    if (minutesForm)
        return printf1("%s: %02u:%02u     ", label, static_cast<unsigned>(seconds / 60), s);
    return printf1("%s: %02u     ", label, static_cast<unsigned>(seconds));
}

std::atomic<std::uint64_t> rememberedRemaining{0};

}  // namespace

bool FormatScanRateText(std::string& text, const ScanRateInputs& in, std::uint64_t& previousRemaining) {
    const std::uint32_t elapsed = in.elapsedSeconds;
    if (elapsed == 0)
        return false;
    // Exactly 60 seconds still shows seconds alone, exactly 3600 still minutes.
    text = timeText(GetLangText("ElapsedTime"), elapsed, elapsed > 3600, elapsed > 60);
    if (elapsed > 60 && in.scanned > in.base) {
        const std::uint64_t done = in.scanned - in.base;
        // Pace is in sectors per second since the rate base. For example, 245760 sectors in 120 s
        // gives 2048, so 204800 sectors left read as 100 s.
        const std::uint64_t pace = done / elapsed;
        if (pace != 0) {
            std::uint64_t remaining = in.scanned > in.total ? 0 : (in.total - in.scanned) / pace;
            // An estimate that grows by less than 10% keeps the previous one. With a previous 100,
            // a new 105 still shows 100 and a new 110 shows 110.
            if (previousRemaining < remaining && remaining < previousRemaining * 110 / 100)
                remaining = previousRemaining;
            previousRemaining = remaining;
            text += timeText(GetLangText("RemainTime"), remaining, remaining / 3600 != 0, remaining / 60 != 0);
        }
        // The rate counts 2048 sectors to a MB. The per-minute figure appears from 52 MB/s up,
        // since 52*60/1024 is 3.
        const std::uint64_t rate = done / 2048 / elapsed;
        text += GetLangText("Rate") + ": " + WithUnit(std::to_string(rate), "MB") + "/" + GetLangText("Sec");
        const std::uint64_t perMinute = rate * 60 / 1024;
        if (perMinute > 2)
            text += "  " + WithUnit(std::to_string(perMinute), "GB") + "/" + GetLangText("Min");
    }
    if (in.sectorReads != 0) {
        const std::uint64_t good = in.sectorReads >= in.sectorReadFails ? in.sectorReads - in.sectorReadFails : 0;
        // The product is taken in 128 bits so that read counts near the 64-bit limit do not wrap
        // when multiplied by 100.
        text += printf1("  %s: %u%%", GetLangText("ReadSuccessRate"),
                        static_cast<unsigned>(static_cast<unsigned __int128>(good) * 100 / in.sectorReads));
    }
    if (in.sectorReadFails != 0)
        text += "  " + GetLangText("UnreadSectors") + ": " + std::to_string(in.sectorReadFails);
    return true;
}

bool FormatScanStatistics(std::string& text, std::uint64_t scanned, std::uint64_t total) {
    ScanRateInputs in;
    // The low 32 bits, as a clock set back must not make a huge number.
    in.elapsedSeconds = static_cast<std::uint32_t>(ScanClock().ElapsedSeconds());
    in.scanned = scanned;
    in.total = total;
    in.base = RateBaseSectors.load();
    in.sectorReads = ScanSectorReads.load();
    in.sectorReadFails = ScanSectorReadFails.load();
    std::uint64_t previous = rememberedRemaining.load();
    const bool shown = FormatScanRateText(text, in, previous);
    rememberedRemaining = previous;
    return shown;
}

// With 0 remembered, the next estimate is taken as it is, because no value is both above 0 and
// below 0.
void ResetScanRateMemory() { rememberedRemaining = 0; }
