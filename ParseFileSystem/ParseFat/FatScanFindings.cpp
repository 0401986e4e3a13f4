#include "ParseFileSystem/ParseFat/FatScanFindings.h"

#include <atomic>

namespace fat {
namespace {

std::atomic<ScanFindings*> current{nullptr};

}  // namespace

ScanFindings* scanFindings() { return current.load(std::memory_order_acquire); }
void setScanFindings(ScanFindings* findings) { current.store(findings, std::memory_order_release); }

}  // namespace fat
