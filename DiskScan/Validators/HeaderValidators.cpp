// One-read validators: CHM, BMP, DWG and binary EPS headers.
#include "DiskScan/Validators/HeaderValidators.h"

#include <algorithm>
#include <array>

namespace validators {

namespace {

// True when the listed bytes match the view from `at` on, in order, stopping at the first
// mismatch; an empty list gives true.
bool bytesAt(const ReadView& v, std::uint64_t at, std::initializer_list<std::uint8_t> bytes) {
    std::uint64_t i = 0;
    for (std::uint8_t b : bytes)
        if (v.at(at + i++) != b)
            return false;
    return true;
}

}  // namespace

// Settles a help file from its first 256 bytes; any answer other than Copied from the read is
// passed back unchanged.
Answer ValidateChmFile(Candidate& c, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(c, data, 0, 256, v);
    if (r != Answer::Copied)
        return r;
    // 7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC and ...FD11..., as stored. Some
    // compilers other than the original write the first GUID twice: their
    // files are help files all the same.
    if (!bytesAt(v, 24, {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC}) ||
        !(v.at(40) == 0x10 || v.at(40) == 0x11) ||
        !bytesAt(v, 41, {0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC}))
        return Answer::Invalid;
    // The 32-bit little-endian field at 104 becomes the whole size, with no check against the
    // bytes read.
    c.size = v.le32(104);
    return Answer::Found;
}

Answer ValidateBmpFile(Candidate& c, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(c, data, 0, 256, v);
    if (r != Answer::Copied)
        return r;
    // The 32-bit value at 14 must be 40 or 124, and the 16-bit fields at 6 and 8 must both be
    // zero, or the candidate is Invalid.
    const std::uint32_t dibHeader = v.le32(14);
    if (v.le16(6) != 0 || v.le16(8) != 0 || (dibHeader != 40 && dibHeader != 124))
        return Answer::Invalid;
    // The size is the 32-bit little-endian field at 2.
    c.size = v.le32(2);
    return Answer::Found;
}

std::uint64_t GetDwgSizeFromLocators(const ReadView& v) {
    static constexpr std::uint8_t kSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                   0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
    const std::uint64_t imageData = v.le32(13);
    const std::uint32_t locators = v.le32(21);
    // The image data offset at 13 must leave 16 bytes for the sentinel compare, and the locator
    // count at 21 must be 1 to 100; otherwise the size stays open (0).
    if (imageData == 0 || imageData > v.length - 16 || locators == 0 || locators > 100)
        return 0;
    for (std::size_t i = 0; i < 16; ++i)
        if (v.at(imageData + i) != kSentinel[i])
            return 0;
    std::uint64_t bestAddress = 0, size = 0;
    // Locators are 9 bytes each from 25, address at +1 and length at +5; the size is the end of
    // the highest-addressed one. For example, (0x100, 0x50) and (0x400, 0x20) give 0x420.
    for (std::uint32_t i = 0; i < locators; ++i) {
        const std::uint64_t at = 25 + 9ull * i;
        const std::uint32_t address = v.le32(at + 1);
        // The first locator always sets the result, even at address 0; a later equal address does
        // not replace it.
        if (i == 0 || address > bestAddress) {
            bestAddress = address;
            size = std::uint64_t{address} + v.le32(at + 5);
        }
    }
    return size;
}

Answer ValidateDwgFile(Candidate& c, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(c, data, 0, 65536, v);
    if (r != Answer::Copied)
        return r;
    // Cleared first, so a version outside the list leaves the size open while the answer is still
    // Found.
    c.size = 0;
    for (std::string_view version : {"AC1015", "AC1014", "AC1013", "AC1012"})
        if (v.equals(0, version) && v.at(6) == 0 && v.at(7) == 0)
            c.size = GetDwgSizeFromLocators(v);
    return Answer::Found;
}

Answer ValidateEpsFile(Candidate& c, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(c, data, 0, 512, v);
    if (r != Answer::Copied)
        return r;
    // At 28 the bytes must be FF FF followed by "%!", two zeros or "II"; anything else is Invalid.
    const bool postScriptFirst = bytesAt(v, 28, {0xFF, 0xFF, '%', '!'}) || bytesAt(v, 28, {0xFF, 0xFF, 0, 0});
    const bool tiffFirst = bytesAt(v, 28, {0xFF, 0xFF, 'I', 'I'});
    if (!postScriptFirst && !tiffFirst)
        return Answer::Invalid;
    // The sections may come in any order: the file ends where the last one ends.
    std::uint64_t end = 0;
    // There are three offset and length pairs at 4, 12 and 20, summed in 64 bits. For example,
    // sections ending at 1032 and at 1532 give 1532.
    for (std::uint64_t field : {4, 12, 20})
        end = std::max(end, std::uint64_t{v.le32(field)} + v.le32(field + 4));
    c.size = end;
    return Answer::Found;
}

}  // namespace validators
