/*
 * Hashes the buffer with OpenSSL's one-shot EVP_Digest and writes the 16-byte MD5 result as 32
 * upper-case hex digits.
 */
#include "Base/Md5.h"

#include <openssl/evp.h>

bool Md5OfBuffer(std::span<const std::byte> data, std::string& text) {
    text.clear();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    text.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0x3A adds "3A".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return true;
}
