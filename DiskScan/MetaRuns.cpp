#include "DiskScan/MetaRuns.h"

// Nothing is known yet: every record keeps its kind.
bool FindMftRun(std::uint64_t, std::uint64_t&, std::uint64_t&) { return false; }
void AddMftRuns(const DataRunList&) {}
void ResetMetaRuns() {}
void CollectMetaRuns(std::vector<CSectorInfo>&) {}
void DropKnownMetaInfos(std::vector<CSectorInfo>&, const std::vector<std::uint64_t>&) {}
