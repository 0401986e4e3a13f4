// The folders of the classification records: type folders under their
// category (record 0) and year, month and day folders (records 1 and 2),
// created as the first file that needs them is linked, so that the views
// list only types and dates that occur, dates in ascending order.
//
// Calendar ids, for y = year - 1980, month m, day d: year 1980 + y, month
// 2040 + 12y + m - 1, day 2728 + 372y + 31m + d (every month has 31 day
// ids). Day folders exist for 1980-01-01 to 2039-12-31 (ids 2760-25079).
#pragma once

#include <array>
#include <cstdint>

#include "Base/FileNode.h"
#include "Base/PackedTime.h"
#include "Base/PartInfo.h"

// Kinds of class folders: by type, by creation time, by modification time.
enum class ClassKind : std::uint32_t { Type = 0, CreationTime = 1, ModificationTime = 2 };

// What the type folders need of the file-type catalogue, copied once for a
// pass over many files.
struct TypeCatalogIndex {
    std::array<std::uint8_t, 234> categoryOf{};  // 0: the catalogue does not list the type
    std::array<bool, 13> hasGroup{};
    static TypeCatalogIndex current();
};

// The class folder of a file type: the office kinds share 172 (Word 36,
// 37), 173 (Excel 38, 87) and 174 (PowerPoint 89, 90); types outside
// 36-176 have none (0).
std::uint32_t TypeClassFolderId(std::uint32_t typeId);
// The day folder id of a packed date, whatever its range; 0 for time 0.
// Day 0 falls into the month before, month 0 into the December before.
std::uint32_t DayClassFolderId(PackedTime time);
// Whether a day folder can exist for the id (2760-25079).
inline bool IsDayClassFolderId(std::uint32_t id) { return id >= 2760 && id <= 25079; }

// Makes sure the type folder and its category folder exist in class record
// 0; false when the catalogue does not list the type (or its category).
// The "Other" category's id (12) stands for its own folder: files of a type
// no group claims are linked straight into it.
bool EnsureTypeClassFolder(CPartInfo& record, std::uint32_t typeId, const TypeCatalogIndex& catalog);
bool EnsureTypeClassFolder(CPartInfo& record, std::uint32_t typeId);
// Makes sure the day folder and its month and year folders exist in class
// record 1 or 2 (kind), each parent's children kept in ascending order;
// false for ids outside the calendar.
bool EnsureDayClassFolder(CPartInfo& record, std::uint32_t dayId, ClassKind kind);
// Sorts a class node's child ids in ascending order.
void SortClassChildren(CPartInfo& record, std::uint32_t id);
// Stores a class node after making sure its parent folder exists; ids 4
// and 5 are stored as they are. 0 (nothing stored) when the folder cannot
// exist: a link must never hang under another file's link.
std::uint32_t AddClassNodeWithFolders(CPartInfo& record, CClassNode& node, ClassKind kind,
                                      const TypeCatalogIndex& catalog);
