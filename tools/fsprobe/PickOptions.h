// The scan settings that list, model and recover share: the recovery mode,
// a folder as the scan place and Base.dat values. With a mode or a place
// the parsed volume is picked as the program picks it after a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/PartInfo.h"

namespace fsprobe {

struct PickOptions {
    std::optional<std::uint32_t> mode;  // --mode N
    std::optional<std::string> place;   // --place PATH
    std::vector<std::pair<std::string, std::string>> base;  // --base KEY=V

    bool picks() const { return mode || place; }
};

// Takes --mode, --place and --base out of `args`; the rest stays there.
// False with `error` set when one of them lacks its value.
bool takePickOptions(std::vector<std::string>& args, PickOptions& pick, std::string& error);

// Sets the Base.dat values and stores the scan record of the volume at
// `startLba` of `image` as the current one, before the parse reads the
// recycle bin's companions through it: a folder record for a place (an
// existing absolute path is placed on its mount, anything else is a path
// from the volume's root), else the image.
void storeScanRecord(const std::string& image, std::uint64_t startLba, const PickOptions& pick);

// The records the program shows for the parsed volume: the volume itself,
// or with a mode or a place what the post-scan picking makes of it.
std::vector<CPartInfo> pickedRecords(CPartInfo& part, const PickOptions& pick);

}  // namespace fsprobe
