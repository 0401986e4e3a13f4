/*
 * Keeps the installed FileFormatProbe in one atomic pointer, stored with release and loaded with
 * acquire.
 */
#include "ParseFileSystem/FileFormatProbe.h"

#include <atomic>

namespace {

std::atomic<FileFormatProbe*> currentProbe{nullptr};

}  // namespace

FileFormatProbe* fileFormatProbe() { return currentProbe.load(std::memory_order_acquire); }
void setFileFormatProbe(FileFormatProbe* probe) { currentProbe.store(probe, std::memory_order_release); }
