// The file-type catalogue: every kind of file the program can carve, list or
// classify, with its FileTypeId, category, display texts and extensions. It
// is built once at start-up and afterwards only read, except that the
// file-format tree writes back the selected flags by replacing the group and
// type tables whole. Reads and the replacement are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/FileTypeId.h"

// The FileTypeId space (the ids themselves: Base/FileTypeId.h).
constexpr int kFirstCategoryId = 6;
constexpr int kDocumentCategoryId = 6;
constexpr int kPhotoCategoryId = 7;
constexpr int kPictureCategoryId = 8;
constexpr int kAudioCategoryId = 9;
constexpr int kVideoCategoryId = 10;
constexpr int kArchiveCategoryId = 11;
constexpr int kOtherCategoryId = 12;
constexpr int kLastCategoryId = 12;
constexpr int kFirstFileTypeId = FileTypeId::First;
constexpr int kLastFileTypeId = FileTypeId::Last;
constexpr int kWordFolderTypeId = FileTypeId::WordFolder;  // the office and camera-photo folders
constexpr int kExcelFolderTypeId = FileTypeId::ExcelFolder;
constexpr int kPptFolderTypeId = FileTypeId::PptFolder;
constexpr int kCameraPhotoTypeId = FileTypeId::CameraPhotos;
constexpr int kFolderNodeTypeId = 233;     // also the first ordinary node id of carved records
constexpr int kNoFileTypeId = FileTypeId::None;
constexpr std::size_t kFileTypeGroupSlots = 13;
constexpr std::size_t kFileTypeInfoSlots = 177;

// One category. A placeholder slot has id 0 and name "XXX".
struct CFileTypeGroup {
    int id = 0;
    std::string name = "XXX";  // language text of the category
    int selected = 1;          // 0 none, 1 all, 2 some
    std::vector<int> typeIds;  // in registration order
};

// One file type. A placeholder slot has type id 0, extension "XXX" and
// category 0, so it is no member of any category and counts as selected.
struct CFileTypeInfo {
    int category = 0;
    int typeId = 0;
    std::string description;
    std::string extension = "XXX";  // without a dot; the folder name for 172-175
    std::string extensionList;      // ";"-separated
    int reserved = 0;
    int selected = 1;
};

// Builds the group table, the type table and the photo and video sets.
void BuildFileTypeTable();
// Sets group slot `id` to a fresh group; std::out_of_range outside the table.
void SetFileTypeGroup(const std::string& name, int id);
// Registers a type (selected; the list defaults to the extension).
// std::out_of_range for a type id or category outside the tables.
void AddFileType(int category, const std::string& extension, const std::string& description, int reserved,
                 const char* extensionList, int typeId);

// Copies of the tables: all 13 / 177 slots, or categories 6-12 / types 36-176.
void GetFileTypeGroups(std::vector<CFileTypeGroup>& out, bool all);
void GetFileTypeInfos(std::vector<CFileTypeInfo>& out, bool all);
// Replaces a whole table (the file-format tree's confirmed choice); false,
// nothing replaced, unless it has all 13 / 177 slots.
bool SetFileTypeGroups(const std::vector<CFileTypeGroup>& groups);
bool SetFileTypeInfos(const std::vector<CFileTypeInfo>& infos);
// A category's selection from its members' flags: 1 when none is unticked
// (also without members), 2 when some are ticked and some not, 0 when none
// is ticked. Member ids outside the type table are passed over.
int FileTypeGroupState(const CFileTypeGroup& group, const std::vector<CFileTypeInfo>& infos);
CFileTypeInfo& CopyFileTypeInfo(const CFileTypeInfo& source, CFileTypeInfo& target);

// The type of a name by the text after its last '.' (primary extensions
// only, ASCII letters in any case); 234 when unknown.
int GetFileTypeByExt(std::u16string_view name);
int GetFileTypeByExt(std::string_view name);

bool IsPhotoType(int typeId);
bool IsVideoType(int typeId);
// Every type is listed, except while a fragment-recovery mode is on
// (MovFragRecoveryFlag or MtsFragRecoveryFlag of the configuration): photos
// and videos only.
bool IsFileTypeAllowed(int typeId);
// Types whose last sector the FAT32 start-cluster recovery tests against the fill map.
bool IsFillCheckedType(int typeId);
