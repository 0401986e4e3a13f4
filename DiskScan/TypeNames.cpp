/*
 * Keeps one name per type id in a fixed table: every slot starts as "***", catalogue extensions
 * fill ids from 1 up, then the structure kinds' fixed names are written over them. A mutex guards
 * the table, so a reader copies a whole slot even while a rebuild runs.
 */
#include "DiskScan/TypeNames.h"

#include <array>
#include <mutex>
#include <vector>

#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/SectorInfo.h"

namespace {

std::mutex tableLock;
std::array<std::u16string, kTypeNameSlots> table;

constexpr struct {
    int kind;
    const char16_t* name;
} kStructureNames[] = {
    {kSectorMbr, u"MBR"},
    {kSectorEbr, u"EBR"},
    {kSectorNtfsBoot, u"NTFS DBR"},
    {kSectorFileRecord, u"FILE RECORD"},
    {kSectorIndexRecord, u"DIR ENTRY"},
    {kSectorFat16Boot, u"FAT16 DBR"},
    {kSectorFat32Boot, u"FAT32 DBR"},
    {kSectorFat32Table, u"FAT32 FAT Table"},
    {kSectorExfatBoot, u"EXFAT DBR"},
    {kSectorExfatDir, u"Exfat dir entry"},
};

}  // namespace

int BuildTypeNameTable() {
    BuildFileTypeTable();
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    std::lock_guard lock(tableLock);
    table.fill(u"***");
    for (const CFileTypeInfo& info : infos)
        if (info.typeId > 0 && info.typeId < kTypeNameSlots)
            table[static_cast<std::size_t>(info.typeId)] = utf8ToUtf16(info.extension);
    // Written after the catalogue, so a structure name replaces any extension at the same id.
    for (const auto& entry : kStructureNames)
        table[static_cast<std::size_t>(entry.kind)] = entry.name;
    return 1;
}

bool GetTypeName(int typeId, std::u16string& text) {
    // Bounded by kLastFileTypeId, not by the table size, so slots above it are reachable only
    // through TypeNameSlot.
    if (typeId < 0 || typeId > kLastFileTypeId)
        return false;
    std::lock_guard lock(tableLock);
    text = table[static_cast<std::size_t>(typeId)];
    return true;
}

std::u16string TypeNameSlot(int typeId) {
    if (typeId < 0 || typeId >= kTypeNameSlots)
        return {};
    std::lock_guard lock(tableLock);
    return table[static_cast<std::size_t>(typeId)];
}
