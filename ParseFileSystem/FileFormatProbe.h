// What a parser may ask of a file's own format where the place its bytes
// begin is in doubt: whether a sector opens a file of a type, and whether
// bytes read from a place pass the type's check. The formats are known a
// layer up (the scan's signatures and content checks); that layer
// implements this and SetUpEngine installs it. Without one no type has a
// check, and a parser weighs no place by its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Base/Bytes.h"
#include "Base/FileNode.h"

// A file's bytes as a parser reads them from the place it weighs.
class FileBytes {
public:
    virtual ~FileBytes() = default;
    // At most `want` bytes from `offset` on, valid until the next call:
    // fewer only at the file's end (none past it); nothing when they could
    // not be read, or the reader's bound is spent (the check then cannot
    // decide).
    virtual std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) = 0;
    // The file's size in bytes (a ZIP is read from its end).
    virtual std::uint64_t Size() const = 0;
};

class FileFormatProbe {
public:
    virtual ~FileFormatProbe() = default;
    // Whether files of the type (a FileTypeId) have a check of their own
    // format, and so a signature that opens them.
    virtual bool HasContentCheck(int typeId) = 0;
    // Whether the sector, as a file's first, opens a file of the type's
    // format.
    virtual bool OpensFileOfType(int typeId, ByteView sector) = 0;
    // The type's check over the bytes, read from a place on a volume of
    // `clusterBytes` clusters: Sound, Damaged, or Undecided where it cannot
    // tell (a variant it does not read, bytes it could not get, or more
    // padding after the format's end than the file's last cluster holds).
    virtual ContentCheck CheckContent(int typeId, FileBytes& bytes, std::uint64_t clusterBytes) = 0;
};

// The probe in force; null until one is installed.
FileFormatProbe* fileFormatProbe();
void setFileFormatProbe(FileFormatProbe* probe);
