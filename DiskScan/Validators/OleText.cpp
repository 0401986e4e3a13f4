// Text of Word, Excel and 2007-format documents; see OleText.h.
#include "DiskScan/Validators/OleText.h"

#include <algorithm>
#include <cstdio>

#include "Base/FileTypeId.h"
#include "Base/PackedTime.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ZipMemory.h"
#include "DiskScan/Validators/ZipValidator.h"
#include "Platform/CodePage.h"

namespace {

// Pulls plain text out of office documents held in memory. Word and Excel files are opened as OLE
// compound files, and the Word piece table or the Excel BIFF records of their named streams become
// UTF-16 text. 2007-format packages are first checked as ZIP; then one XML part, or the slides
// joined, has its tags stripped. Each reader clears its output first and returns false when it got
// no text, and the limits below cap how much is read or kept.
constexpr std::size_t kWordTextBytes = 0x8000;
constexpr std::size_t kWordEnoughBytes = 0x4000;
constexpr std::size_t kOoxmlChars = 16384;
constexpr std::size_t kXmlScanBytes = 163840;
constexpr std::size_t kSlideBytes = 0x4000;
constexpr std::size_t kXlsPreviewChars = 0x4000;

std::u16string ansiBytes(ByteView bytes) {
    return platform::ansiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ReadZipMember hands back an allocated block, which is copied into `out` and then released with
// MemFree; on failure `out` is left as it was.
bool readMember(ByteView package, std::string_view name, std::string& out) {
    void* block = nullptr;
    std::uint64_t size = 0;
    if (!ReadZipMember(package, name, block, size))
        return false;
    out.assign(static_cast<const char*>(block), size);
    MemFree(block);
    return true;
}

}  // namespace

// The table must hold the byte at fcClx, the 4-byte piece-table length lcb and the first CP, hence
// fcClx + 9. The piece table holds pieces + 1 CPs of 4 bytes and pieces descriptors of 8 bytes, so
// lcb = 28 gives (28 - 4) / 12 = 2 pieces: 12 bytes of CPs and 16 of descriptors.
bool ExtractWordText(ByteView word, ByteView table, std::u16string& text) {
    text.clear();
    const auto fcClx = readLe<std::uint32_t>(word, 0x1A2);
    if (!fcClx || table.size() < std::uint64_t{*fcClx} + 9)
        return false;
    const std::uint32_t lcb = leAt<std::uint32_t>(table, *fcClx + 1);
    if (lcb < 4)
        return false;
    const std::uint64_t pieces = (lcb - 4) / 12;
    if (pieces == 0)
        return false;
    // The CPs start after the byte and the length; the descriptors follow the last CP.
    const std::uint64_t cpAt = std::uint64_t{*fcClx} + 5;
    const std::uint64_t pcdAt = cpAt + (pieces + 1) * 4;
    // Each character is counted as two bytes, whether it was stored in 8 or 16 bits.
    std::size_t written = 0;  // bytes
    for (std::uint64_t i = 0; i < pieces; ++i) {
        const std::uint64_t descriptor = pcdAt + i * 8;
        // Stops at the first piece whose descriptor or end CP lies past the table.
        if (descriptor + 8 > table.size() || cpAt + (i + 2) * 4 > table.size())
            break;
        const std::uint32_t cpStart = leAt<std::uint32_t>(table, cpAt + i * 4);
        const std::uint32_t cpEnd = leAt<std::uint32_t>(table, cpAt + (i + 1) * 4);
        if (cpEnd < cpStart || written >= kWordTextBytes)
            break;
        std::uint64_t chars = cpEnd - cpStart;
        bool last = false;
        // The piece is cut to what fits. With written = 0x7FF0 and 20 chars, 0x7FF0 + 40 exceeds
        // 0x8000, so chars becomes 16 / 2 = 8 and this piece is the last.
        if (written + chars * 2 > kWordTextBytes) {
            chars = (kWordTextBytes - written) / 2;
            last = true;
        }
        // The file offset is at descriptor + 2. Bit 30 marks 8-bit text stored at half the offset;
        // otherwise UTF-16 text is stored at the offset itself.
        const std::uint32_t fc = leAt<std::uint32_t>(table, descriptor + 2);
        const bool eightBit = fc & 0x40000000;
        const std::uint64_t offset = fc & 0x3FFFFFFF;
        if (eightBit) {
            const std::uint64_t at = offset / 2;
            if (at + chars > word.size())
                break;
            for (std::uint64_t c = 0; c < chars; ++c)
                text.push_back(static_cast<char16_t>(std::to_integer<std::uint8_t>(word[at + c])));
        } else {
            if (offset + chars * 2 > word.size())
                break;
            for (std::uint64_t c = 0; c < chars; ++c)
                text.push_back(leAt<std::uint16_t>(word, offset + c * 2));
        }
        written += chars * 2;
        // Reading also ends once 0x4000 bytes are gathered, so most results stay well under the
        // 0x8000 cap.
        if (last || written >= kWordEnoughBytes)
            break;
    }
    return !text.empty();
}

// Control characters other than tab, LF and CR become spaces. Then "\r\r" is folded to "\r" and
// each CR becomes CRLF.
void CleanWordText(std::u16string& text) {
    for (char16_t& c : text)
        if (c < 32 && c != u'\t' && c != u'\n' && c != u'\r')
            c = u' ';
    WStringReplaceAll(text, std::u16string(u"\r\r"), std::u16string(u"\r"), true);
    WStringReplaceAll(text, std::u16string(u"\r"), std::u16string(u"\r\n"), false);
}

// Only a fully opened file counts; NeedMore is a failure here too. Names match by containment, and
// "1Table" is tried before "0Table".
bool GetWordDocText(ByteView data, std::u16string& text) {
    text.clear();
    OleFile ole;
    if (OpenOleFile(data, ole) != OleStatus::Ok)
        return false;
    std::vector<std::byte> word, table;
    if (!OpenOleStreamByName(ole, "WordDocument", false, word))
        return false;
    if (!OpenOleStreamByName(ole, "1Table", false, table) && !OpenOleStreamByName(ole, "0Table", false, table))
        return false;
    if (!ExtractWordText(word, table, text))
        return false;
    CleanWordText(text);
    return true;
}

// The string count is read at recordAt + 4 and the strings start at recordAt + 12. Flag 0x08 adds
// a run count whose 4-byte runs follow the text, 0x04 adds an extension length skipped after them,
// and 0x01 marks 16-bit characters. Over-long strings are pushed as empty entries so that later
// indices still line up. The first field that would pass the stream's end ends the list, and the
// strings read so far are returned.
std::vector<std::u16string> ParseXlsSst(ByteView stream, std::size_t recordAt) {
    std::vector<std::u16string> strings;
    const std::uint32_t count = leAt<std::uint32_t>(stream, recordAt + 4);
    std::uint64_t at = std::uint64_t{recordAt} + 12;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (at + 3 > stream.size())
            break;
        const std::uint16_t chars = leAt<std::uint16_t>(stream, at);
        const std::uint8_t flags = leAt<std::uint8_t>(stream, at + 2);
        at += 3;
        std::uint64_t runs = 0, extension = 0;
        if (flags & 0x08) {
            if (at + 2 > stream.size())
                break;
            runs = leAt<std::uint16_t>(stream, at);
            at += 2;
        }
        if (flags & 0x04) {
            if (at + 4 > stream.size())
                break;
            extension = leAt<std::uint32_t>(stream, at);
            at += 4;
        }
        const bool wide = flags & 0x01;
        const std::uint64_t bytes = wide ? std::uint64_t{chars} * 2 : chars;
        if (at + bytes > stream.size())
            break;
        std::u16string s;
        if (wide && chars <= 512) {
            for (std::uint64_t c = 0; c < chars; ++c)
                s.push_back(leAt<std::uint16_t>(stream, at + c * 2));
        } else if (!wide && chars <= 1024) {
            s = ansiBytes(stream.subspan(at, bytes));
        }
        strings.push_back(std::move(s));
        // For flags 0x09 with 3 chars and 2 runs, `at` moves 3 + 2 for the header, then 6 text
        // bytes plus 8 run bytes.
        at += bytes + runs * 4 + extension;
    }
    return strings;
}

// The limit is checked before each record, so the last append may overrun `charLimit`. Sheet-name
// records (0x0085) keep the name's length at +10, its flag at +11 and its bytes at +12. Record
// 0x00FC replaces the shared strings, and 0x00FD appends the string at the index found at +10; an
// index outside the strings read so far is skipped.
void ParseBiffSubstream(ByteView stream, std::size_t begin, std::size_t end, std::vector<std::u16string>& strings,
                        std::u16string& text, std::size_t charLimit) {
    std::size_t at = begin;
    while (at + 4 <= end && at + 4 <= stream.size() && text.size() <= charLimit) {
        const std::uint16_t id = leAt<std::uint16_t>(stream, at);
        const std::uint16_t length = leAt<std::uint16_t>(stream, at + 2);
        if (id == 0x000A)
            break;
        if (id == 0x0085 && at + 12 <= stream.size()) {
            const std::uint8_t chars = leAt<std::uint8_t>(stream, at + 10);
            const bool wide = leAt<std::uint8_t>(stream, at + 11) & 1;
            const std::size_t bytes = wide ? chars * 2u : chars;
            if (at + 12 + bytes <= stream.size()) {
                if (!text.empty())
                    text += u" | ";
                if (wide)
                    for (std::size_t c = 0; c < chars; ++c)
                        text.push_back(leAt<std::uint16_t>(stream, at + 12 + c * 2));
                else
                    text += ansiBytes(stream.subspan(at + 12, bytes));
            }
        } else if (id == 0x00FC) {
            strings = ParseXlsSst(stream, at);
        } else if (id == 0x00FD) {
            const auto index = readLe<std::uint32_t>(stream, at + 10);
            if (index && *index < strings.size()) {
                // The separator is added even before the first string, unlike the sheet-name case.
                text += u" | ";
                text += strings[*index];
            }
        }
        at += 4u + length;
    }
}

// Each substream opens with record 0x0809. The inner loop sets `end` just past its EOF record, and
// any record that overruns the stream ends the whole walk. Only kinds 5 and 0x10, read at +6, are
// parsed, but `strings` lives across substreams, so a later sheet's 0x00FD records can use the
// shared strings read earlier. A substream without an EOF record also ends the walk.
void ParseBiffStream(ByteView stream, std::u16string& text, std::size_t charLimit) {
    std::vector<std::u16string> strings;
    std::size_t at = 0;
    while (leAt<std::uint16_t>(stream, at) == 0x0809 && at + 4 <= stream.size()) {
        // The substream runs to its EOF record.
        std::size_t end = at;
        bool closed = false;
        while (end + 4 <= stream.size()) {
            const std::uint16_t id = leAt<std::uint16_t>(stream, end);
            const std::size_t next = end + 4u + leAt<std::uint16_t>(stream, end + 2);
            if (next > stream.size())
                return;
            end = next;
            if (id == 0x000A) {
                closed = true;
                break;
            }
        }
        const std::uint16_t kind = leAt<std::uint16_t>(stream, at + 6);
        if (kind == 5 || kind == 0x10)
            ParseBiffSubstream(stream, at, end, strings, text, charLimit);
        if (!closed || text.size() > charLimit)
            return;
        at = end;
    }
}

// The stream is the first whose name contains "Workbook"; this returns true only when some text
// was appended.
bool GetXlsText(ByteView data, std::u16string& text, std::size_t charLimit) {
    text.clear();
    OleFile ole;
    if (OpenOleFile(data, ole) != OleStatus::Ok)
        return false;
    std::vector<std::byte> stream;
    if (!OpenOleStreamByName(ole, "Workbook", false, stream))
        return false;
    ParseBiffStream(stream, text, charLimit);
    return !text.empty();
}

// Only the first kXmlScanBytes are scanned. runStart marks where text after the last '>' begins
// and is pushed to the end inside a tag. Runs shorter than two characters are dropped, and text
// after the final '>' is never added. In "<w:t>Hi</w:t>" the run 5..7 gives "Hi", while in
// "<a>x</a>" the '<' at 4 is below 3 + 2, so "x" is lost.
std::string StripXmlTags(std::string_view xml) {
    xml = xml.substr(0, std::min(xml.size(), kXmlScanBytes));
    std::string out;
    std::size_t runStart = 0;
    std::size_t tagStart = 0;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '>') {
            // The end of a paragraph (Word's, or a slide's) ends its line.
            const std::string_view tag = xml.substr(tagStart, i + 1 - tagStart);
            // Only these exact closing tags add a line break, and never at the start or twice in a
            // row.
            if ((tag == "</w:p>" || tag == "</a:p>") && !out.empty() && out.back() != '\n')
                out += '\n';
            runStart = i + 1;
        } else if (xml[i] == '<') {
            tagStart = i;
            if (i >= runStart + 2)
                out.append(xml.substr(runStart, i - runStart));
            runStart = xml.size();  // inside a tag: no run until its '>'
        }
    }
    return out;
}

// For xl only the shared strings are read, so cell values that are not strings give no text.
// Slides 0 to 127 are tried in order: missing ones are skipped, and a slide that would bring the
// total to kSlideBytes is left out, though a smaller later one may still fit.
bool ReadOoxmlPart(ByteView package, std::int32_t typeId, std::string& xml) {
    xml.clear();
    if (typeId == FileTypeId::Docx)
        return readMember(package, "word/document.xml", xml);
    if (typeId == FileTypeId::Xlsx)
        return readMember(package, "xl/sharedStrings.xml", xml);
    if (typeId != FileTypeId::Pptx)
        return false;
    for (int n = 0; n < 128; ++n) {
        char name[40];
        std::snprintf(name, sizeof name, "ppt/slides/slide%d.xml", n);
        std::string slide;
        if (readMember(package, name, slide) && xml.size() + slide.size() < kSlideBytes)
            xml += slide;
    }
    return !xml.empty();
}

// The package must pass CheckZipInMemory. Leading CR/LF is dropped, the text is cut to kOoxmlChars
// UTF-16 units, and trailing LFs are removed, since StripXmlTags adds only '\n'.
bool GetOoxmlText(ByteView data, std::int32_t typeId, std::u16string& text) {
    text.clear();
    if (CheckZipInMemory(data) != ValidateResult::Found)
        return false;
    std::string xml;
    if (!ReadOoxmlPart(data, typeId, xml))
        return false;
    const std::string plain = StripXmlTags(xml);
    if (plain.empty())
        return false;
    text = utf8ToUtf16(plain);
    const std::size_t first = text.find_first_not_of(u"\r\n");
    text.erase(0, first == std::u16string::npos ? text.size() : first);
    if (text.size() > kOoxmlChars)
        text.resize(kOoxmlChars);
    while (!text.empty() && text.back() == u'\n')
        text.pop_back();
    return !text.empty();
}

// Without a creator element, false is returned and `props` is left as it was. Otherwise each tag
// name is cut at its first whitespace and its value runs to the next '<'. Only fields whose tag
// appears are set, and a later occurrence overwrites an earlier one; the dates match by prefix and
// pass through UtcIsoToLocalText.
bool ReadOoxmlCoreProps(ByteView data, DocProps& props) {
    std::string xml;
    if (!readMember(data, "docProps/core.xml", xml))
        return false;
    // Writers may give the element its namespace as an attribute.
    if (xml.find("<dc:creator>") == std::string::npos && xml.find("<dc:creator ") == std::string::npos)
        return false;
    // The whole part is walked: writers put the dates before or after the creator.
    std::size_t at = xml.find('<');
    while (at != std::string::npos) {
        const std::size_t close = xml.find('>', at + 1);
        if (close == std::string::npos)
            break;
        std::string tag = xml.substr(at + 1, close - at - 1);
        tag = tag.substr(0, tag.find_first_of(" \t\r\n"));
        const std::size_t next = xml.find('<', close + 1);
        const std::string value =
            Utf8ToCString(xml.substr(close + 1, (next == std::string::npos ? xml.size() : next) - close - 1));
        if (tag == "dc:creator")
            props.author = value;
        else if (tag == "cp:lastModifiedBy")
            props.lastAuthor = value;
        else if (tag.starts_with("dcterms:created"))
            props.created = UtcIsoToLocalText(value);
        else if (tag.starts_with("dcterms:modified"))
            props.modified = UtcIsoToLocalText(value);
        at = next;
    }
    return true;
}

bool WordDetailText(ByteView data, std::u16string& text) { return GetWordDocText(data, text); }
// The Excel preview stops after about kXlsPreviewChars characters.
bool XlsDetailText(ByteView data, std::u16string& text) { return GetXlsText(data, text, kXlsPreviewChars); }
// 37, 38 and 89 are the type ids that ReadOoxmlPart maps to the word, xl and ppt parts.
bool DocxDetailText(ByteView data, std::u16string& text) { return GetOoxmlText(data, 37, text); }
bool XlsxDetailText(ByteView data, std::u16string& text) { return GetOoxmlText(data, 38, text); }
bool PptxDetailText(ByteView data, std::u16string& text) { return GetOoxmlText(data, 89, text); }
