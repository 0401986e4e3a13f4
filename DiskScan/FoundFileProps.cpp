// Building the 280-byte property block of a carved file.
#include "DiskScan/FoundFileProps.h"

#include <algorithm>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"

namespace {

// The UTF-8 copy is trimmed before conversion, so a text of blanks only comes back empty and
// counts as missing in NewFoundFileProps.
std::u16string trimmedWide(std::string_view text) {
    std::string s(text);
    TrimBlanks(s);
    return utf8ToUtf16(s);
}

// Copies at most `capacity - 1` characters, never splitting a surrogate pair.
void copyField(char16_t* field, std::size_t capacity, std::u16string_view text) {
    // One unit is kept for the terminator. With capacity 32 and a 40-unit text whose 31st unit is
    // a high surrogate, n becomes 31 and then 30: the field holds 30 units and a zero, and no half
    // pair.
    std::size_t n = std::min(text.size(), capacity - 1);
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    std::copy_n(text.data(), n, field);
    field[n] = u'\0';
}

}  // namespace

CFoundFileProps* NewFoundFileProps(std::string_view title, std::string_view second, std::string_view third,
                                   std::string_view date) {
    std::u16string t = trimmedWide(title);
    std::u16string s = trimmedWide(second);
    std::u16string x = trimmedWide(third);
    std::u16string d = trimmedWide(date);
    if (t.empty() && s.empty() && x.empty() && d.empty())
        return nullptr;
    if (t.empty())
        t = s;
    // Counted in UTF-16 units, so the 12-unit date field always has room to spare.
    if (d.size() > 10)
        d.resize(10);
    // Only the characters up to each terminator are written; later units of a field keep what
    // MemAlloc left there.
    auto* props = static_cast<CFoundFileProps*>(MemAlloc(sizeof(CFoundFileProps), kFoundFilePropsSite));
    copyField(props->title, std::size(props->title), t);
    copyField(props->second, std::size(props->second), s);
    copyField(props->third, std::size(props->third), x);
    copyField(props->date, std::size(props->date), d);
    return props;
}

// Stops at `capacity` when a field has no terminator, so a block read back as stored never runs
// into the next field.
std::string FoundFilePropsText(const char16_t* field, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && field[n] != u'\0')
        ++n;
    return utf16ToUtf8(std::u16string_view(field, n));
}
