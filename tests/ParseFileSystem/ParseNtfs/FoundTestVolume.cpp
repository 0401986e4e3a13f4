/*
 * Builds an in-memory NTFS volume for the found-record rebuild tests, shaped by a FoundVolumeSpec.
 * The constructor lays out the $MFT in one or two extents, the system records, the folders with
 * their INDX blocks, and the root files with seeded pseudo-random contents. File data and INDX
 * blocks take clusters one after another past the $MFTMirr, each allocation followed by one unused
 * cluster. Each file's name, bytes and first LBA are kept in maps for the tests to compare
 * against. write and writeAt save the built image; summarise and indxRefs derive scan inputs from
 * it.
 */
#include "FoundTestVolume.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Base/Bytes.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

namespace ntfs_test {
namespace {

// Records 0 to 15 are reserved for the system, so user records are numbered from 16 on;
// mftClusters also counts these 16.
constexpr std::uint32_t kFirstUser = 16;

// Fills n bytes with the low byte of each xorshift32 step. The seed is the record number, so every
// file gets its own repeatable contents; the +1 gives seed 0 the state 1 rather than 0.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<std::uint8_t>(x);
    }
    return b;
}

}  // namespace

// Entries start at 0x40. Each entry is a 16-byte head, then a $FILE_NAME key: the parent reference
// at key offset 0, the name length at 0x40, namespace 1 at 0x41, and the UTF-16 name at 0x42. Both
// references carry sequence number 1 in bits 48 and up.
Bytes indxBlock(std::uint32_t parent, const std::vector<std::pair<std::uint32_t, std::u16string>>& children) {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    putLe(&b[0x04], 0x28, 2);  // update sequence: offset, count (8 sectors + 1)
    putLe(&b[0x06], 9, 2);
    std::size_t off = 0x40;
    putLe(&b[0x18], off - 0x18, 4);
    for (const auto& [record, name] : children) {
        // For "picaa.jpg" (9 characters) the key is 0x42 + 18 = 84 bytes, and the entry is (16 +
        // 84 + 7) / 8 * 8 = 104 bytes.
        const std::size_t key = 0x42 + 2 * name.size();
        const std::size_t length = (0x10 + key + 7) / 8 * 8;
        putLe(&b[off], record | (std::uint64_t{1} << 48), 8);
        putLe(&b[off + 0x08], length, 2);
        putLe(&b[off + 0x0A], key, 2);
        putLe(&b[off + 0x10], parent | (std::uint64_t{1} << 48), 8);
        b[off + 0x10 + 0x40] = static_cast<std::uint8_t>(name.size());
        b[off + 0x10 + 0x41] = 1;
        for (std::size_t i = 0; i < name.size(); ++i)
            putLe(&b[off + 0x10 + 0x42 + 2 * i], name[i], 2);
        off += length;
    }
    // Flag 2 at 0x0C marks the last entry, which has no key.
    putLe(&b[off + 0x08], 0x10, 2);  // the end entry
    putLe(&b[off + 0x0C], 2, 2);
    off += 0x10;
    // The index header at 0x18 stores offsets relative to itself: first entry at 0x28, end of
    // entries at off - 0x18, allocated size 4096 - 0x18.
    putLe(&b[0x1C], off - 0x18, 4);
    putLe(&b[0x20], 4096 - 0x18, 4);
    // The sector tails go to the update sequence array; the number takes their place.
    putLe(&b[0x28], 0x0042, 2);
    // Sectors 1 to 8: the tail of sector s is bytes 512*s-2 and 512*s-1, and it is saved at 0x28 +
    // 2*s, just after the sequence number.
    for (std::size_t s = 1; s <= 8; ++s) {
        b[0x28 + 2 * s] = b[512 * s - 2];
        b[0x28 + 2 * s + 1] = b[512 * s - 1];
        putLe(&b[512 * s - 2], 0x0042, 2);
    }
    return b;
}

namespace {

// Counts 16 system records, one per folder plus its children, the root files, and 8 spare, at 1024
// bytes each, rounded up to clusters. Defaults: 16 + 5*13 + 150 + 8 = 239 records, 244736 bytes,
// 60 clusters of 4096.
std::uint64_t mftClusters(const FoundVolumeSpec& s) {
    const std::uint64_t records = kFirstUser + s.folders * (s.children + 1) + s.rootFiles + 8;
    const std::uint64_t cb = std::uint64_t{s.sectorsPerCluster} * 512;
    return (records * 1024 + cb - 1) / cb;
}

BootParams bootOf(const FoundVolumeSpec& s) {
    BootParams p;
    p.sectorsPerCluster = s.sectorsPerCluster;
    p.totalSectors = s.totalSectors;
    // The $MFT starts at cluster 4, so with the defaults the mirror sits at 4 + 60 + 1 = 65,
    // leaving one free cluster between them.
    p.mftMirrCluster = 4 + mftClusters(s) + 1;  // after the $MFT
    return p;
}

// One extent after the boot clusters, or two split at mftSplitRecord,
// the second in the middle of the volume (clear of the files' clusters).
std::vector<VolumeBuilder::Extent> mftExtentsOf(const FoundVolumeSpec& s) {
    const std::uint64_t clusters = mftClusters(s);
    // Converts the split record into clusters, rounding down: record 64 with 8 sectors per cluster
    // gives 64*1024/4096 = 16 clusters. A split of 0, or one at or past the end, leaves a single
    // extent.
    const std::uint64_t split = std::uint64_t{s.mftSplitRecord} * 1024 / (std::uint64_t{s.sectorsPerCluster} * 512);
    if (split == 0 || split >= clusters)
        return {{4, clusters}};
    // The second extent starts at the volume's middle cluster, for the defaults 0x100000 / 8 / 2 =
    // 65536.
    return {{4, split}, {s.totalSectors / s.sectorsPerCluster / 2, clusters - split}};
}

}  // namespace

FoundTestVolume::FoundTestVolume(const FoundVolumeSpec& s)
    : spec(s), builder(bootOf(s), s.partStartLba, mftExtentsOf(s)) {
    VolumeBuilder& v = builder;
    const std::uint64_t cb = v.clusterBytes();
    const std::uint64_t t = fileTime(2022, 3, 4, 5, 6, 8);
    mftLba = v.recordLba(0);
    // The first free cluster comes after the mirror's 4096 bytes and one gap cluster: 65 + 1 + 1 =
    // 67 with the defaults.
    std::uint64_t next = v.params().mftMirrCluster + (4096 + cb - 1) / cb + 1;
    // Hands out the next cluster for `bytes` and skips one cluster after it. For 5000 bytes at
    // 4096 per cluster it returns 67 and moves next to 70.
    auto take = [&](std::uint64_t bytes) {
        const std::uint64_t c = next;
        next += (bytes + cb - 1) / cb + 1;
        return c;
    };

    // The $MFT's data covers the builder's whole record capacity and maps every extent through
    // mftRunList.
    const std::uint64_t mftBytes = std::uint64_t{v.recordCapacity()} * 1024;
    v.setRecord(0, RecordBuilder(0, 1).standardInfo(t, t).fileName(5, u"$MFT", 3)
                       .nonResidentData(v.mftRunList(), mftBytes, mftBytes).build());
    // The mirror holds 4096 bytes: 8 clusters at 512 bytes, 1 at 64 KiB, with the allocated size
    // rounded up to whole clusters.
    const std::uint64_t mirror = (4096 + cb - 1) / cb;
    v.setRecord(1, RecordBuilder(1, 1).standardInfo(t, t).fileName(5, u"$MFTMirr", 3)
                       .nonResidentData(runList({{mirror, static_cast<std::int64_t>(v.params().mftMirrCluster)}}),
                                        4096, mirror * cb).build());
    // The root record 5 names itself as its parent. Records 2 to 4 are never set here.
    v.setRecord(5, RecordBuilder(5, 3).standardInfo(t, t).fileName(5, u".", 3).build());
    for (std::uint32_t n = 6; n < kFirstUser; ++n)
        v.setRecord(n, RecordBuilder(n, 1).build());

    std::uint32_t number = kFirstUser;
    // Numbers are taken in call order, so the $MFT order follows the order of calls. Data of 600
    // bytes or less stays resident in the record; larger data gets one contiguous run from take,
    // and its first LBA goes to firstLbas.
    auto addFile = [&](std::uint32_t parent, const std::u16string& name, std::size_t size) {
        const std::uint32_t n = number++;
        Bytes data = pattern(size, n);
        names[n] = name;
        RecordBuilder r(n, 1);
        r.standardInfo(t, t).fileName(parent, name, 1);
        if (size <= 600) {
            r.residentData(data);
        } else {
            const std::uint64_t c = take(size);
            v.writeClusters(c, data);
            firstLbas[n] = v.clusterLba(c);
            const std::uint64_t clusters = (size + cb - 1) / cb;
            r.nonResidentData(runList({{clusters, static_cast<std::int64_t>(c)}}), size, clusters * cb);
        }
        v.setRecord(n, r.build());
        contents[n] = std::move(data);
        return n;
    };
    // Sizes spread over three clusters: their slack says the cluster size.
    auto sizeOf = [&](std::uint32_t i) { return static_cast<std::size_t>(700 + (i * 2654435761u) % (3 * cb)); };

    // Names run from file000.bin, using three decimal digits of i.
    auto addRootFiles = [&] {
        for (std::uint32_t i = 0; i < s.rootFiles; ++i) {
            std::u16string name = u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) +
                                  std::u16string(1, static_cast<char16_t>(u'0' + i / 10 % 10)) +
                                  std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u".bin";
            // Every seventh file, or all of them with smallRootFiles, gets 100 to 499 bytes and so
            // stays resident; the rest get at least 700 bytes and are non-resident. For example, i
            // = 7 gives 107 bytes.
            addFile(5, name, s.smallRootFiles || i % 7 == 0 ? 100 + i % 400 : sizeOf(number));
        }
    };
    // This order decides whether the root files or the folders get the lower record numbers.
    if (s.rootFilesFirst)
        addRootFiles();
    for (std::uint32_t f = 0; f < s.folders; ++f) {
        // The folder's number is taken before its children's, so each folder record comes directly
        // before its files.
        const std::uint32_t dir = number++;
        folderRecords.push_back(dir);
        const std::u16string name = u"Album " + std::u16string(1, static_cast<char16_t>(u'A' + f));
        names[dir] = name;
        std::vector<std::pair<std::uint32_t, std::u16string>> kids;
        for (std::uint32_t c = 0; c < s.children; ++c) {
            std::u16string kid = u"pic" + std::u16string(1, static_cast<char16_t>(u'a' + c % 26)) +
                                 std::u16string(1, static_cast<char16_t>(u'a' + c / 26)) + u".jpg";
            kids.push_back({addFile(dir, kid, sizeOf(number)), kid});
        }
        // The folder's INDX block takes clusters after all of its children's data.
        const std::uint64_t c = take(4096);
        v.writeClusters(c, indxBlock(dir, kids));
        indxLbas.push_back(v.clusterLba(c));
        const std::uint64_t clusters = (4096 + cb - 1) / cb;
        v.setRecord(dir, RecordBuilder(dir, 3).standardInfo(t, t).fileName(5, name, 1)
                             .indexAllocation(runList({{clusters, static_cast<std::int64_t>(c)}})).build());
    }
    if (!s.rootFilesFirst)
        addRootFiles();
    lastRecord = number - 1;
    // Zeroing the first sector of the partition leaves a volume whose boot sector is lost, unless
    // the spec keeps it.
    if (!s.keepBootSector)
        v.zeroSectors(s.partStartLba, 1);
}

// The process id in the temp file name keeps test processes that run at the same time from writing
// to the same file.
std::string FoundTestVolume::write(const std::string& name) const {
    auto path = std::filesystem::temp_directory_path() / ("ntfs_found_" + std::to_string(::getpid()) + "_" + name);
    return builder.writeTo(path.string());
}

// Copies the image from the partition start on to startLba*512 of a new file. The sectors before
// it are never written, and the file is extended to the partition's end.
std::string FoundTestVolume::writeAt(const std::string& name, std::uint64_t startLba) const {
    auto path = std::filesystem::temp_directory_path() / ("ntfs_found_" + std::to_string(::getpid()) + "_" + name);
    const Bytes& bytes = builder.written();
    const std::uint64_t from = spec.partStartLba * 512;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.seekp(static_cast<std::streamoff>(startLba * 512));
        out.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(bytes.size() - from));
    }
    std::filesystem::resize_file(path, (startLba + spec.totalSectors) * 512);  // the rest sparse
    return path.string();
}

// Each summary is released with FreeFoundFileRecInfo, so the infos are owned here.
FoundTestVolume::Summaries::~Summaries() {
    for (CFoundFileRecInfo& i : infos)
        FreeFoundFileRecInfo(i);
}

// Reads each 1024-byte record from 0 to lastRecord at its image LBA and keeps only those
// SummariseFoundRecord accepts. Each ref's LBA is moved by `shift`, to match an image written with
// writeAt.
void FoundTestVolume::summarise(Summaries& out, std::uint64_t shift) const {
    const Bytes& image = builder.written();
    out.infos.reserve(lastRecord + 1);
    for (std::uint32_t n = 0; n <= lastRecord; ++n) {
        const std::uint64_t lba = builder.recordLba(n);
        CFoundFileRecInfo info;
        if (!SummariseFoundRecord(asBytes(image.data() + lba * 512, 1024), info))
            continue;
        out.infos.push_back(info);
        out.refs.push_back({lba + shift, nullptr});
    }
    // The info pointers are set only after every push_back, so no later growth of infos can move
    // what they point to.
    for (std::size_t i = 0; i < out.infos.size(); ++i)
        out.refs[i].info = &out.infos[i];
}

// indxLbas and folderRecords are filled together, once per folder, so index i pairs a block with
// its folder.
std::vector<FoundIndxRef> FoundTestVolume::indxRefs() const {
    std::vector<FoundIndxRef> out;
    for (std::size_t i = 0; i < indxLbas.size(); ++i)
        out.push_back({indxLbas[i], folderRecords[i]});
    return out;
}

}  // namespace ntfs_test
