#include "Base/FoundFileServices.h"

#include <atomic>

namespace {

std::atomic<IFoundFileServices*> current{nullptr};

}  // namespace

IFoundFileServices* foundFiles() { return current.load(std::memory_order_acquire); }
void setFoundFiles(IFoundFileServices* services) { current.store(services, std::memory_order_release); }
