/*
 * Frees a record's shared tables and keeps the process-wide disk list, partition list and scan
 * target behind one mutex, handing out copies.
 */
#include "Base/PartInfo.h"

#include <mutex>

#include "Base/TaggedMemory.h"

void PartTables::freeFat() {
    MemFree(fat);
    // Cleared so that every record sharing this holder then sees no table rather than a freed
    // pointer.
    fat = nullptr;
    fatSize = 0;
}

void PartTables::freeSecond() {
    MemFree(second);
    second = nullptr;
    secondSize = 0;
}

void PartTables::freeAll() {
    freeFat();
    freeSecond();
    nodes.freeAll();
    claims.reset();
    deviceClaims.reset();
}

// The default-built record brings a fresh PartTables, so copies made earlier keep the old one.
void CPartInfo::reset() { *this = CPartInfo{}; }

namespace {

std::mutex listLock;
std::vector<CPartInfo> diskList;
std::vector<CPartInfo> partList;
CPartInfo scanPart;

}  // namespace

std::vector<CPartInfo> GetDiskListCopy() {
    std::lock_guard lock(listLock);
    return diskList;
}

std::vector<CPartInfo> GetPartListCopy() {
    std::lock_guard lock(listLock);
    return partList;
}

void SetDeviceLists(std::vector<CPartInfo> disks, std::vector<CPartInfo> parts) {
    std::lock_guard lock(listLock);
    diskList = std::move(disks);
    partList = std::move(parts);
}

CPartInfo GetScanPart() {
    std::lock_guard lock(listLock);
    return scanPart;
}

void StoreScanPart(const CPartInfo& part) {
    std::lock_guard lock(listLock);
    scanPart = part;
}
