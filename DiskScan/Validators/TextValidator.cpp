// The end of a carved text file, read in one pass over its bytes: a small
// markup or RTF reader that knows only what it needs to find the closing
// tag or brace, and the tests for bytes no text holds.
#include "DiskScan/Validators/TextValidator.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "Base/FileTypeId.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/Validators/JpegValidator.h"

namespace validators {

namespace {

// Element names longer than this are kept cut: such a root is never closed
// by name, and the text ends where it stops.
constexpr std::size_t kTextNameMax = 64;
// Erased flash reads as 0xFF; no encoding writes eight of them in a row.
constexpr std::size_t kTextErasedRun = 8;
// Line breaks the matcher lets lead markup at a sector start.
constexpr std::size_t kTextLeadBreaks = 10;

// Elements a page that leaves out its <html> tag opens with: such a page
// still ends at </html> when it has one.
constexpr std::string_view kImplicitHtmlRoots[] = {"head", "body", "title", "meta", "link", "script", "style", "base"};

bool isBlankUnit(std::uint32_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f'; }
bool isLineEndUnit(std::uint32_t u) { return u == '\r' || u == '\n'; }

// Text holds no control codes but tab, line breaks, form feed and escape.
bool isTextUnit(std::uint32_t u, unsigned width) {
    if (u < 0x20)
        return u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == 0x1B;
    return width == 1 || (u != 0xFFFF && u != 0xFFFE);
}

bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool isNameStartUnit(std::uint32_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameUnit(std::uint32_t u) { return isNameStartUnit(u) || (u >= '0' && u <= '9') || u == '-' || u == '.'; }
std::uint32_t lowerUnit(std::uint32_t u) { return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u; }

bool bytesStartWith(ByteView bytes, std::string_view text, bool anyCase) {
    if (bytes.size() < text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = std::to_integer<std::uint32_t>(bytes[i]);
        if ((anyCase ? lowerUnit(b) : b) != static_cast<std::uint8_t>(text[i]))
            return false;
    }
    return true;
}

// A new markup document: a byte-order mark, an XML declaration, or a
// doctype or html tag after a few line breaks. Markup inside a page (a
// script, a comment) at a sector start is no sign of another file.
bool opensMarkupDocument(ByteView sector) {
    if (bytesStartWith(sector, "\xEF\xBB\xBF", false) || bytesStartWith(sector, "\xFF\xFE", false))
        return true;
    if (bytesStartWith(sector, "<?xml", false) && sector.size() > 5 &&
        isBlankUnit(std::to_integer<std::uint32_t>(sector[5])))
        return true;
    std::size_t i = 0;
    while (i < kTextLeadBreaks && i < sector.size() && isLineEndUnit(std::to_integer<std::uint32_t>(sector[i])))
        ++i;
    const ByteView rest = sector.subspan(i);
    return bytesStartWith(rest, "<!doctype", true) || bytesStartWith(rest, "<html", true);
}

// The sector opens a file of its own: another format's header (the text
// types' signatures also occur inside text, and do not count), or for
// markup a new document.
bool sectorOpensAnotherFile(ByteView sector, TextForm form) {
    const int type = MatchFileHeader(sector);
    if (type != 0 && !TextFormOfType(type))
        return true;
    return form == TextForm::Markup && opensMarkupDocument(sector);
}

// An element name as read, ASCII letters in lower case.
struct ElementName {
    std::array<std::uint32_t, kTextNameMax> units{};
    std::size_t length = 0;
    bool cut = false;

    void start(std::uint32_t u) {
        length = 0;
        cut = false;
        add(u);
    }
    void assign(std::string_view name) {
        length = 0;
        cut = false;
        for (const char c : name)
            add(static_cast<std::uint8_t>(c));
    }
    void add(std::uint32_t u) {
        if (length < units.size())
            units[length++] = lowerUnit(u);
        else
            cut = true;
    }
    bool is(std::string_view name) const {
        return !cut && length == name.size() &&
               std::equal(name.begin(), name.end(), units.begin(),
                          [](char c, std::uint32_t u) { return static_cast<std::uint8_t>(c) == u; });
    }
    bool operator==(const ElementName& other) const {
        return !cut && !other.cut && length == other.length &&
               std::equal(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(length), other.units.begin());
    }
};

// What a unit did to a reader: nothing to tell; closed the document (or,
// after it, a comment or instruction that still belongs to it); or, after
// it, was something else: the file ended before.
enum class Step { None, Closed, Stray };

// Reads markup one unit at a time: comments, declarations, processing
// instructions and CDATA sections are passed over; the first element's
// start tag names the root, whose closing tag ends the document. A root
// that may contain elements of its own name (XML) is closed once as many
// of its closing tags as start tags were met; <html> never nests. An empty
// root (<x/>, a Markdown page's first rule) closes nothing. Comments and
// processing instructions after the root (an XML epilogue, a page cache's
// note after </html>) belong to the file; anything else there does not.
class MarkupReader {
public:
    Step take(std::uint32_t u) {
        switch (state_) {
        case State::Text:
            if (u == '<')
                state_ = State::Open;
            else if (closed_ && !isBlankUnit(u))
                return Step::Stray;
            return Step::None;
        case State::Open:
            if (u == '!') {
                state_ = State::Bang;
            } else if (u == '?') {
                previous_ = 0;
                state_ = State::Pi;
            } else if (closed_) {
                return Step::Stray;
            } else if (u == '/') {
                state_ = State::EndOpen;
            } else if (isNameStartUnit(u)) {
                name_.start(u);
                state_ = State::StartName;
            } else if (u != '<') {
                state_ = State::Text;
            }
            return Step::None;
        case State::Bang:
            runs_ = 0;
            if (u == '-') {
                state_ = State::BangDash;
                return Step::None;
            }
            if (closed_)
                return Step::Stray;
            state_ = u == '[' ? State::Cdata : State::Declaration;
            return state_ == State::Cdata ? Step::None : takeDeclaration(u);
        case State::BangDash:
            if (u == '-') {
                state_ = State::Comment;
                return Step::None;
            }
            if (closed_)
                return Step::Stray;
            state_ = State::Declaration;
            return takeDeclaration(u);
        case State::Comment:
            // "-->" after any number of dashes.
            if (u == '>' && runs_ >= 2)
                return constructEnded();
            runs_ = u == '-' ? runs_ + 1 : 0;
            return Step::None;
        case State::Cdata:
            if (u == '>' && runs_ >= 2)
                return constructEnded();
            runs_ = u == ']' ? runs_ + 1 : 0;
            return Step::None;
        case State::Declaration:
            return takeDeclaration(u);
        case State::Pi: {
            const std::uint32_t before = previous_;
            previous_ = u;
            if (u != '>' || before != '?')
                return Step::None;
            return constructEnded();
        }
        case State::StartName:
            if (isNameUnit(u)) {
                name_.add(u);
                return Step::None;
            }
            if (u == '<') {
                state_ = State::Open;
                return Step::None;
            }
            state_ = State::InTag;
            quote_ = 0;
            previous_ = 0;
            lastMark_ = 0;
            return takeInTag(u);
        case State::InTag:
            return takeInTag(u);
        case State::EndOpen:
            if (isNameStartUnit(u)) {
                name_.start(u);
                state_ = State::EndName;
            } else {
                state_ = u == '<' ? State::Open : State::Text;
            }
            return Step::None;
        case State::EndName:
            if (isNameUnit(u)) {
                name_.add(u);
                return Step::None;
            }
            [[fallthrough]];
        case State::EndBlank:
            if (isBlankUnit(u)) {
                state_ = State::EndBlank;
                return Step::None;
            }
            if (u == '>') {
                constructEnded();
                return closeTag();
            }
            state_ = u == '<' ? State::Open : State::Text;
            return Step::None;
        }
        return Step::None;
    }

    bool heldMarkup() const { return markup_; }

private:
    enum class State {
        Text, Open, Bang, BangDash, Comment, Cdata, Declaration, Pi,
        StartName, InTag, EndOpen, EndName, EndBlank,
    };

    // A tag, comment, declaration, instruction or CDATA section ended. After
    // the root's closing tag only comments and instructions come here: they
    // belong to the file.
    Step constructEnded() {
        state_ = State::Text;
        markup_ = true;
        return closed_ ? Step::Closed : Step::None;
    }

    // A doctype's internal subset sits in brackets and may hold '>'.
    Step takeDeclaration(std::uint32_t u) {
        if (u == '[') {
            ++runs_;
        } else if (u == ']') {
            runs_ -= runs_ > 0 ? 1 : 0;
        } else if (u == '>' && runs_ == 0) {
            constructEnded();
        }
        return Step::None;
    }

    // Attributes up to the tag's '>'. A quote opens a value only after '=':
    // an HTML value written without quotes may hold an apostrophe.
    Step takeInTag(std::uint32_t u) {
        const std::uint32_t before = previous_;
        previous_ = u;
        if (quote_ != 0) {
            if (u == quote_)
                quote_ = 0;
            return Step::None;
        }
        if ((u == '"' || u == '\'') && lastMark_ == '=') {
            quote_ = u;
            return Step::None;
        }
        if (!isBlankUnit(u))
            lastMark_ = u;
        if (u == '>') {
            constructEnded();
            openTag(before == '/');
        }
        return Step::None;
    }

    void openTag(bool empty) {
        if (!rootKnown_) {
            rootKnown_ = true;
            root_ = name_;
            if (name_.is("html") || std::any_of(std::begin(kImplicitHtmlRoots), std::end(kImplicitHtmlRoots),
                                                [&](std::string_view n) { return name_.is(n); })) {
                root_.assign("html");
                nests_ = false;
            }
            depth_ = 1;
            return;
        }
        if (nests_ && !empty && name_ == root_)
            ++depth_;
    }

    Step closeTag() {
        if (!rootKnown_ || !(name_ == root_) || (nests_ && --depth_ != 0))
            return Step::None;
        closed_ = true;
        return Step::Closed;
    }

    State state_ = State::Text;
    ElementName name_;
    ElementName root_;
    bool rootKnown_ = false;
    bool markup_ = false;
    bool closed_ = false;
    bool nests_ = true;
    std::uint64_t depth_ = 0;
    std::uint64_t runs_ = 0;       // dashes, closing brackets or open brackets, by state
    std::uint32_t previous_ = 0;
    std::uint32_t quote_ = 0;
    std::uint32_t lastMark_ = 0;   // the last unit in a tag that was not blank
};

// An RTF document is one group: it ends with the brace that closes it.
class RtfReader {
public:
    Step take(std::uint32_t u) {
        if (closed_)
            return isBlankUnit(u) ? Step::None : Step::Stray;
        if (escaped_) {
            escaped_ = false;
        } else if (u == '\\') {
            escaped_ = true;
        } else if (u == '{') {
            ++depth_;
        } else if (u == '}' && depth_ > 0 && --depth_ == 0) {
            closed_ = true;
            return Step::Closed;
        }
        return Step::None;
    }
    bool heldMarkup() const { return true; }

private:
    std::uint64_t depth_ = 0;
    bool escaped_ = false;
    bool closed_ = false;
};

// Text of no structure: it ends where it stops.
struct PlainReader {
    Step take(std::uint32_t) { return Step::None; }
    bool heldMarkup() const { return true; }
};

// The text as units of one byte, or of two (UTF-16 little-endian).
class TextUnits {
public:
    TextUnits(ByteView bytes, unsigned width) : bytes_(bytes), width_(width), count_(bytes.size() / width) {}
    std::size_t count() const { return count_; }
    unsigned width() const { return width_; }
    std::uint32_t at(std::size_t i) const {
        if (width_ == 1)
            return std::to_integer<std::uint32_t>(bytes_[i]);
        return std::to_integer<std::uint32_t>(bytes_[2 * i]) | std::to_integer<std::uint32_t>(bytes_[2 * i + 1]) << 8;
    }

private:
    ByteView bytes_;
    unsigned width_;
    std::size_t count_;
};

// Scans the units with `reader`: see FindTextEnd.
template <class Reader>
TextEnd scanText(ByteView bytes, const TextUnits& units, std::size_t first, TextForm form, Reader& reader, bool final) {
    // After the closing tag or brace with the line ends that follow it, or
    // after the last comment behind it.
    std::optional<std::uint64_t> closedEnd;
    const auto stopped = [&](std::uint64_t at) {
        if (closedEnd)
            return TextEnd{TextEnd::Kind::Closed, *closedEnd};
        if (!reader.heldMarkup())
            return TextEnd{TextEnd::Kind::NotMarkup, 0};
        return TextEnd{TextEnd::Kind::Stopped, at};
    };
    const unsigned width = units.width();
    std::size_t erased = 0;
    bool highSurrogate = false;
    for (std::size_t i = first; i < units.count(); ++i) {
        const std::uint64_t at = std::uint64_t{i} * width;
        if (at % kSectorSize == 0 && at > 0 && sectorOpensAnotherFile(bytes.subspan(at), form))
            return stopped(highSurrogate ? at - width : at);
        const std::uint32_t u = units.at(i);
        if (!isTextUnit(u, width))
            return stopped(highSurrogate ? at - width : at);
        if (width == 1) {
            erased = u == 0xFF ? erased + 1 : 0;
            if (erased == kTextErasedRun)
                return stopped(at + 1 - kTextErasedRun);
        } else {
            // UTF-16 pairs its surrogates; bytes that are no text, read in
            // pairs, soon break that.
            const bool low = isLowSurrogate(u);
            if (highSurrogate != low)
                return stopped(highSurrogate ? at - width : at);
            highSurrogate = isHighSurrogate(u);
        }
        const Step step = reader.take(u);
        if (step == Step::Stray)
            return stopped(at);
        if (step == Step::Closed) {
            std::size_t end = i + 1;
            while (end < units.count() && isLineEndUnit(units.at(end)))
                ++end;
            closedEnd = std::uint64_t{end} * width;
        }
    }
    // Bytes still to come may go on with the text, or after a closed
    // document with another comment.
    if (!final)
        return {};
    return stopped(std::uint64_t{units.count()} * width);
}

}  // namespace

std::optional<TextForm> TextFormOfType(std::int32_t typeId) {
    switch (typeId) {
    case FileTypeId::Html:
    case FileTypeId::Xml:
        return TextForm::Markup;
    case FileTypeId::Rtf:
        return TextForm::Rtf;
    case FileTypeId::Mht:
    case FileTypeId::Sln:
    case FileTypeId::Dsw:
        return TextForm::Plain;
    default:
        return std::nullopt;
    }
}

TextEnd FindTextEnd(ByteView bytes, TextForm form, bool final) {
    const bool utf16 = bytes.size() >= 2 && std::to_integer<std::uint8_t>(bytes[0]) == 0xFF &&
                       std::to_integer<std::uint8_t>(bytes[1]) == 0xFE;
    const TextUnits units(bytes, utf16 ? 2 : 1);
    const std::size_t first = utf16 ? 1 : 0;  // past the byte-order mark
    switch (form) {
    case TextForm::Markup: {
        MarkupReader reader;
        return scanText(bytes, units, first, form, reader, final);
    }
    case TextForm::Rtf: {
        RtfReader reader;
        return scanText(bytes, units, first, form, reader, final);
    }
    case TextForm::Plain:
        break;
    }
    PlainReader reader;
    return scanText(bytes, units, first, form, reader, final);
}

Answer ValidateTextFile(Candidate& candidate, const CandidateData& data) {
    const std::optional<TextForm> form = TextFormOfType(candidate.typeId);
    if (!form)
        return Answer::Open;
    if (candidate.readLength == 0)
        candidate.readLength = std::min(RestOfBlockBytes(candidate, data), kTextMaxSize);
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(candidate, data, 0, candidate.readLength, v);
        if (r == Answer::Invalid)
            return Answer::Open;  // a read the data cannot serve: sized after the scan as before
        if (r != Answer::Copied)
            return r;
        // Past the device's end the read holds zeros, and the bound ends the search.
        const bool final = v.present.size() < v.length || candidate.readLength >= kTextMaxSize;
        const TextEnd end = FindTextEnd(v.present, *form, final);
        switch (end.kind) {
        case TextEnd::Kind::Closed:
        case TextEnd::Kind::Stopped:
            if (end.size == 0)
                return Answer::Invalid;  // no text at all; a size of 0 would read as open
            candidate.size = end.size;
            return Answer::Found;
        case TextEnd::Kind::NotMarkup:
            return Answer::Invalid;
        case TextEnd::Kind::NotYet:
            break;
        }
        // On to the end of the data at hand, or one block further.
        const std::uint64_t dataEndLba = data.firstLba + data.bytes.size() / kSectorSize;
        const std::uint64_t dataEnd =
            dataEndLba > candidate.startLba ? (dataEndLba - candidate.startLba) * kSectorSize : 0;
        const std::uint64_t next = std::max<std::uint64_t>(candidate.readLength + kTextReadGrowth, dataEnd);
        candidate.readLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kTextMaxSize));
    }
}

}  // namespace validators
