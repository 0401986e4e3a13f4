// The status word of a scan or a job, shared between the thread that asks
// and the worker that obeys: 0 running, 1 paused, 2 stop requested, 3 finished.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

enum StatusValue : std::int32_t {
    kStatusRunning = 0,
    kStatusPaused = 1,
    kStatusStopRequested = 2,
    kStatusFinished = 3,
};

using StatusWord = std::atomic<std::int32_t>;

// Sets the word from `from` to `to` only when it still holds `from`.
inline bool moveStatus(StatusWord& word, std::int32_t from, std::int32_t to) {
    return word.compare_exchange_strong(from, to);
}

}  // namespace platform
