// Names of carved files: the start LBA in hexadecimal and the type's
// extension, preceded for documents, photos and MP3 files by the texts of
// their property block (editor or author, date, first words). Texts from
// the medium are untrusted: every character a file name may not hold
// becomes "_", and a name never passes 255 bytes of UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/FoundFileProps.h"

constexpr std::size_t kMaxFileNameBytes = 255;

// Whether the property block of a file of this type names it.
bool IsNamedByProps(std::int32_t typeId);
// The start of a document's text for its name (at most 48 characters for a
// workbook); false for 1023 bytes or fewer and for other types.
bool GetDocTextForName(ByteView data, std::int32_t typeId, std::u16string& text);
// Cleans the first 128 characters of `text` in place (letters of every
// script stay; control characters, half surrogate pairs and "*/:<>?\| turn
// into "_") and writes at most 48 of them, runs of spaces folded, into
// `out`; true when it wrote any.
bool SanitizeFileName(std::u16string& text, std::u16string& out);
// Builds the document's property block into `info.detail` (types named by
// their props only; others are left alone). `data` holds the file from its
// first byte, `byteCount` of them.
void SetFoundFileProps(ByteView data, CFoundFileInfo& info, std::uint64_t byteCount);
// The carved file's name; false for types never registered (programs).
bool MakeFoundFileName(std::int32_t typeId, std::u16string& name, std::uint64_t startLba,
                       const CFoundFileProps* props);
