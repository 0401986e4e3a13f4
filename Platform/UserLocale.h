// The user's interface language as the environment names it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The locale that messages are shown in: LC_ALL, else LC_MESSAGES, else
// LANG, as set ("zh_CN.UTF-8", "C"); empty when none is set.
std::string userMessagesLocale();

// The interface language a locale name asks for: "CN" for Chinese ("zh",
// "zh_CN.UTF-8", "zh_TW"), "EN" for every other name, the empty one included.
std::string languageOfLocale(std::string_view locale);

}  // namespace platform
