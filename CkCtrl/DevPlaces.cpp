// The place records and the root's place actions.
#include "CkCtrl/DevPlaces.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/UiText.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "Platform/Ui/UiDialogs.h"

namespace {

void SystemBox(const char* key) {
    platform::ui::uiDialogs().messageBox(nullptr, Lang(key), QString(), platform::ui::BoxButtons::Ok);
}

void OkBox(const char* key) { appServices().ShowMessageDlg(GetLangText(key), "", ""); }

// Where the choosers open: the folder of the last choice of this run while
// it exists, else the user's home (never the program's working folder).
QString lastChosenFolder;

QString ChooserStartFolder() {
    if (!lastChosenFolder.isEmpty() && QFileInfo(lastChosenFolder).isDir())
        return lastChosenFolder;
    return QDir::homePath();
}

// True when `mount` is `path` or a whole-component prefix of it.
bool MountHolds(const std::string& mount, const std::string& path) {
    if (mount.empty() || path.compare(0, mount.size(), mount) != 0)
        return false;
    return path.size() == mount.size() || mount.back() == '/' || path[mount.size()] == '/';
}

const CPartInfo* VolumeOf(const std::vector<CPartInfo>& list, const std::string& path) {
    const CPartInfo* best = nullptr;
    for (const CPartInfo& r : list)
        if (r.deviceKind == kDevVolume && MountHolds(r.volumePath, path) &&
            (!best || r.volumePath.size() > best->volumePath.size()))
            best = &r;
    return best;
}

SavedScanChooser& savedScanChooser() {
    static SavedScanChooser chooser;
    return chooser;
}

}  // namespace

void SetSavedScanChooser(SavedScanChooser chooser) { savedScanChooser() = std::move(chooser); }

bool ChooseSavedScan(const std::vector<CPartInfo>& devices, std::string& dataPath) {
    return savedScanChooser() && savedScanChooser()(devices, dataPath);
}

std::string MountPointForPath(const std::vector<CPartInfo>& list, const std::string& path) {
    const CPartInfo* r = VolumeOf(list, path);
    return r ? r->volumePath : std::string();
}

bool FindVolumeForPath(const std::vector<CPartInfo>& list, const std::string& path, CPartInfo& out) {
    if (path.size() < 3) {
        SystemBox("SelInvalidScanDir");
        return false;
    }
    const CPartInfo* found = nullptr;
    if (AsciiUpper(path) == "ALLRECYCLEBIN") {
        // "Drive C:" is the volume of "/".
        for (const CPartInfo& r : list)
            if (r.deviceKind == kDevVolume && r.volumePath == "/") {
                found = &r;
                break;
            }
        if (!found)
            for (const CPartInfo& r : list)
                if (r.deviceKind == kDevVolume) {
                    found = &r;
                    break;
                }
    } else {
        found = VolumeOf(list, path);
    }
    if (!found) {
        SystemBox("SelInvalidScanDir");
        return false;
    }
    out = *found;
    return true;
}

bool ChooseFolderPlace(const std::vector<CPartInfo>& list, CPartInfo& out) {
    const QString folder = platform::ui::uiDialogs().chooseFolder(nullptr, Lang("SelPath"), ChooserStartFolder());
    if (folder.isEmpty())
        return false;
    lastChosenFolder = folder;
    const std::string path = folder.toStdString();
    if (!FindVolumeForPath(list, path, out))
        return false;
    out.deviceKind = kDevFolder;
    out.placePath = path;
    return true;
}

std::string DesktopFolder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString(); }

bool MakeDesktopPlace(const std::vector<CPartInfo>& list, CPartInfo& out) {
    const std::string desktop = DesktopFolder();
    if (!FindVolumeForPath(list, desktop, out))
        return false;
    out.displayName = GetLangText("Desktop");
    out.deviceKind = kDevDesktop;
    out.placePath = desktop;
    return true;
}

bool MakeRecycleBinPlace(const std::vector<CPartInfo>& list, CPartInfo& out) {
    if (!FindVolumeForPath(list, "AllRecycleBin", out))
        return false;
    out.displayName = GetLangText("RecycleBin");
    out.deviceKind = kDevRecycleBins;
    out.placePath = "AllRecycleBin";
    out.recoveryMode = kRecoverOpenedPartition;
    return true;
}

bool ChooseImagePlace(CPartInfo& out) {
    const QString path = platform::ui::uiDialogs().chooseOpenFile(nullptr, QString(), ChooserStartFolder(), QString());
    if (path.isEmpty())
        return false;
    lastChosenFolder = QFileInfo(path).absolutePath();
    return MakeImagePlace(path.toStdString(), out);
}

namespace {

// The path, "OpenFileFailed" and the system's reason on a line of its own,
// as the scan's own open failure says it; then the remedy where rights are
// what is missing.
void TellOpenFailed(const std::string& path, int error) {
    std::string text = path + " " + GetLangText("OpenFileFailed") + "\n" + std::strerror(error);
    if (RootRightsWouldHelp(error))
        text += "\n" + GetLangText("RunWithRootRights");
    appServices().ShowMessageDlg(text, "", "");
}

std::string LastPathPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return (slash == std::string::npos || slash + 1 == path.size()) ? path : path.substr(slash + 1);
}

// A block device as an image place: named as the device lists name it (a
// loop disk by its file), else by its vendor and product or its node.
bool MakeDevicePlace(const std::string& path, CPartInfo& out) {
    CDiskHandle handle;
    if (!OpenDisk(path, handle)) {
        TellOpenFailed(path, handle.openError);
        return false;
    }
    const std::uint64_t length = handle.size;
    std::string vendorProduct;
    const bool named = GetDiskVendorProduct(handle, vendorProduct);
    const bool usb = IsUsbDisk(handle);
    CloseDisk(handle);
    if (length < kMinImageBytes) {
        OkBox("ImgTooSmall");
        return false;
    }
    CPartInfo disk;
    const bool listed = FindListedDisk(path, disk);
    FillImageRecord(path, listed ? disk.displayName : named ? vendorProduct : LastPathPart(path), length, out);
    out.removable = listed ? disk.removable : usb ? 1 : 0;
    return true;
}

}  // namespace

bool MakeImagePlace(const std::string& path, CPartInfo& out) {
    // An image place is a regular file or a block device (an image attached
    // to a loop device, a disk by any of its names); a pipe, a socket or a
    // character device chosen here would be read as something it is not.
    struct stat st {};
    int error = 0;
    if (::stat(path.c_str(), &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        error = ENODEV;  // "No such device" as an image
    else if (S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) != 0)
        error = errno;
    if (error != 0) {
        TellOpenFailed(path, error);
        return false;
    }
    if (S_ISBLK(st.st_mode))
        return MakeDevicePlace(path, out);
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    if (length < kMinImageBytes) {
        OkBox("ImgTooSmall");
        return false;
    }
    FillImageRecord(path, LastPathPart(path), length, out);
    out.removable = length < kUsbImageBytes ? 1 : 0;
    return true;
}

void ScanImagePlaceAsDisk(CPartInfo& record) {
    struct stat st {};
    if (record.deviceKind != kDevImageFile || ::stat(record.openPath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    CPartInfo disk;
    if (!FindListedDisk(record.openPath, disk)) {
        record.deviceKind = kDevDisk;
        return;
    }
    disk.recoveryMode = record.recoveryMode;
    disk.savedScanFile = record.savedScanFile;
    record = disk;
}

void FillImageRecord(const std::string& path, const std::string& name, std::uint64_t length, CPartInfo& out) {
    out.reset();
    out.deviceKind = kDevImageFile;
    out.diskNumber = 99;
    out.displayName = name;
    out.diskDisplayName = name;
    out.openPath = path;
    out.placePath = path;
    out.sectorCount = length / 512;
    out.deviceSectorCount = length / 512;
}

std::string SavedScanCaption(const std::string& dataPath) {
    std::vector<ScanSaveIdxEntry> entries;
    LoadScanSaveIdx(entries);
    const std::u16string wanted = utf8ToUtf16(dataPath);
    const auto self = std::find_if(entries.begin(), entries.end(),
                                   [&](const ScanSaveIdxEntry& e) { return e.dataPath == wanted; });
    if (self == entries.end() || self->saveTime.empty())
        return {};
    const std::string time = utf16ToUtf8(self->saveTime);
    const bool shared = std::any_of(entries.begin(), entries.end(), [&](const ScanSaveIdxEntry& e) {
        return e.dataPath != wanted && e.saveTime == self->saveTime;
    });
    if (!shared)
        return time;
    // The saves of one second are told apart by their files: the first is
    // "Save_YYYYMMDD_HHMMSS.dat", the later ones add "_N"; a file named
    // otherwise shows its name.
    std::string stem = LastPathPart(dataPath);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    constexpr std::size_t kTimeStem = sizeof "Save_YYYYMMDD_HHMMSS" - 1;
    if (stem.rfind("Save_", 0) == 0 && stem.size() == kTimeStem)
        return time;
    if (stem.rfind("Save_", 0) == 0 && stem.size() > kTimeStem + 1 && stem[kTimeStem] == '_')
        return time + " (" + stem.substr(kTimeStem + 1) + ")";
    return time + " (" + stem + ")";
}


namespace {

// The folder or desktop place a saved scan was made of: its volume with the
// scan's kind, place path and mount root.
bool FolderPlaceOfSave(const std::vector<CPartInfo>& devices, const ScanSaveIdxEntry& e, CPartInfo& r) {
    const std::string place = utf16ToUtf8(e.placePath);
    const std::string devicePath = utf16ToUtf8(e.devicePath);
    // The volume the scan read: the one that holds the folder now when it
    // is that device, else the device's own record.
    const CPartInfo* holder = VolumeOf(devices, place);
    const CPartInfo* device = nullptr;
    for (const CPartInfo& d : devices)
        if (d.deviceKind == kDevVolume && d.openPath == devicePath) {
            device = &d;
            break;
        }
    const CPartInfo* chosen = holder && (!device || holder->openPath == devicePath) ? holder : device;
    if (!chosen)
        return FindVolumeForPath(devices, place, r);  // tells the user
    r = *chosen;
    // The scan was of the folder, not of the volume: its results are cut
    // down to it, found inside the volume as the mount showed it then.
    if (r.openPath == devicePath && !e.mountRoot.empty()) {
        r.volumePath = utf16ToUtf8(e.volumePath);
        r.mountRoot = utf16ToUtf8(e.mountRoot);
    }
    r.deviceKind = static_cast<DeviceKind>(e.deviceKind);
    r.placePath = place;
    if (e.deviceKind == kDevDesktop)
        r.displayName = GetLangText("Desktop");
    return true;
}

}  // namespace

bool FindSavedScanRecord(const std::vector<CPartInfo>& devices, const std::string& dataPath, CPartInfo& record) {
    std::vector<ScanSaveIdxEntry> entries;
    LoadScanSaveIdx(entries);
    for (const ScanSaveIdxEntry& e : entries) {
        if (utf16ToUtf8(e.dataPath) != dataPath)
            continue;
        const std::string devicePath = utf16ToUtf8(e.devicePath);
        const std::string volumePath = utf16ToUtf8(e.volumePath);
        bool ok = false;
        CPartInfo r;
        if (e.deviceKind == kDevImageFile) {
            ok = MakeImagePlace(devicePath, r);
        } else if (e.deviceKind == kDevFolder || e.deviceKind == kDevDesktop) {
            ok = FolderPlaceOfSave(devices, e, r);
        } else {
            for (const CPartInfo& d : devices) {
                if (d.deviceKind != e.deviceKind)
                    continue;
                // A volume by its mount point; one not mounted by its device.
                if ((e.deviceKind == kDevVolume && volumePath == d.volumePath &&
                     (!volumePath.empty() || devicePath == d.openPath)) ||
                    ((e.deviceKind == kDevRegion || e.deviceKind == kDevPartition) && devicePath == d.openPath &&
                     d.startLba == e.rangeStart && d.sectorCount == e.rangeSectors) ||
                    (e.deviceKind == kDevDisk && devicePath == d.openPath)) {
                    r = d;
                    ok = true;
                    break;
                }
            }
        }
        if (ok) {
            r.savedScanFile = utf16ToUtf8(e.dataPath);
            r.recoveryMode = e.recoveryMode;
            record = r;
            return true;
        }
    }
    OkBox("LoadScanSaveFailed");
    return false;
}
