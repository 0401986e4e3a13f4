#include "tools/fsprobe/Volumes.h"

namespace fsprobe {
namespace {

// Each parser adds its line here.
constexpr VolumeKind kVolumeKinds[] = {
    {"none", [](std::span<const std::uint8_t, 512>) { return false; }, nullptr, nullptr},
};

}  // namespace

std::span<const VolumeKind> volumeKinds() { return kVolumeKinds; }

}  // namespace fsprobe
