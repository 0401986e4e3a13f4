/*
 * Holds the installed scan hooks and, while no hook is installed, the $MFT extents and index-block
 * LBAs that parses report. One mutex guards all of this state, and the Take functions hand over
 * the gathered lists and leave them empty.
 */
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

#include <mutex>
#include <utility>

#include "Base/Config.h"

namespace ntfs {
namespace {

std::mutex lock;
ScanHooks hooks;
DataRunList mftRuns;
std::vector<std::uint64_t> indexAllocLbas;

}  // namespace

ParseSettings CurrentParseSettings() {
    ParseSettings s;
    if (SoftCfgLoaded.load() != 0)
        s.parseFileSystems = GetSoftCfg("ParseFileSys") == "1";
    s.hideMetaFiles = GetBaseCfg("NoNtfsMateFile") == "1";
    return s;
}

void SetScanHooks(const ScanHooks& h) {
    std::lock_guard g(lock);
    hooks = h;
}

ScanHooks CurrentScanHooks() {
    std::lock_guard g(lock);
    return hooks;
}

void AddMftRuns(const DataRunList& runs) {
    // The hooks are copied under the lock and the forward runs after it is released, so a hook may
    // call back into these functions without deadlocking.
    if (auto forward = CurrentScanHooks().addMftRuns) {
        forward(runs);
        return;
    }
    std::lock_guard g(lock);
    mftRuns.insert(mftRuns.end(), runs.begin(), runs.end());
}

void AddIndexAllocLba(std::uint64_t lba) {
    if (auto forward = CurrentScanHooks().addIndexAllocLba) {
        forward(lba);
        return;
    }
    std::lock_guard g(lock);
    indexAllocLbas.push_back(lba);
}

DataRunList TakeMftRuns() {
    std::lock_guard g(lock);
    return std::exchange(mftRuns, {});
}

std::vector<std::uint64_t> TakeIndexAllocLbas() {
    std::lock_guard g(lock);
    return std::exchange(indexAllocLbas, {});
}

}  // namespace ntfs
