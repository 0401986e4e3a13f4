// Enumerates disks from the block-device tree of /sys and volumes from the
// mount table; all three roots come from Platform/SysPaths, so tests can
// stand in a tree of their own.
#include "Base/DeviceList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PartitionTable.h"
#include "Base/ProgressInfo.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "Base/VolumeProbe.h"
#include "Platform/BlockDevice.h"
#include "Platform/SysPaths.h"

namespace fs = std::filesystem;

std::atomic<bool> DeviceInfoReady{false};

namespace {

// Past this size a removable disk's table is read instead of listing its
// unmounted area as a whole.
constexpr std::uint64_t kLargeRemovableSectors = 0x10DFFFFF;
constexpr std::size_t kMaxCaptionLabel = 31;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::uint64_t readNumber(const fs::path& path) { return std::strtoull(readText(path).c_str(), nullptr, 10); }

bool isLoopName(const std::string& name) { return name.rfind("loop", 0) == 0; }

// Memory disks: nothing on them outlives a reboot, and zram is mostly swap.
bool isMemoryDiskName(const std::string& name) { return name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0; }

// An attached loop device: its backing file and the slice of it it shows.
struct LoopDevice {
    std::string name, dev, backingFile;
    std::uint64_t byteOffset = 0, sizeLimit = 0, sectorCount = 0;
    bool whole() const { return byteOffset == 0 && sizeLimit == 0; }
};

std::vector<LoopDevice> attachedLoops() {
    std::vector<LoopDevice> loops;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(platform::sysRoot()) / "block", ec)) {
        std::string name = entry.path().filename();
        LoopDevice l{name, readText(entry.path() / "dev"), readText(entry.path() / "loop" / "backing_file")};
        if (name.rfind("loop", 0) != 0 || l.backingFile.empty())
            continue;
        l.byteOffset = readNumber(entry.path() / "loop" / "offset");
        l.sizeLimit = readNumber(entry.path() / "loop" / "sizelimit");
        l.sectorCount = readNumber(entry.path() / "size");
        loops.push_back(std::move(l));
    }
    return loops;
}

// Where the kernel makes no partition nodes for loop devices (containers),
// a partition of a disk image is attached as a loop device of its own over a
// slice of the image. Such a slice of a file that is also attached whole is
// that disk's partition, not a disk.
std::vector<LoopDevice> slicesOf(const std::string& diskName, const std::vector<LoopDevice>& loops) {
    auto disk = std::find_if(loops.begin(), loops.end(),
                             [&](const LoopDevice& l) { return l.name == diskName && l.whole(); });
    std::vector<LoopDevice> slices;
    if (disk != loops.end())
        for (const LoopDevice& l : loops)
            if (!l.whole() && l.backingFile == disk->backingFile)
                slices.push_back(l);
    return slices;
}

const LoopDevice* findLoop(const std::string& name, const std::vector<LoopDevice>& loops) {
    auto self = std::find_if(loops.begin(), loops.end(), [&](const LoopDevice& l) { return l.name == name; });
    return self == loops.end() ? nullptr : &*self;
}

bool isSliceOfWholeLoop(const std::string& name, const std::vector<LoopDevice>& loops) {
    const LoopDevice* self = findLoop(name, loops);
    return self && !self->whole() &&
           std::any_of(loops.begin(), loops.end(),
                       [&](const LoopDevice& l) { return l.whole() && l.backingFile == self->backingFile; });
}

// Snap packages are read-only images the system attaches at boot, a dozen
// or more on a desktop: never a medium anybody recovers from.
bool isPackageImage(const std::string& backingFile) { return backingFile.rfind("/var/lib/snapd/", 0) == 0; }

// Which block devices are disks to pick: every whole disk; a loop device
// only while a file is attached to it (a free one shows nothing) and unless
// it is a partition of another or a package image; memory disks only when
// the setting asks.
bool isListedDiskName(const std::string& name, const std::vector<LoopDevice>& loops, bool admitMemoryDisks) {
    if (isLoopName(name)) {
        const LoopDevice* loop = findLoop(name, loops);
        return loop && !isPackageImage(loop->backingFile) && !isSliceOfWholeLoop(name, loops);
    }
    return admitMemoryDisks || !isMemoryDiskName(name);
}

// The name of a disk that tells no vendor and product: a loop disk is the
// file attached to it, a device-mapper disk its map (an LVM volume, an
// opened encrypted disk). Empty for any other.
std::string virtualDiskName(const std::string& name, const std::vector<LoopDevice>& loops) {
    if (const LoopDevice* loop = findLoop(name, loops)) {
        const std::string file = fs::path(loop->backingFile).filename().string();
        return file.empty() ? loop->backingFile : file;
    }
    return readText(fs::path(platform::sysRoot()) / "block" / name / "dm" / "name");
}

std::mutex openFailuresLock;
std::vector<DiskOpenFailure> openFailures;

// A block device of the tree: the disk it lies on, where, how long.
struct BlockNode {
    std::string name;
    std::uint32_t diskNumber = 0;
    std::uint64_t startLba = 0;
    std::uint64_t sectorCount = 0;
    bool wholeDisk = false;
};

// major:minor -> node, for the listed disks and their partitions.
std::map<std::string, BlockNode> blockNodes(const std::vector<CPartInfo>& disks) {
    std::map<std::string, BlockNode> nodes;
    std::vector<LoopDevice> loops = attachedLoops();
    for (const CPartInfo& d : disks) {
        std::string name = fs::path(d.openPath).filename();
        fs::path dir = fs::path(platform::sysRoot()) / "block" / name;
        std::error_code ec;
        std::string dev = readText(dir / "dev");
        if (!dev.empty())
            nodes[dev] = {name, d.diskNumber, 0, d.sectorCount, true};
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (!fs::exists(entry.path() / "partition"))
                continue;
            BlockNode n{entry.path().filename(), d.diskNumber, readNumber(entry.path() / "start"),
                        readNumber(entry.path() / "size")};
            std::string pdev = readText(entry.path() / "dev");
            if (!pdev.empty())
                nodes[pdev] = n;
        }
        for (const LoopDevice& l : slicesOf(name, loops))
            if (!l.dev.empty())
                nodes[l.dev] = {l.name, d.diskNumber, l.byteOffset / kSectorSize, l.sectorCount};
    }
    return nodes;
}

struct MountEntry {
    std::string dev, mountPoint, type, source;
    std::string root;  // the folder of the file system shown at the mount point
};

// Mount-table fields escape blanks and backslashes as \ooo (octal).
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<MountEntry> readMounts() {
    std::vector<MountEntry> mounts;
    std::ifstream in(platform::mountInfoPath());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, rest;
        if (!(f >> id >> parent >> dev >> root >> point))
            continue;
        auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        MountEntry m;
        m.dev = dev;
        m.mountPoint = unescape(point);
        m.root = unescape(root);
        tail >> m.type >> m.source;
        m.source = unescape(m.source);
        mounts.push_back(m);
    }
    return mounts;
}

void publishVolume(std::uint32_t found, const CPartInfo& v) {
    CProgressInfo info;
    GetProgressInfo(info);
    if (info.kind != kProgressNone)
        return;
    CProgressInfo p;
    p.kind = kProgressPartSearch;
    p.partSearch.volumesFound = found;
    p.partSearch.letter = v.driveLetter;
    auto put = [](char16_t* dst, std::size_t units, const std::string& text) {
        std::u16string t = utf8ToUtf16(text);
        std::size_t n = std::min(t.size(), units - 1);
        std::copy_n(t.begin(), n, dst);
        dst[n] = 0;
    };
    put(p.partSearch.fsName, kProgressFsNameUnits, v.fsName);
    put(p.partSearch.label, kProgressFsNameUnits, v.label);
    SetProgressInfo(p);
}

// The volume record of a block node of a listed disk, without what its
// file system and mount tell.
CPartInfo volumeRecord(const BlockNode& node, const std::vector<CPartInfo>& disks) {
    auto disk = std::find_if(disks.begin(), disks.end(),
                             [&](const CPartInfo& d) { return d.diskNumber == node.diskNumber; });
    CPartInfo v;
    v.deviceKind = kDevVolume;
    v.diskNumber = node.diskNumber;
    v.diskStartLba = node.startLba;
    v.sectorCount = node.sectorCount;  // the device's length: the tail past the file system stays readable
    v.deviceSectorCount = v.sectorCount;
    v.openPath = platform::devRoot() + "/" + node.name;
    if (disk != disks.end()) {
        v.diskDisplayName = disk->diskDisplayName;
        v.trim = disk->trim;
        v.removable = disk->removable;
    }
    return v;
}

// Reads the volume's boot sector, file system and label into the record;
// true when the file system is known. A mounted volume whose first sector
// says nothing is searched further (its mount says there is one); an
// unmounted one counts only by its boot sector or the backup of it, and
// its free space is its file system's own count, as a partition of a table
// gets it (no mount tells it).
bool probeVolume(CPartInfo& v, bool mounted) {
    CDiskHandle h;
    if (!OpenPartImage(v, h))
        return false;
    FileSysType type = kFsNone;
    if (ReadBootSectorCopy(h, 0, v))
        type = volumeProbe().BootSectorType(asBytes(v.bootSector.data(), v.bootSector.size()));
    if (type == kFsNone && mounted && v.sectorCount > 131072)
        (void)volumeProbe().DetectVolumeFsType(h, v, type);
    v.fileSysType = type;
    if (type != kFsNone)
        volumeProbe().ReadVolumeLabel(h, v);
    if (type != kFsNone && !mounted)
        volumeProbe().ReadFreeSpace(h, v);
    SetVolumeSerial(v);
    CloseDisk(h);
    return type != kFsNone;
}

bool holdsKnownFileSystem(const CPartInfo& p) {
    return p.fileSysType == kFsNtfs || p.fileSysType == kFsFat16 || p.fileSysType == kFsFat32 ||
           p.fileSysType == kFsExfat;
}

}  // namespace

FileSysType FileSysTypeFromName(const std::string& name) {
    if (name == "NTFS")
        return kFsNtfs;
    if (name == "FAT")
        return kFsFat16;
    if (name == "FAT32")
        return kFsFat32;
    if (name == "exFAT")
        return kFsExfat;
    return kFsNone;
}

std::string VolumeFsName(FileSysType type, const std::string& mountType) {
    switch (type) {
    case kFsNtfs: return "NTFS";
    case kFsFat16: return "FAT";
    case kFsFat32: return "FAT32";
    case kFsExfat: return "exFAT";
    default: return mountType;
    }
}

std::string GetPartCaption(const CPartInfo& part) {
    std::string caption;
    std::size_t chars = utf8ToUtf16(part.label).size();
    const bool labelled = chars >= 1 && chars <= kMaxCaptionLabel;
    if (labelled)
        caption = part.label;
    if (part.deviceKind == kDevPartition)
        return labelled ? caption + " (" + part.fsName + ")" : part.fsName;
    if (part.deviceKind == kDevVolume && !part.mounted && !part.openPath.empty()) {
        // Not mounted: the device's name stands where the mount point would.
        const std::string device = fs::path(part.openPath).filename().string();
        return labelled ? caption + " (" + device + " " + part.fsName + ")" : device + " (" + part.fsName + ")";
    }
    caption += " (" + (part.volumePath.empty() ? std::string("*") : part.volumePath) + " " + part.fsName + ")";
    return caption;
}

bool FindMountOfPath(const std::string& path, std::string& mountPoint, std::string& mountRoot) {
    std::error_code ec;
    const std::string real = fs::canonical(path, ec).string();
    if (ec || real.empty())
        return false;
    bool found = false;
    for (const MountEntry& m : readMounts()) {
        const std::string& point = m.mountPoint;
        const bool holds = point == "/" || real == point ||
                           (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
        // The longest mount point holds the path; of equal ones the later
        // mount hides the earlier.
        if (!holds || (found && point.size() < mountPoint.size()))
            continue;
        mountPoint = point;
        mountRoot = m.root;
        found = true;
    }
    return found;
}

bool EnumPhysicalDisks(std::vector<CPartInfo>& disks, std::vector<DiskOpenFailure>* failures) {
    const bool admitMemoryDisks = GetSoftCfg("ListVirtualDisks") == "1";
    std::vector<std::string> names;
    const std::vector<LoopDevice> loops = attachedLoops();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(platform::sysRoot()) / "block", ec)) {
        std::string name = entry.path().filename();
        if (isListedDiskName(name, loops, admitMemoryDisks))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (std::uint32_t n = 0; n < names.size(); ++n) {
        std::string path = platform::devRoot() + "/" + names[n];
        PostProgressText(GetLangText("Message"), GetLangText("WaiteGetDevInfo"), path);
        CDiskHandle h;
        if (!OpenDisk(path, h)) {
            // A drive without its medium (an empty card reader) is no fault.
            if (failures && h.openError != ENOMEDIUM)
                failures->push_back({path, h.openError});
            continue;
        }
        if (h.size >= kSectorSize) {
            fs::path sys = fs::path(platform::sysRoot()) / "block" / names[n];
            CPartInfo d;
            d.diskNumber = n;
            std::string vp;
            const std::string virtualName = virtualDiskName(names[n], loops);
            d.displayName = GetDiskVendorProduct(h, vp) ? vp : !virtualName.empty() ? virtualName : path;
            d.diskDisplayName = d.displayName;
            d.openPath = path;
            d.sectorCount = h.size / kSectorSize;
            d.deviceSectorCount = d.sectorCount;
            d.removable = IsUsbDisk(h) || readNumber(sys / "removable") == 1 ? 1 : 0;
            d.trim = IsTrimEnabled(h) || readNumber(sys / "queue" / "discard_max_bytes") > 0 ? 1 : 0;
            d.deviceKind = kDevDisk;
            disks.push_back(std::move(d));
        }
        CloseDisk(h);
    }
    return !disks.empty();
}

void EnumVolumes(platform::StatusWord& status, const std::vector<CPartInfo>& disks, std::vector<CPartInfo>& volumes) {
    std::map<std::string, BlockNode> nodes = blockNodes(disks);
    std::map<std::string, std::string> devOfName;
    for (const auto& [dev, n] : nodes)
        devOfName[n.name] = dev;
    std::set<std::string> seen;
    for (const MountEntry& m : readMounts()) {
        if (status.load() == platform::kStatusStopRequested)
            break;
        std::string dev = m.dev;
        if (!nodes.count(dev)) {
            // FUSE mounts may carry an anonymous device number: go by the source.
            auto it = devOfName.find(fs::path(m.source).filename());
            if (it == devOfName.end() || m.source.rfind("/dev/", 0) != 0)
                continue;
            dev = it->second;
        }
        if (!seen.insert(dev).second)
            continue;  // a second mount of a volume already listed
        CPartInfo v = volumeRecord(nodes[dev], disks);
        v.volumePath = m.mountPoint;
        v.mountRoot = m.root;
        const std::optional<std::uint64_t> freeBytes = platform::freeBytesAt(m.mountPoint);
        v.freeSectors = freeBytes ? *freeBytes / kSectorSize : kFreeSectorsUnknown;
        v.mounted = 1;
        (void)probeVolume(v, true);
        v.fsName = VolumeFsName(v.fileSysType, m.type);
        v.fileSysType = FileSysTypeFromName(v.fsName);
        if (v.label.empty())
            v.label = GetLangText("LocalDisk");
        v.displayName = GetPartCaption(v);
        volumes.push_back(std::move(v));
        publishVolume(static_cast<std::uint32_t>(volumes.size()), volumes.back());
    }
    // Not mounted: each partition of a listed disk (and a disk without
    // partitions) that holds a known file system is a volume all the same,
    // as every such volume gets a drive letter by itself elsewhere. It shows
    // by its label, else its device's name.
    std::set<std::uint32_t> partitioned;
    for (const auto& [dev, n] : nodes)
        if (!n.wholeDisk)
            partitioned.insert(n.diskNumber);
    for (const auto& [dev, node] : nodes) {
        if (status.load() == platform::kStatusStopRequested)
            break;
        if (seen.count(dev) || (node.wholeDisk && partitioned.count(node.diskNumber)))
            continue;
        CPartInfo v = volumeRecord(node, disks);
        if (!probeVolume(v, false))
            continue;
        v.fsName = VolumeFsName(v.fileSysType, "");
        v.displayName = GetPartCaption(v);
        volumes.push_back(std::move(v));
        publishVolume(static_cast<std::uint32_t>(volumes.size()), volumes.back());
    }
}

std::vector<CPartInfo> FindUnmountedRegions(const CPartInfo& disk, const std::vector<CPartInfo>& parts) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const CPartInfo& p : parts)
        if (p.diskNumber == disk.diskNumber && p.deviceKind == kDevVolume)
            ranges.push_back({p.diskStartLba, p.diskStartLba + p.sectorCount});
    std::sort(ranges.begin(), ranges.end());
    std::vector<CPartInfo> regions;
    auto add = [&](std::uint64_t from, std::uint64_t to) {
        if (to <= from || to - from <= kMinRegionSectors)
            return;
        CPartInfo r = disk;
        r.startLba = from;
        r.sectorCount = to - from;
        regions.push_back(std::move(r));
    };
    std::uint64_t pos = 0;
    for (const auto& [start, end] : ranges) {
        add(pos, start);
        pos = std::max(pos, end);
    }
    add(pos, disk.deviceSectorCount);
    return regions;
}

void AddUnmountedPartitions(std::vector<CPartInfo>& parts, const std::vector<CPartInfo>& disks) {
    std::vector<CPartInfo> mounted = parts;
    for (const CPartInfo& disk : disks) {
        std::vector<CPartInfo> regions = FindUnmountedRegions(disk, mounted);
        if (regions.empty())
            continue;
        if (!disk.removable || disk.deviceSectorCount > kLargeRemovableSectors)
            (void)ReadPartitionTable(disk, regions, parts);
        else
            parts.insert(parts.end(), regions.begin(), regions.end());
    }
}

void GetAllPartInfo(platform::StatusWord& status) {
    SetDeviceLists({}, {});
    std::vector<CPartInfo> disks, parts;
    std::vector<DiskOpenFailure> failures;
    const bool any = EnumPhysicalDisks(disks, &failures);
    {
        std::lock_guard lock(openFailuresLock);
        openFailures = std::move(failures);
    }
    if (!any) {
        status.store(platform::kStatusStopRequested);
        return;
    }
    EnumVolumes(status, disks, parts);
    AddUnmountedPartitions(parts, disks);
    // A partition of a table with no device of its own shows its file
    // system beside its label, as a volume does.
    for (CPartInfo& p : parts)
        if (p.deviceKind == kDevPartition && holdsKnownFileSystem(p) && !p.fsName.empty())
            p.displayName = GetPartCaption(p);
    SetDeviceLists(std::move(disks), std::move(parts));
    status.store(platform::kStatusFinished);
    DeviceInfoReady = true;
}

void GetAllPartInfoThread(platform::StatusWord& status) {
    ThreadTraceScope trace("GetAllPartInfoThread");
    GetAllPartInfo(status);
}

bool RefreshDeviceList(std::vector<CPartInfo>& out, std::uint32_t mode) {
    platform::StatusWord status{0};
    // The job returns only once the worker has ended, so the lists are
    // whole when they are copied below, also after a Stop.
    (void)RunProgressJob(status, [](platform::StatusWord& s) { GetAllPartInfoThread(s); });
    out.clear();
    if (GetDiskListCopy().empty())
        return false;
    BuildDeviceList(mode, out);
    return std::any_of(out.begin(), out.end(), [](const CPartInfo& p) { return p.listed != 0; });
}

std::uint32_t BuildDeviceList(std::uint32_t mode, std::vector<CPartInfo>& out) {
    std::vector<CPartInfo> disks = GetDiskListCopy();
    std::vector<CPartInfo> parts = GetPartListCopy();
    for (CPartInfo& p : parts) {
        // A volume: mounted, or holding a known file system; a partition of
        // a table that the system made no device for counts by its file
        // system too.
        const bool volume = !p.volumePath.empty() || p.deviceKind == kDevVolume ||
                            (p.deviceKind == kDevPartition && holdsKnownFileSystem(p));
        const bool show = mode == 1 || mode == 4 ? volume : mode == 2 ? !volume : mode == 3 ? p.removable != 0 : true;
        p.listed = show ? 1 : 0;
    }
    for (CPartInfo& d : disks) {
        const bool show = mode == 1 ? false : mode == 3 ? d.removable != 0 : true;
        d.listed = show ? 1 : 0;
    }
    SetDeviceLists(disks, parts);
    out.insert(out.end(), parts.begin(), parts.end());
    out.insert(out.end(), disks.begin(), disks.end());
    return static_cast<std::uint32_t>(disks.size());
}

std::vector<DiskOpenFailure> GetDiskOpenFailures() {
    std::lock_guard lock(openFailuresLock);
    return openFailures;
}

bool GetPartList(std::vector<CPartInfo>& out) {
    out = GetPartListCopy();
    return !out.empty();
}

bool GetDiskList(std::vector<CPartInfo>& out) {
    out = GetDiskListCopy();
    return !out.empty();
}

bool FindListedDisk(const std::string& path, CPartInfo& disk) {
    struct stat want {};
    if (path.empty() || ::stat(path.c_str(), &want) != 0)
        return false;
    // Two nodes of one block device share its device number; anything else
    // is the same file when device and inode agree.
    auto same = [&](const struct stat& st) {
        if (S_ISBLK(want.st_mode) || S_ISBLK(st.st_mode))
            return S_ISBLK(want.st_mode) && S_ISBLK(st.st_mode) && want.st_rdev == st.st_rdev;
        return want.st_dev == st.st_dev && want.st_ino == st.st_ino;
    };
    for (const CPartInfo& d : GetDiskListCopy()) {
        struct stat st {};
        if (::stat(d.openPath.c_str(), &st) == 0 && same(st)) {
            disk = d;
            return true;
        }
    }
    return false;
}

bool FindCurrentVolumes(std::vector<CPartInfo>& out, std::uint32_t diskNumber, std::uint64_t rangeStart,
                        std::uint64_t rangeLength) {
    CPartInfo target = GetScanPart();
    std::vector<CPartInfo> parts = GetPartListCopy();
    bool any = false;
    if (target.deviceKind == kDevVolume) {
        if (target.volumePath.empty())
            return false;  // not mounted: no volume of it is shown anywhere
        for (const CPartInfo& p : parts)
            if (p.deviceKind == kDevVolume && p.volumePath == target.volumePath) {
                out.push_back(p);
                return true;
            }
        return false;
    }
    if (!target.openPath.empty()) {
        // The number alone may belong to another disk: a target opened by
        // path that the lists never held, or lists rebuilt since.
        CPartInfo disk;
        if (!FindListedDisk(target.openPath, disk))
            return false;
        diskNumber = disk.diskNumber;
    }
    for (const CPartInfo& p : parts)
        if (p.mounted && p.diskNumber == diskNumber && p.diskStartLba >= rangeStart &&
            p.diskStartLba - rangeStart < rangeLength) {
            out.push_back(p);
            any = true;
        }
    return any;
}
