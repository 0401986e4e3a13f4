// The user's interface language as the environment names it.
#pragma once

#include <string>

namespace platform {

// The locale that messages are shown in: LC_ALL, else LC_MESSAGES, else
// LANG, as set ("zh_CN.UTF-8", "C"); empty when none is set.
std::string userMessagesLocale();

}  // namespace platform
