// Where a carved text file ends: markup (HTML, XML, SVG), RTF, and the
// plain-text types the signature matcher names (MHT, solution files). Text
// carries no length, so without an end of its own a page ran on over the
// free zeros behind it, to the next find or the volume's end.
#pragma once

#include <cstdint>
#include <optional>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

// The largest pages on a desktop system are generated ones of 8-16 MB
// (an API reference on one page, a licence list of every crate of a
// toolchain); XML data files stay below 3 MB and icons below 1 MB. A text
// that runs on past three times the largest of them is cut there: no page
// is that long, and the cut keeps every read of the search inside the
// scan's read window (eight 8 MB chunks) wherever the text starts.
constexpr std::uint32_t kTextMaxSize = 0x3000000;
constexpr std::uint32_t kTextReadGrowth = 0x800000;

enum class TextForm {
    Markup,  // ends at its root element's closing tag
    Rtf,     // ends at the brace that closes its first group
    Plain,   // ends where its text does
};

// The form of a text type the matcher names; nothing for other types.
std::optional<TextForm> TextFormOfType(std::int32_t typeId);

struct TextEnd {
    enum class Kind {
        Closed,     // at its closing tag or brace, with the line ends after it
        Stopped,    // at the first bytes no text holds, or at the end of final bytes
        NotYet,     // neither within the bytes given
        NotMarkup,  // "markup" whose text stopped before a tag, comment or declaration ended
    };
    Kind kind = Kind::NotYet;
    std::uint64_t size = 0;  // bytes from the start; set for Closed and Stopped
};

// Where the text that starts `bytes` ends. A closing tag matches whatever
// its case and with blanks or line breaks before its '>'. The text stops at
// a NUL, at any other control byte text never holds, at a run of erased
// (0xFF) bytes, and at a sector start that opens a file of another format
// or a new markup document. A text that opens with the UTF-16 byte-order
// mark FF FE is read in 16-bit units, its zero bytes part of its text.
// `final`: no bytes follow these (the device ended, or the size bound), so
// their end is the text's end.
TextEnd FindTextEnd(ByteView bytes, TextForm form, bool final);

// Html, Xml, Mht, Rtf, Sln and Dsw: Found with the size where the text ends
// (at most kTextMaxSize); Invalid for markup whose text holds no whole tag,
// comment or declaration; NeedsData while the end lies past the data.
Answer ValidateTextFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
