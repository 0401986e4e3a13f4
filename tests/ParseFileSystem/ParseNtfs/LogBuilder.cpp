/*
 * Encodes $LogFile test data into byte buffers. Payload helpers build the redo and undo bytes,
 * encodeLogRecord wraps them in a log record, and buildLogPage lays records out in an RCRD page
 * with sector fixups. buildLog then puts the pages after two restart pages.
 */
#include "LogBuilder.h"

#include <cstring>

namespace ntfs_test {
namespace {

// Rounds up to a multiple of 8, so 13 becomes 16.
std::size_t pad8(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// The client header starts at 48, and redo data at 88 (48 + 40). Offsets are stored relative to
// the client header, but lengths are stored unpadded. A 13-byte redo with no undo: redo padded to
// 16, client length 56, record 104 bytes, undo offset 56.
Bytes encodeLogRecord(const LogRec& r) {
    const std::size_t redo = pad8(r.redo.size());
    const std::size_t undo = pad8(r.undo.size());
    const std::size_t client = 40 + redo + undo;
    Bytes b(48 + client, 0);
    putLe(&b[0x00], r.lsn, 8);
    putLe(&b[0x08], r.prevLsn, 8);
    putLe(&b[0x18], client, 4);
    putLe(&b[0x30], r.redoOp, 2);
    putLe(&b[0x32], r.undoOp, 2);
    putLe(&b[0x34], 40, 2);
    putLe(&b[0x36], r.redo.size(), 2);
    putLe(&b[0x38], 40 + redo, 2);
    putLe(&b[0x3A], r.undo.size(), 2);
    putLe(&b[0x40], r.recordOffset, 2);
    putLe(&b[0x42], r.attrOffset, 2);
    putLe(&b[0x44], r.clusterBlock, 2);
    putLe(&b[0x48], r.vcn, 8);
    putLe(&b[0x50], r.lcn, 8);
    std::copy(r.redo.begin(), r.redo.end(), b.begin() + 88);
    std::copy(r.undo.begin(), r.undo.end(), b.begin() + 88 + static_cast<std::ptrdiff_t>(redo));
    return b;
}

Bytes indexEntry(std::uint32_t record, std::uint32_t parent, const std::u16string& name, std::uint64_t size,
                 std::uint64_t ctime, std::uint64_t mtime, bool folder, std::uint8_t nameSpace) {
    // The entry is a 16-byte head, then a $FILE_NAME key. The child has sequence 1, the parent
    // sequence 5. "a.txt" gives a key of 76 bytes and an entry of 96.
    Bytes b(pad8(82 + 2 * name.size()), 0);
    putLe(&b[0], record, 4);
    putLe(&b[6], 1, 2);  // sequence
    putLe(&b[8], b.size(), 2);
    putLe(&b[10], 66 + 2 * name.size(), 2);
    putLe(&b[16], parent, 4);
    putLe(&b[22], 5, 2);
    putLe(&b[24], ctime, 8);
    putLe(&b[32], mtime, 8);
    putLe(&b[40], mtime, 8);
    putLe(&b[48], mtime, 8);
    // The allocated size is rounded up to 4096, so 5000 bytes show 8192 allocated. The flags are
    // 0x10000000 for a folder and 0x20 for a file.
    putLe(&b[56], (size + 4095) / 4096 * 4096, 8);
    putLe(&b[64], size, 8);
    putLe(&b[72], folder ? 0x10000000 : 0x20, 4);
    b[80] = static_cast<std::uint8_t>(name.size());
    b[81] = nameSpace;
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe(&b[82 + 2 * i], name[i], 2);
    return b;
}

Bytes bitRange(std::uint32_t offset, std::uint32_t count) {
    Bytes b(8, 0);
    putLe(&b[0], offset, 4);
    putLe(&b[4], count, 4);
    return b;
}

Bytes attrSizes(std::uint64_t size) {
    Bytes b(24, 0);
    putLe(&b[0], (size + 4095) / 4096 * 4096, 8);
    putLe(&b[8], size, 8);
    putLe(&b[16], size, 8);
    return b;
}

Bytes usnRecord(std::uint32_t record, std::uint32_t parent, std::uint64_t usn, std::uint32_t reason,
                const std::u16string& name, std::uint16_t recordSeq) {
    // Stores the padded length first, then major version 2, the file and parent references with
    // their sequence numbers, the USN, the reason, and the name's length in bytes with its offset
    // 60.
    Bytes b(pad8(60 + 2 * name.size()), 0);
    putLe(&b[0], b.size(), 4);
    putLe(&b[4], 2, 2);
    putLe(&b[8], record, 4);
    putLe(&b[14], recordSeq, 2);
    putLe(&b[16], parent, 4);
    putLe(&b[22], 1, 2);
    putLe(&b[24], usn, 8);
    putLe(&b[40], reason, 4);
    putLe(&b[56], 2 * name.size(), 2);
    putLe(&b[58], 60, 2);
    for (std::size_t i = 0; i < name.size(); ++i)
        putLe(&b[60 + 2 * i], name[i], 2);
    return b;
}

// Records are laid from byte 64 on; the tail is cut off where the page ends.
Bytes buildLogPage(const LogPage& page) {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "RCRD", 4);
    putLe(&b[0x04], 0x28, 2);
    putLe(&b[0x06], 9, 2);
    putLe(&b[0x08], page.lastLsn, 8);
    putLe(&b[0x18], page.nextOffset, 2);
    putLe(&b[0x20], page.lastEndLsn, 8);
    std::size_t at = 64;
    for (const Bytes& r : page.records) {
        std::copy(r.begin(), r.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        at += r.size();
    }
    std::copy(page.tail.begin(), page.tail.begin() + static_cast<std::ptrdiff_t>(std::min(page.tail.size(), 4096 - at)),
              b.begin() + static_cast<std::ptrdiff_t>(at));
    // When protected, sequence number 7 replaces the last two bytes of each of the 8 sectors, and
    // the saved bytes go to 0x2A on. Unprotected pages keep their raw tails and an empty array.
    if (page.protect) {
        const std::uint16_t usn = 0x0007;
        putLe(&b[0x28], usn, 2);
        for (std::size_t s = 0; s < 8; ++s) {
            b[0x2A + 2 * s] = b[s * 512 + 510];
            b[0x2A + 2 * s + 1] = b[s * 512 + 511];
            putLe(&b[s * 512 + 510], usn, 2);
        }
    }
    return b;
}

Bytes restartPage() {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "RSTR", 4);
    return b;
}

// Two restart pages fill 8192 bytes before the given pages. Filler is added in whole 4096-byte
// pages, so one page with the default minimum gets a single 0xFF page, making 16384 bytes.
Bytes buildLog(const std::vector<Bytes>& pages, std::size_t minBytes) {
    Bytes log = restartPage();
    Bytes second = restartPage();
    log.insert(log.end(), second.begin(), second.end());
    for (const Bytes& p : pages)
        log.insert(log.end(), p.begin(), p.end());
    while (log.size() < minBytes)
        log.insert(log.end(), 4096, 0xFF);
    return log;
}

}  // namespace ntfs_test
