// Opening a web page in the user's browser. Addresses come from the
// configuration package or from the network, so only http and https
// addresses are handed on: a package or an update answer can never make
// the program open a local file or run anything.
#pragma once

#include <string>

// False (nothing opened) for an address that is empty, not http or https,
// or that the desktop refused.
bool OpenUrl(const std::string& address);
