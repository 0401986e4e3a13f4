/*
 * Writes NTFS on-disk structures byte by byte for tests, with every multi-byte field going through
 * putLe. RecordBuilder collects attribute byte strings through chained calls, each padded by raw.
 * build then lays them after a FILE header, closes them with the 0xFFFFFFFF marker and may apply
 * the update sequence. VolumeBuilder owns a growing image whose constructor writes the boot sector
 * at the partition start. Records and clusters are placed by mapping them to 512-byte sectors
 * through the $MFT extents.
 */
#include "NtfsBuilder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/TimeConv.h"

namespace ntfs_test {

// Writes the low `bytes` bytes of v, least significant first, and drops higher bits: putLe(p,
// 0x1234, 1) stores only 0x34.
void putLe(std::uint8_t* p, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, 512> makeBootSector(const BootParams& p) {
    std::array<std::uint8_t, 512> s{};
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    // Bytes per sector at 0x0B, sectors per cluster at 0x0D, total sectors at 0x28 and the $MFT
    // and $MFTMirr clusters at 0x30 and 0x38 come from the parameters; the 0x55AA signature ends
    // the sector.
    putLe(&s[0x0B], p.bytesPerSector, 2);
    s[0x0D] = p.sectorsPerCluster;
    s[0x15] = 0xF8;
    putLe(&s[0x18], 63, 2);
    putLe(&s[0x1A], 255, 2);
    putLe(&s[0x28], p.totalSectors, 8);
    putLe(&s[0x30], p.mftCluster, 8);
    putLe(&s[0x38], p.mftMirrCluster, 8);
    s[0x40] = 0xF6;
    s[0x44] = 0x01;
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
    return s;
}

std::uint64_t fileTime(int year, int month, int day, int hour, int minute, int second) {
    // Converts through Unix seconds, so the result has whole-second precision.
    return platform::fileTimeFromUnix(platform::unixFromUtc({year, month, day, hour, minute, second}));
}

RecordBuilder::RecordBuilder(std::uint32_t number, std::uint16_t flags) : number_(number), flags_(flags) {}

RecordBuilder& RecordBuilder::raw(std::uint32_t type, const Bytes& attr) {
    // Pads to a multiple of 8, then overwrites the type at 0 and the padded length at 4: 0x1D
    // bytes become 0x20, with 0x20 stored as the length.
    Bytes a = attr;
    a.resize((a.size() + 7) / 8 * 8);
    putLe(a.data(), type, 4);
    putLe(a.data() + 4, a.size(), 4);
    attrs_.push_back(a);
    return *this;
}

RecordBuilder& RecordBuilder::resident(std::uint32_t type, const Bytes& value) {
    // The header is 0x18 bytes with the value length at 0x10 and the value offset 0x18 at 0x14.
    // The non-resident byte and name length stay 0, so the attribute is resident and unnamed.
    Bytes a(0x18 + value.size());
    putLe(&a[0x10], value.size(), 4);
    putLe(&a[0x14], 0x18, 2);
    std::copy(value.begin(), value.end(), a.begin() + 0x18);
    return raw(type, a);
}

RecordBuilder& RecordBuilder::standardInfo(std::uint64_t ctime, std::uint64_t mtime) {
    Bytes v(0x48);
    putLe(&v[0], ctime, 8);
    putLe(&v[8], mtime, 8);
    // mtime fills all three time fields after ctime, so they agree.
    putLe(&v[16], mtime, 8);
    putLe(&v[24], mtime, 8);
    return resident(0x10, v);
}

RecordBuilder& RecordBuilder::fileName(std::uint64_t parent, const std::u16string& name, std::uint8_t nameSpace,
                                      std::uint64_t dataSize) {
    Bytes v(0x42 + 2 * name.size());
    putLe(&v[0], parent, 8);
    // The allocated size is the data size rounded up to 4096: 9000 gives 12288.
    putLe(&v[0x28], (dataSize + 4095) / 4096 * 4096, 8);
    putLe(&v[0x30], dataSize, 8);
    v[0x40] = static_cast<std::uint8_t>(name.size());
    v[0x41] = nameSpace;
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe(&v[0x42 + 2 * i], name[i], 2);
    return resident(0x30, v);
}

RecordBuilder& RecordBuilder::residentData(const Bytes& value) { return resident(0x80, value); }

RecordBuilder& RecordBuilder::namedData(const std::u16string& name, const Bytes& value) {
    // The name sits at 0x18 and the value starts at the next 8-byte boundary: a 3-unit name ends
    // at 0x1E, so the value goes at 0x20.
    const std::size_t valueAt = (0x18 + 2 * name.size() + 7) / 8 * 8;
    Bytes a(valueAt + value.size());
    a[0x09] = static_cast<std::uint8_t>(name.size());
    putLe(&a[0x0A], 0x18, 2);
    putLe(&a[0x10], value.size(), 4);
    putLe(&a[0x14], valueAt, 2);
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe(&a[0x18 + 2 * i], name[i], 2);
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueAt));
    return raw(0x80, a);
}

RecordBuilder& RecordBuilder::residentDataHeader(std::uint32_t length, std::uint16_t offset) {
    // Only the header is built, so `length` and `offset` may point past the 0x18 bytes that are
    // present.
    Bytes a(0x18);
    putLe(&a[0x10], length, 4);
    putLe(&a[0x14], offset, 2);
    return raw(0x80, a);
}

RecordBuilder& RecordBuilder::volumeName(const std::u16string& label) {
    // Raw UTF-16LE with no terminator.
    Bytes v(2 * label.size());
    for (std::size_t i = 0; i < label.size(); ++i)
        putLe(&v[2 * i], label[i], 2);
    return resident(0x60, v);
}

namespace {

// The clusters mapping pairs cover, up to their end byte.
std::uint64_t pairClusters(const Bytes& pairs) {
    // Each pair starts with a header byte: the low nibble counts length bytes and the high nibble
    // counts offset bytes. Only lengths are summed, and a zero header or the buffer's end stops
    // the walk. {0x31, 0x03, 0xC8, 0, 0, 0} sums 3.
    std::uint64_t clusters = 0;
    for (std::size_t at = 0; at < pairs.size() && pairs[at] != 0;) {
        const unsigned lengthBytes = pairs[at] & 0x0F, offsetBytes = pairs[at] >> 4;
        std::uint64_t length = 0;
        for (unsigned i = 0; i < lengthBytes && at + 1 + i < pairs.size(); ++i)
            length |= std::uint64_t{pairs[at + 1 + i]} << (8 * i);
        clusters += length;
        at += 1 + lengthBytes + offsetBytes;
    }
    return clusters;
}

Bytes nonResident(const Bytes& pairs, std::uint64_t dataSize, std::uint64_t allocSize, std::uint64_t firstVcn) {
    // Sets the non-resident flag at 8, the VCN range, the pairs' offset 0x40 and the allocated
    // size. The data size is written at both 0x30 and 0x38; 0x38 is the initialized size that
    // dataPiece may replace.
    Bytes a(0x40 + pairs.size());
    a[8] = 1;
    putLe(&a[0x10], firstVcn, 8);
    putLe(&a[0x18], firstVcn + pairClusters(pairs) - 1, 8);  // the last VCN the pairs cover
    putLe(&a[0x20], 0x40, 2);
    putLe(&a[0x28], allocSize, 8);
    putLe(&a[0x30], dataSize, 8);
    putLe(&a[0x38], dataSize, 8);
    std::copy(pairs.begin(), pairs.end(), a.begin() + 0x40);
    return a;
}

}  // namespace

RecordBuilder& RecordBuilder::nonResidentData(const Bytes& pairs, std::uint64_t dataSize, std::uint64_t allocSize,
                                              std::uint64_t firstVcn) {
    return raw(0x80, nonResident(pairs, dataSize, allocSize, firstVcn));
}

RecordBuilder& RecordBuilder::dataPiece(const Bytes& pairs, std::uint64_t firstVcn, std::uint64_t lastVcn,
                                        std::uint64_t dataSize, std::uint64_t allocSize, std::uint16_t flags,
                                        std::uint8_t unit, std::optional<std::uint64_t> initializedSize) {
    // Overwrites nonResident's last VCN, flags and compression unit, so a piece can claim a VCN
    // range its pairs do not cover.
    Bytes a = nonResident(pairs, dataSize, allocSize, firstVcn);
    putLe(&a[0x18], lastVcn, 8);
    putLe(&a[0x0C], flags, 2);
    a[0x22] = unit;
    if (initializedSize)
        putLe(&a[0x38], *initializedSize, 8);
    return raw(0x80, a);
}

Bytes RecordBuilder::attributeListValue(const std::vector<ListEntry>& entries) {
    Bytes v;
    for (const ListEntry& e : entries) {
        // Every entry takes 0x20 bytes whatever its stored length says. The record reference
        // carries sequence number 1 in its top 16 bits, the same number build writes.
        Bytes entry(0x20);
        putLe(&entry[0x00], e.type, 4);
        putLe(&entry[0x04], e.length, 2);
        entry[0x07] = 0x1A;
        putLe(&entry[0x08], e.startVcn, 8);
        putLe(&entry[0x10], e.record | (std::uint64_t{1} << 48), 8);
        v.insert(v.end(), entry.begin(), entry.end());
    }
    return v;
}

RecordBuilder& RecordBuilder::attributeList(const std::vector<ListEntry>& entries) {
    return resident(0x20, attributeListValue(entries));
}

RecordBuilder& RecordBuilder::nonResidentAttributeList(const Bytes& pairs, std::uint64_t size) {
    // The allocated size is the byte size rounded up to 4096.
    return raw(0x20, nonResident(pairs, size, (size + 4095) / 4096 * 4096, 0));
}

RecordBuilder& RecordBuilder::shortHeader() {
    shortHeader_ = true;
    return *this;
}

RecordBuilder& RecordBuilder::extensionOf(std::uint64_t number) {
    baseRef_ = number | (std::uint64_t{1} << 48);
    return *this;
}

RecordBuilder& RecordBuilder::indexAllocation(const Bytes& pairs) {
    // One 4096-byte index block, as both the data and the allocated size.
    return raw(0xA0, nonResident(pairs, 4096, 4096, 0));
}

std::array<std::uint8_t, 1024> RecordBuilder::build(bool protect) const {
    std::array<std::uint8_t, 1024> r{};
    // With shortHeader_ the array sits at 0x2A and attributes at 0x30. Otherwise it sits at 0x30
    // and attributes at 0x38, leaving room for the record number at 0x2C.
    const std::size_t usa = shortHeader_ ? 0x2A : 0x30;
    const std::size_t first = shortHeader_ ? 0x30 : 0x38;
    std::memcpy(r.data(), "FILE", 4);
    putLe(&r[0x04], usa, 2);   // update sequence array offset
    putLe(&r[0x06], 3, 2);     // and count
    putLe(&r[0x10], 1, 2);     // sequence number
    putLe(&r[0x12], 1, 2);     // link count
    putLe(&r[0x14], first, 2);
    putLe(&r[0x16], flags_, 2);
    putLe(&r[0x1C], 1024, 4);
    putLe(&r[0x20], baseRef_, 8);
    if (!shortHeader_)
        putLe(&r[0x2C], number_, 4);
    std::size_t off = first;
    for (const Bytes& a : attrs_) {
        // An attribute that would leave no room for the 8-byte end marker is dropped, along with
        // every later one, so an overfull record still ends properly.
        if (off + a.size() > 1024 - 8)
            break;
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(off));
        off += a.size();
    }
    putLe(&r[off], 0xFFFFFFFF, 4);
    // The used size includes the end marker padded to 8 bytes.
    putLe(&r[0x18], off + 8, 4);
    if (protect) {
        // Saves each 512-byte sector's last two bytes into the array after the sequence number 7,
        // then writes 7 over both tails. With protect false the tails keep their data, as after
        // fixup.
        putLe(&r[usa], 0x0007, 2);
        r[usa + 2] = r[0x1FE];
        r[usa + 3] = r[0x1FF];
        r[usa + 4] = r[0x3FE];
        r[usa + 5] = r[0x3FF];
        putLe(&r[0x1FE], 0x0007, 2);
        putLe(&r[0x3FE], 0x0007, 2);
    }
    return r;
}

// Each run is a header byte (offset width × 16 + length width), then the length and the signed LCN
// delta in the fewest bytes. {3, 200} gives 0x21 03 C8 00, since 200 needs two signed bytes. A
// zero delta with sparseAsZeroOffset gets no offset bytes, marking a sparse run.
Bytes runList(std::initializer_list<std::pair<std::uint64_t, std::int64_t>> runs, bool sparseAsZeroOffset) {
    Bytes out;
    auto width = [](std::uint64_t v, bool isSigned) {
        unsigned n = 1;
        while (n < 8) {
            std::int64_t s = static_cast<std::int64_t>(v);
            // Lengths also keep the top bit clear, so 128 clusters takes two bytes. Widths stop at
            // 8.
            if (isSigned ? (s >= -(std::int64_t{1} << (8 * n - 1)) && s < (std::int64_t{1} << (8 * n - 1)))
                         : (v < (std::uint64_t{1} << (8 * n - 1))))
                break;
            ++n;
        }
        return n;
    };
    for (auto [clusters, delta] : runs) {
        unsigned lb = width(clusters, false);
        unsigned ob = (delta == 0 && sparseAsZeroOffset) ? 0 : width(static_cast<std::uint64_t>(delta), true);
        out.push_back(static_cast<std::uint8_t>(ob * 16 + lb));
        for (unsigned i = 0; i < lb; ++i)
            out.push_back(static_cast<std::uint8_t>(clusters >> (8 * i)));
        for (unsigned i = 0; i < ob; ++i)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(0);
    return out;
}

VolumeBuilder::VolumeBuilder(BootParams params, std::uint64_t partStartLba, std::vector<Extent> mftExtents)
    : params_(params), partStart_(partStartLba), mft_(std::move(mftExtents)) {
    // The boot sector's $MFT cluster follows the first extent, so it agrees with where records are
    // laid.
    if (!mft_.empty())
        params_.mftCluster = mft_.front().first;
    auto boot = makeBootSector(params_);
    // partStartLba counts 512-byte sectors, whatever the volume's sector size.
    put(partStart_ * 512, boot.data(), boot.size());
}

std::uint64_t VolumeBuilder::clusterLba(std::uint64_t cluster) const {
    // 4096-byte sectors with 8 per cluster give 64 LBAs per cluster.
    return partStart_ + cluster * sectorsPerCluster512();
}

std::uint32_t VolumeBuilder::recordCapacity() const {
    std::uint64_t clusters = 0;
    for (auto [first, count] : mft_)
        clusters += count;
    // One extent of 16 clusters of 4096 bytes holds 64 records.
    return static_cast<std::uint32_t>(clusters * clusterBytes() / 1024);
}

std::uint64_t VolumeBuilder::recordLba(std::uint32_t number) const {
    // Each record takes two 512-byte sectors. The extents are walked in order, and each one's
    // sectors are subtracted until the record falls inside. A number beyond every extent returns
    // 0.
    std::uint64_t sector = std::uint64_t{number} * 2;
    for (auto [first, count] : mft_) {
        std::uint64_t sectors = count * sectorsPerCluster512();
        if (sector < sectors)
            return clusterLba(first) + sector;
        sector -= sectors;
    }
    return 0;
}

Bytes VolumeBuilder::mftRunList() const {
    Bytes out;
    std::int64_t previous = 0;
    std::vector<std::pair<std::uint64_t, std::int64_t>> runs;
    for (auto [first, count] : mft_) {
        // Deltas are taken from the previous extent's first cluster, starting at 0.
        runs.push_back({count, static_cast<std::int64_t>(first) - previous});
        previous = static_cast<std::int64_t>(first);
    }
    for (auto [count, delta] : runs) {
        // Each run is encoded alone with zero deltas kept explicit. Its end byte is cut so that a
        // single end byte closes the list.
        Bytes one = runList({{count, delta}}, false);
        out.insert(out.end(), one.begin(), one.end() - 1);
    }
    out.push_back(0);
    return out;
}

void VolumeBuilder::ensure(std::uint64_t byteEnd) {
    // Only grows; later writes never shrink the image.
    if (bytes_.size() < byteEnd)
        bytes_.resize(byteEnd);
}

void VolumeBuilder::put(std::uint64_t at, const std::uint8_t* data, std::size_t n) {
    ensure(at + n);
    std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

void VolumeBuilder::setRecord(std::uint32_t number, const std::array<std::uint8_t, 1024>& record) {
    put(recordLba(number) * 512, record.data(), record.size());
    // Records 0 to 3 are also copied into the mirror cluster at 1024 bytes each. setMftRecord
    // skips this step.
    if (number < 4)
        put(clusterLba(params_.mftMirrCluster) * 512 + std::uint64_t{number} * 1024, record.data(), record.size());
}

void VolumeBuilder::setMftRecord(std::uint32_t number, const std::array<std::uint8_t, 1024>& record) {
    put(recordLba(number) * 512, record.data(), record.size());
}

void VolumeBuilder::zeroRecord(std::uint32_t number) { setMftRecord(number, {}); }

void VolumeBuilder::writeClusters(std::uint64_t cluster, const Bytes& data) {
    put(clusterLba(cluster) * 512, data.data(), data.size());
}

void VolumeBuilder::zeroSectors(std::uint64_t lba, std::uint64_t count) {
    Bytes zeros(count * 512, 0);
    put(lba * 512, zeros.data(), zeros.size());
}

Bytes VolumeBuilder::image() const {
    Bytes out = bytes_;
    // The volume's end is its total sectors, converted to 512-byte units, past the partition
    // start. Bytes written beyond that end are kept.
    std::uint64_t volumeEnd = (partStart_ + params_.totalSectors * (params_.bytesPerSector / 512)) * 512;
    if (out.size() < volumeEnd)
        out.resize(volumeEnd);
    return out;
}

std::string VolumeBuilder::writeTo(const std::string& path) const {
    {
        // The inner scope closes the stream before resize_file, so the written bytes are flushed
        // first.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    std::uint64_t volumeEnd = (partStart_ + params_.totalSectors * (params_.bytesPerSector / 512)) * 512;
    if (volumeEnd > bytes_.size())
        std::filesystem::resize_file(path, volumeEnd);  // sparse: the rest reads as zeros
    return path;
}

}  // namespace ntfs_test
