// Opening a web page in the user's browser. Addresses come from the
// configuration package or from the network, so only http and https
// addresses are handed on: a package or an update answer can never make
// the program open a local file or run anything.
#pragma once

#include <string>

// False (nothing opened) for an address that is empty, not http or https,
// or that the desktop refused.
bool OpenUrl(const std::string& address);
// Whether OpenUrl would hand the address on: a control whose address fails
// this opens nothing and is not offered.
bool IsUrlToOpen(const std::string& address);

// The consult link of a "QQ" value: an http or https value is the link as it
// stands; an all-digit messenger number becomes the messenger's chat link
// (a link this program builds, the only one with the messenger's scheme);
// anything else gives none (empty).
std::string ConsultLink(const std::string& qq);
// Opens ConsultLink(qq); false when there is none or the desktop refused.
bool OpenConsultLink(const std::string& qq);

// A help page below the web address: the address, exactly one "/" and the
// page. Empty when the address is empty or not http or https, so that no
// bare page name is ever handed on.
std::string HelpPageUrl(const std::string& web, const std::string& page);
