// What fsprobe says about an image it is given: an input it cannot use
// (missing, a folder, unreadable, empty, shorter than a sector) with the
// system's reason. (A volume that runs past the image's end is a loss its
// parse notes: NoteCutVolume, ParseFileSystem/FileSystems.h.)
#pragma once

#include <string>

#include "Base/PartInfo.h"

namespace fsprobe {

// True when the command takes an image as its first argument.
bool TakesImage(const std::string& command);

// Opens the file as the program opens a disk (OpenDisk) and says on stderr,
// naming the path, the system's reason when it cannot (missing, a folder,
// permission denied). True when it opens; `bytes` then gets its length.
bool CheckInputOpens(const std::string& path, std::uint64_t* bytes = nullptr);

// Opens the image as the program does (OpenDisk) and says on stderr, naming
// the path, why it cannot be used: the system's reason for a failed open, or
// that it is empty or shorter than one 512-byte sector. True when usable.
bool CheckImageInput(const std::string& image);

// True when the parse gave any entry below the volume's root.
bool HoldsEntries(const CPartInfo& part);

}  // namespace fsprobe
