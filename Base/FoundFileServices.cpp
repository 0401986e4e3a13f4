/*
 * An atomic pointer holds the installed services; the release store and acquire load let readers
 * see the object fully set up.
 */
#include "Base/FoundFileServices.h"

#include <atomic>

namespace {

std::atomic<IFoundFileServices*> currentFoundFiles{nullptr};

}  // namespace

IFoundFileServices* foundFiles() { return currentFoundFiles.load(std::memory_order_acquire); }
void setFoundFiles(IFoundFileServices* services) { currentFoundFiles.store(services, std::memory_order_release); }
