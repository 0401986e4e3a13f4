// The carved-files record: every file the deep scan carved becomes a node
// under its type folder, itself under its category folder, named by
// MakeFoundFileName. Node-table work goes upward through the found-files
// services (foundFiles()); everything here runs on the scan handler thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"
#include "DiskScan/FoundFileInfo.h"

constexpr std::uint32_t kFirstCarvedNodeId = 233;
constexpr std::uint16_t kCarvedNameSite = 259;

// One carved file as the registration needs it (a sector-index record).
struct CarvedFile {
    std::int32_t typeId = 0;
    ValidateResult result = ValidateResult::NoValidator;
    std::uint64_t lba = 0;
    std::uint64_t size = 0;
    const void* detail = nullptr;  // the property block, if any
    ContentCheck contentCheck = ContentCheck::Unchecked;  // what its check during the scan found
};

// Forgets the record's last MOV start (every record starts without one);
// the scan handler has the live record's forgotten when it starts.
void ResetLastMovStart(CPartInfo& record);

// Stores one carved file, linked under its type folder (Word 36/37 under
// 172, Excel 38/87 under 173, PowerPoint 89/90 under 174); a type without a
// catalogue folder goes to the lost-files folder. A MOV starting where the
// last one registered in the same record started is not stored again.
// `content` is what the file's content check found, if it had one.
void AddCarvedFileNode(std::uint32_t typeId, CPartInfo& record, std::uint64_t startLba, std::uint64_t size,
                       const void* properties, ContentCheck content = ContentCheck::Unchecked);
// The carved files (type below 177, neither waiting nor invalid); the count stored.
std::uint32_t AddCarvedFileNodes(std::span<const CarvedFile> files, CPartInfo& record);

// Drops empty type folders and shows a category without live children as
// a deleted folder.
void ClassifyFindFileNodes(CPartInfo& record);
// The folders of the by-type record: categories under the root, types
// under their category; parent ids set, child lists not.
void AddFileTypeFolders(CPartInfo& part);

// The post-scan passes that thin the list before registration. Files they
// drop get the result Invalid.
struct CarvedFilePasses {
    void (*dropNested)(std::vector<CarvedFile>& files) = nullptr;
    void (*dropDuplicates)(std::vector<CarvedFile>& files, const std::vector<CPartInfo>& results) = nullptr;
};
// Marks invalid every file lying wholly inside an earlier file of its type
// (the list is in LBA order).
void DropNestedCarvedFiles(std::vector<CarvedFile>& files);

// Settles the carved files that begin in a live file the volume names
// whole, by the volume's word on those sectors. A find at the file's first
// sector is that file: one lying in a single run takes its size (its bytes
// are the file's own, it needs no check), one of a file in pieces is
// dropped as a copy the live entry lists. A find that begins past the
// file's first sector is a piece of it and is dropped, unless it passed its
// own format's check (a picture kept whole inside a document): a content
// check that found it sound keeps its size, and one whose validator walked
// it but that runs on past the live file's run is cut where the run ends.
void CutCarvedPartsOfLiveFiles(std::vector<CarvedFile>& files, const DeviceFileClaims& live);

// Builds the record "FindFile" over the device or image at `openPath` and
// appends it to `results`.
bool BuildFindFilePart(const std::string& openPath, std::vector<CPartInfo>& results, std::vector<CarvedFile> files,
                       bool dropDuplicates, const CarvedFilePasses& passes = {DropNestedCarvedFiles, nullptr});
