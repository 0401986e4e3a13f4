// The records behind the device panel's place buttons: the desktop, all
// recycle bins, a chosen folder and a disk-image file, each built from the
// mounted volume that holds it (a mount point stands for a drive letter).
// The builders tell the user what went wrong and return false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"

// Images shorter than this are refused.
constexpr std::uint64_t kMinImageBytes = 8ull << 20;
// Images shorter than this count as USB media.
constexpr std::uint64_t kUsbImageBytes = 135ull << 30;

// The mounted volume that holds `path`: the volume whose mount point is the
// longest whole-component prefix of the path ("AllRecycleBin": the volume
// of "/", else the first volume). "SelInvalidScanDir" and false for a path
// shorter than 3 characters or one on no listed volume.
bool FindVolumeForPath(const std::vector<CPartInfo>& list, const std::string& path, CPartInfo& out);
// The mount point that holds `path` among those listed (without telling
// anybody); empty when none.
std::string MountPointForPath(const std::vector<CPartInfo>& list, const std::string& path);

// The folder chooser ("SelPath"); false when cancelled or on no volume.
// Both choosers open in the folder of the last choice of this run, else in
// the user's home folder.
bool ChooseFolderPlace(const std::vector<CPartInfo>& list, CPartInfo& out);
// The desktop folder (XDG's, not created) and its volume.
bool MakeDesktopPlace(const std::vector<CPartInfo>& list, CPartInfo& out);
// All recycle bins: the volume of "/", else the first mounted volume; mode 8.
bool MakeRecycleBinPlace(const std::vector<CPartInfo>& list, CPartInfo& out);
// The open-file chooser, then MakeImagePlace.
bool ChooseImagePlace(CPartInfo& out);
// A regular file of at least 8 MiB: kind 8, disk 99, sectors = length / 512,
// USB below 135 GiB. A block device of at least 8 MiB likewise, named as the
// device lists name it (a loop disk by its file), USB as it is. Otherwise
// false after "ImgTooSmall", or after the path, "OpenFileFailed" and the
// system's reason (missing, a folder, not readable, no block device), with
// "RunWithRootRights" below it where root's rights would let it open.
bool MakeImagePlace(const std::string& path, CPartInfo& out);
// An image place that is a block device is scanned as the disk it is: the
// device lists' record of it (its mounted volumes are then the scan's
// existing partitions), else a disk record of its own (kind 4). The
// recovery mode and the saved scan-state file stay. Any other record is
// left as it is.
void ScanImagePlaceAsDisk(CPartInfo& record);
// The record of a disk-image file of `length` bytes: kind 8, disk 99, `name`
// as its display and disk names, the path as open and place path, length /
// 512 sectors; every other field cleared.
void FillImageRecord(const std::string& path, const std::string& name, std::uint64_t length, CPartInfo& out);
// The desktop folder: XDG's.
std::string DesktopFolder();

// The saved-scan chooser: runs the saved-scan list with a copy of the
// device list and gives the chosen entry's data-file path; false when the
// user chose none. Until one is installed the saved-scan place stays empty.
using SavedScanChooser = std::function<bool(const std::vector<CPartInfo>& devices, std::string& dataPath)>;
void SetSavedScanChooser(SavedScanChooser chooser);
// Runs the installed chooser; false when none is installed or none chosen.
bool ChooseSavedScan(const std::vector<CPartInfo>& devices, std::string& dataPath);
// The record to scan again for the saved scan whose data file is
// `dataPath`: its image, its folder's volume or the listed device it read,
// with the save's file and recovery mode. "LoadScanSaveFailed" and false
// when the index does not hold it or its place is gone.
bool FindSavedScanRecord(const std::vector<CPartInfo>& devices, const std::string& dataPath, CPartInfo& record);
// What the saved-scan place button shows of the save whose data file is
// `dataPath`: its save time, with the file's number after it where another
// save has the same time ("2024-05-06 07:08:09 (2)"); empty when the index
// does not hold it (the button then shows the file's name).
std::string SavedScanCaption(const std::string& dataPath);
