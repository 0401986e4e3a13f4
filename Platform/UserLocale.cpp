#include "Platform/UserLocale.h"

#include <cstdlib>

namespace platform {

std::string userMessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

}  // namespace platform
