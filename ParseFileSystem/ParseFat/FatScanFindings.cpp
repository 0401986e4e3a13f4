/*
 * Keeps the scan findings in force as one process-wide atomic pointer, null until a scan installs
 * one.
 */
#include "ParseFileSystem/ParseFat/FatScanFindings.h"

#include <atomic>

namespace fat {
namespace {

std::atomic<ScanFindings*> currentFindings{nullptr};

}  // namespace

ScanFindings* scanFindings() { return currentFindings.load(std::memory_order_acquire); }
// The release store pairs with the acquire load, so a reader sees the findings as built before
// installation.
void setScanFindings(ScanFindings* findings) { currentFindings.store(findings, std::memory_order_release); }

}  // namespace fat
