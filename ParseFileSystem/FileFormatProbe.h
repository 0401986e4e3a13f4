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

// What a found file's first sector holds now, read for its signature: its
// own type's (its start was not written over), another format's (a newer
// file's start was written there), none (text, or another file's middle:
// nothing to tell either way), or not read.
enum class StartShows : std::uint8_t { Unknown, OwnType, OtherType, NoSignature };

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
    // What the sector, as the first of a file of the type, holds now: the
    // signature of the type's own format (or of a format files of the type
    // are kept in), another format's, or none. Any type, checked or not.
    virtual StartShows ShowsAtStart(int typeId, ByteView sector) = 0;
    // The type's check over the bytes, read from a place on a volume of
    // `clusterBytes` clusters: Sound, Damaged, or Undecided where it cannot
    // tell (a variant it does not read, bytes it could not get, or more
    // padding after the format's end than the file's last cluster holds).
    virtual ContentCheck CheckContent(int typeId, FileBytes& bytes, std::uint64_t clusterBytes) = 0;
};

// The probe in force; null until one is installed.
FileFormatProbe* fileFormatProbe();
void setFileFormatProbe(FileFormatProbe* probe);
