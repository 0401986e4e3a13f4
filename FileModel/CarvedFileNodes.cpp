// See CarvedFileNodes.h.
#include "FileModel/CarvedFileNodes.h"

#include "FileModel/FoundFiles.h"

namespace {

// The registration reaches the node table through the found-files services,
// which this subsystem implements: where nothing installed them yet, the
// model's own are put in place before it first registers a file.
const bool kServicesInstalled = [] {
    if (!foundFiles())
        InstallFoundFiles();
    return true;
}();

}  // namespace

std::uint32_t AddCarvedFileNodes(const std::vector<CSectorInfo>&, CPartInfo&, bool) {
    (void)kServicesInstalled;
    return 0;
}
