// Members of the application object that the engine reads or writes: the
// machine identity, the channel code, the report opt-in, the start-up id,
// the deleted-name mark, the system version text and the program-ending flag.
// Each access is safe from any thread.
#pragma once

#include <atomic>
#include <string>

namespace app_state {

std::string machineId();
void setMachineId(const std::string& id);

std::string channelCode();
void setChannelCode(const std::string& code);

std::string startUpIdText();
void setStartUpIdText(const std::string& text);

// "%u.%u.%u": major, minor, and 32 or 64 for the width of the system.
std::string systemVersionText();
void setSystemVersionText(const std::string& text);

// The mark put in front of deleted names ("!" until Base.dat says otherwise).
char16_t deletedNameMark();
void setDeletedNameMark(char16_t mark);

bool joinImproveFlag();
void setJoinImproveFlag(bool on);

// Set when the program is closing: a running scan then asks nothing more.
bool programEnding();
void setProgramEnding(bool on);

}  // namespace app_state
