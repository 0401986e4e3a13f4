// The content checks of the listed files that the scan could not make on
// its own reads: a deleted photo, a file of a rebuilt or lost volume, a
// carved file the scan could not hand over. After a scan one worker reads
// them from the medium one after another, while the user looks at the
// results, and marks each that fails as it goes (the views hear of it as
// of a new thumbnail), so that the list shows the mark before a recovery.
//
// A walk belongs to the model's generation it began at: a rebuild (a new
// scan) ends it at its next read, and nothing it found then lands on the
// new model's nodes. A file whose bytes the medium did not give keeps no
// verdict (its loss is marked by its read); the recovery checks what the
// walk has not reached.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "DiskScan/ContentCheck.h"
#include "ParseFileSystem/DataRun.h"

class CFoundFileModel;

// A scan's results before the model takes them: a file of a parsed or
// rebuilt volume that wants a check and lies in one piece where a carved
// file of its type and size starts holds the carved file's very bytes, and
// takes the verdict the scan's check gave them (a deleted photo no worker
// need read again). A carved file the scan left unchecked because a live
// file of a volume as it stands starts there with its size is Sound when
// that file lies in one piece: its bytes are that file's own.
void ShareCarvedContentChecks(std::vector<CPartInfo>& results);

// Checks, from the medium, the found files whose verdicts the decision over
// `node`'s sectors waits for (FoundChecksPending): it and the other deleted
// files that claim them too, whose type gets a check none has made yet. A
// save asks before it judges a file, so that a file counted whole is never
// one a rival's later verdict would take its sectors from. Bounded: a few
// rivals, each read once; one the medium did not give stays unchecked.
void SettleFoundRivals(CPartInfo& record, const CFileNode& node);

// The same in three steps, so that a model's lock is not held while the
// rivals are read: what to read (under the lock), the checks (without it),
// then each verdict noted where the rival is still unchecked.
struct FoundRivalReads {
    CPartInfo device;
    std::uint64_t clusterBytes = 0;  // of the rivals' volume (0: none known)
    struct Rival {
        std::uint32_t id = 0;
        ContentFormat format = ContentFormat::None;
        CFileNode node{};  // its start, size and flags
        DataRunList runs;
    };
    std::vector<Rival> rivals;
};
std::optional<FoundRivalReads> FoundRivalsToCheck(CPartInfo& record, const CFileNode& node);
std::vector<std::pair<std::uint32_t, ContentCheck>> CheckFoundRivals(const FoundRivalReads& reads,
                                                                     const std::atomic<bool>& stop);

class ContentCheckService {
public:
    explicit ContentCheckService(CFoundFileModel& model);
    // Stops the walk and waits for it.
    ~ContentCheckService();
    ContentCheckService(const ContentCheckService&) = delete;
    ContentCheckService& operator=(const ContentCheckService&) = delete;

    // Starts a walk over the model as it stands: every file that wants a
    // check (ContentCheckWanted) and has none. A walk still running gives
    // way first. False when that one did not end within a few seconds (a
    // read that hangs): nothing new is started then.
    bool CheckModel();
    // Asks the walk to end at its next read (the program is closing).
    void RequestStop();
    // RequestStop and wait up to `wait` for the walk; true when it ended.
    bool Stop(std::chrono::milliseconds wait);
    // Waits up to `wait` for the walk to finish by itself; true when none runs.
    bool WaitIdle(std::chrono::milliseconds wait);

private:
    void walk(std::uint64_t generation);
    bool joinWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait);

    CFoundFileModel& model_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    std::thread worker_;  // last: joined before the members it uses go
};

// The program's one service over the program's model (never destroyed: a
// walk that outlived its bounded stop at exit must not meet a freed one).
ContentCheckService& contentCheckService();
