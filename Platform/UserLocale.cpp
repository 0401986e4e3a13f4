/*
 * Reads the messages locale from the environment, skipping unset or empty variables, and maps it
 * to CN or EN by a zh prefix.
 */
#include "Platform/UserLocale.h"

#include <cstdlib>

namespace platform {

std::string userMessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

std::string languageOfLocale(std::string_view locale) { return locale.starts_with("zh") ? "CN" : "EN"; }

}  // namespace platform
