// MD5 digest of a buffer as text: the configuration package test compares
// it with the digest the build recorded.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// The RFC 1321 digest as 32 upper-case hexadecimal digits. False (text
// empty) only when the crypto library refuses the digest, for example on a
// system that forbids MD5. Safe from any thread.
bool Md5OfBuffer(std::span<const std::byte> data, std::string& text);
