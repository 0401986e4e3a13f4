// The program's one version text and build number, as the windows show them
// and the reports and the update check send them.
#pragma once

#include <cstdint>

inline constexpr const char* kProgramVersion = PROGRAM_VERSION;
inline constexpr std::uint32_t kProgramBuild = PROGRAM_BUILD;
