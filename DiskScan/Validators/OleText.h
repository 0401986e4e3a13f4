// Plain text of office documents for the preview, the content search and
// the names of carved files: Word (.doc) piece tables, Excel (.xls) BIFF
// sheet names and shared strings, and the XML parts of 2007-format
// packages; and the core properties of those packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Bytes.h"
#include "DiskScan/Validators/OleFile.h"

bool ExtractWordText(ByteView wordDocument, ByteView table, std::u16string& text);
void CleanWordText(std::u16string& text);
bool GetWordDocText(ByteView data, std::u16string& text);

// Appends the sheet names and strings of the workbook stream until the text
// holds more than `charLimit` characters.
void ParseBiffStream(ByteView stream, std::u16string& text, std::size_t charLimit);
// One substream's records; `strings` holds the shared strings read so far.
void ParseBiffSubstream(ByteView stream, std::size_t begin, std::size_t end, std::vector<std::u16string>& strings,
                        std::u16string& text, std::size_t charLimit);
std::vector<std::u16string> ParseXlsSst(ByteView stream, std::size_t recordAt);
bool GetXlsText(ByteView data, std::u16string& text, std::size_t charLimit);

// Type 37 (word), 38 (xl) or 89 (ppt).
bool ReadOoxmlPart(ByteView package, std::int32_t typeId, std::string& xml);
// The text runs of an XML part (runs of one byte are dropped); a paragraph
// of a document or a slide ends with a line break.
std::string StripXmlTags(std::string_view xml);
bool GetOoxmlText(ByteView data, std::int32_t typeId, std::u16string& text);
bool ReadOoxmlCoreProps(ByteView data, DocProps& props);

// The preview's readers, one per type (see the validator table).
bool WordDetailText(ByteView data, std::u16string& text);
bool XlsDetailText(ByteView data, std::u16string& text);
bool DocxDetailText(ByteView data, std::u16string& text);
bool XlsxDetailText(ByteView data, std::u16string& text);
bool PptxDetailText(ByteView data, std::u16string& text);
