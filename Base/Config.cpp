/*
 * Fills and reads three locked key-value tables. InitSoftCfg runs the start-up order: ReadBaseCfg
 * loads Base.dat into the base table, the code page is set from its language, the package fills
 * the package and language tables, SoftCfgLoaded is raised, the cached switches are copied into
 * atomics, and the skins are loaded. Every lookup normalizes its key to lower case with a trailing
 * ':'. GetSoftCfg tries the edition's key before the "Default-" one.
 */
#include "Base/Config.h"

#include <array>
#include <climits>
#include <mutex>

#include "Base/AppState.h"
#include "Base/ConfigPackage.h"
#include "Base/IniFile.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "Platform/Clock.h"
#include "Platform/CodePage.h"
#include "Platform/Folders.h"
#include "Platform/UserLocale.h"

std::atomic<std::int32_t> LangLoaded{0};
std::atomic<std::int32_t> SoftCfgLoaded{0};
std::atomic<std::int32_t> MovFragRecoveryFlag{0};
std::atomic<std::int32_t> MtsFragRecoveryFlag{0};
std::atomic<std::int32_t> VideoSampleFlags[4] = {0, 0, 0, 0};

namespace {

constexpr std::string_view kDefaultPrefix = "Default-";
constexpr std::uint32_t kBaseDatRetryMs = 1000;

// BuildSoftCfgKeyList gives each key a ':' and keeps this order. LoadSoftCfgLines tries the keys
// on a line in this order, and the first one that matches wins.
constexpr std::array<std::string_view, 59> kSoftCfgKeys = {
    "QQ",           "Web",          "ProDown",        "ProName",         "WebParam",           "Company",
    "SoftCreater",  "SingleRunStr", "SaveDir",        "Splash",          "ParseFileSys",       "ShowProInfo",
    "ShowAllFile",  "ClassifyFile", "SetParam",       "MustScanEnd",     "VideoSampleSize",    "VideoSample01",
    "VideoSample02", "VideoSample20", "MtsFragRecovery", "MovFragRecovery", "Advert",           "ShowUsbDev",
    "NormalName",   "Key",          "LocalName",      "ShowDev",         "NewMenu",            "Android",
    "Iphone",       "VideoHelp",    "HelpSoft",       "HelpParam",       "HelpDeep",           "HelpDelete",
    "HelpFormat",   "HelpUsbDev",   "HelpRecycle",    "HelpPartLost",    "HelpFileSel",        "SoftDown",
    "NeedUpdate",   "MustUpdate",   "cmf",            "tmp",             "Link1",              "Link2",
    "Link3",        "Link4",        "Link5",          "ShowLoadImage",   "ShowSaveSet",        "ShowServeQQ",
    "SureQuit",     "ServerMail",   "SupporterQQ",    "SupporterTelePhone", "SupporterMobilePhone",
};

// What a missing Base.dat value means.
enum class WhenMissing {
    Fail,        // the installation is broken: stop with the value's error
    Skip,        // optional: read once more (the installer may still write it), then go without
    UserLocale,  // not pinned: the user's locale decides, at once
};

struct BaseDatName {
    std::string_view name;
    WhenMissing whenMissing;
    std::string_view error = {};
};
// Read in this order. The loop stops at the first missing Fail entry, so when both are absent a
// missing "Brand" reports err 1 before "Version" is tried.
constexpr BaseDatName kBaseDatNames[] = {
    {"Brand", WhenMissing::Fail, "ReadBaseCfg err 1"},
    {"Version", WhenMissing::Fail, "ReadBaseCfg err 2"},
    {"language", WhenMissing::UserLocale},
    {"Owner", WhenMissing::Skip},
    {"Detail", WhenMissing::Skip},
    {"NoPickFile", WhenMissing::Skip},
    {"NoNtfsMateFile", WhenMissing::Skip},
    {"NoFixRecycle", WhenMissing::Skip},
    {"NoParseLsn", WhenMissing::Skip},
    {"DelFileTag", WhenMissing::Skip},
};

// The switches cached at start-up, in the order they are read.
struct CachedSwitch {
    std::string_view key;
    std::atomic<std::int32_t>* flag;
};
// A flag becomes 1 only when its package value is exactly "1". Any other value, or none, leaves it
// at 0.
const CachedSwitch kCachedSwitches[] = {
    {"MovFragRecovery", &MovFragRecoveryFlag}, {"MtsFragRecovery", &MtsFragRecoveryFlag},
    {"VideoSampleSize", &VideoSampleFlags[0]}, {"VideoSample01", &VideoSampleFlags[1]},
    {"VideoSample02", &VideoSampleFlags[2]},   {"VideoSample20", &VideoSampleFlags[3]},
};

// The detail code may be replaced once per run by the Base.dat value.
std::mutex detailMutex;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---- tables ----

void CfgTable::set(std::string_view key, std::string_view value) {
    // Only lower-cased, with no ':' added. Callers pass keys that already end in ':', because find
    // compares exactly against the output of NormalCfgKey.
    std::string k = AsciiLower(key);
    std::unique_lock lock(mutex_);
    // The linear search keeps entries in first-insertion order. A repeated key has its value
    // replaced in place, so the last value written wins.
    for (CfgEntry& e : entries_) {
        if (e.key == k) {
            e.value = std::string(value);
            return;
        }
    }
    entries_.push_back({std::move(k), std::string(value)});
}

// The shared lock lets readers search together, while set and clear take the lock exclusively.
bool CfgTable::find(std::string_view normalKey, std::string& value) const {
    std::shared_lock lock(mutex_);
    for (const CfgEntry& e : entries_) {
        if (e.key == normalKey) {
            value = e.value;
            return true;
        }
    }
    return false;
}

// Returns a copy, so the caller can walk the entries without holding the lock.
std::vector<CfgEntry> CfgTable::entries() const {
    std::shared_lock lock(mutex_);
    return entries_;
}

void CfgTable::clear() {
    std::unique_lock lock(mutex_);
    entries_.clear();
}

CfgTable& BaseCfgTable() {
    static CfgTable table;
    return table;
}

CfgTable& SoftCfgTable() {
    static CfgTable table;
    return table;
}

CfgTable& LangTable() {
    static CfgTable table;
    return table;
}

// Only ASCII letters change. Bytes of multi-byte UTF-8 sequences fall outside 'A'..'Z' and stay as
// they are.
std::string AsciiLower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

std::string AsciiUpper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// For example, "Version" and "version:" both become "version:". FindCfgValue refuses an empty key
// before it gets here.
std::string NormalCfgKey(std::string_view key) {
    std::string k = AsciiLower(key);
    if (k.empty() || k.back() != ':')
        k += ':';
    return k;
}

void SetCfgValue(CfgTable& table, std::string_view key, std::string_view value) { table.set(key, value); }

bool FindCfgValue(const CfgTable& table, std::string_view key, std::string& value) {
    if (key.empty())
        return false;
    return table.find(NormalCfgKey(key), value);
}

// ---- text members ----

bool ParseCfgText(std::u16string_view text, std::vector<std::string>& lines) {
    lines.clear();
    if (text.empty())
        return false;
    // The first code unit is dropped whatever it holds.
    text.remove_prefix(1);  // byte-order mark
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(u"\r\n", pos);
        // next skips the CR LF pair, and a last line without CR LF runs to the end of the text. A
        // lone LF does not split a line.
        std::size_t next = end == std::u16string_view::npos ? text.size() : end + 2;
        if (end == std::u16string_view::npos)
            end = text.size();
        // The cut comes before the comment search, so a "//" beyond the 1023rd character is never
        // seen.
        std::u16string_view line = text.substr(pos, std::min(end - pos, kMaxCfgLineChars));
        pos = next;

        // Only a "//" at the very first position drops the whole line. For "  // x", the loop
        // below cuts the line to "  ", which is not empty and is kept.
        if (line.substr(0, 2) == u"//")
            continue;
        std::size_t from = 0;
        while (true) {
            std::size_t slash = line.find(u"//", from);
            if (slash == std::u16string_view::npos)
                break;
            // A comment starts after a blank or tab; "http://" keeps its slashes.
            if (slash > 0 && (line[slash - 1] == u' ' || line[slash - 1] == u'\t')) {
                line = line.substr(0, slash);
                break;
            }
            from = slash + 2;
        }
        if (!line.empty())
            lines.push_back(utf16ToUtf8(line));
    }
    return !lines.empty();
}

// ---- package table ----

void BuildSoftCfgKeyList(std::vector<std::string>& keys) {
    keys.clear();
    keys.reserve(kSoftCfgKeys.size());
    for (std::string_view k : kSoftCfgKeys)
        keys.push_back(std::string(k) + ":");
}

bool LoadSoftCfgKey(std::string_view line, std::string_view version, std::string_view key) {
    bool matched = false;
    // key already ends in ':'. A line "Default-QQ: 123" therefore stores "123" under
    // "default-qq:".
    std::string defaultKey = std::string(kDefaultPrefix) + std::string(key);
    if (startsWith(line, defaultKey)) {
        std::string value(line.substr(defaultKey.size()));
        TrimBlanks(value);
        SetCfgValue(SoftCfgTable(), defaultKey, value);
        matched = true;
    }
    // The prefix test is case-sensitive, but SetCfgValue lower-cases the stored key, so GetSoftCfg
    // finds it in any letter case.
    std::string editionKey = std::string(version) + "-" + std::string(key);
    if (startsWith(line, editionKey)) {
        std::string value(line.substr(editionKey.size()));
        TrimBlanks(value);
        SetCfgValue(SoftCfgTable(), editionKey, value);
        matched = true;
    }
    return matched;
}

void LoadSoftCfgLines(const std::vector<std::string>& lines, std::string_view version) {
    std::vector<std::string> keys;
    BuildSoftCfgKeyList(keys);
    // A line that matches no key is ignored.
    for (const std::string& line : lines)
        for (const std::string& key : keys)
            if (LoadSoftCfgKey(line, version, key))
                break;
}

// text is taken by value and consumed as it is searched.
void SplitParagraphs(std::string text, std::vector<std::string>& list) {
    list.clear();
    while (true) {
        std::size_t open = text.find("<p>");
        if (open == std::string::npos)
            return;
        text.erase(0, open + 3);
        std::size_t close = text.find("</p>");
        if (close == std::string::npos)
            return;
        list.push_back(text.substr(0, close));
        // Only the paragraph's text is erased, which leaves "</p>" at the front for the next "<p>"
        // search to skip. "<p>a</p><p>b</p>" gives "a" then "b". A final "<p>" without its "</p>"
        // adds nothing.
        text.erase(0, close);
    }
}

// ---- Base.dat ----

bool ReadBaseDatValue(std::string_view name, std::string& value) {
    const std::string path = platform::programFolder() + "Base.dat";
    value = ReadIniValue(path, "Setting", name);
    // There is only one retry. Each name still empty after it costs one 1000 ms pause, so every
    // absent Skip name in ReadBaseCfg adds a second to start-up.
    if (value.empty()) {
        // The installer may still be writing the file on a first start.
        platform::sleepMs(kBaseDatRetryMs);
        value = ReadIniValue(path, "Setting", name);
    }
    return !value.empty();
}

bool ReadBaseCfg(std::string& error) {
    for (const BaseDatName& item : kBaseDatNames) {
        std::string value;
        if (item.whenMissing == WhenMissing::UserLocale) {
            // The shipped Base.dat leaves the language out, so that the
            // program speaks the desktop's language; an installation pins it
            // with "language=CN" or "language=EN". Read without the retry:
            // a missing value is the ordinary case and must not delay start-up.
            value = ReadIniValue(platform::programFolder() + "Base.dat", "Setting", item.name);
            if (value.empty())
                value = platform::languageOfLocale(platform::userMessagesLocale());
        } else if (!ReadBaseDatValue(item.name, value)) {
            if (item.whenMissing == WhenMissing::Fail) {
                error = std::string(item.error);
                return false;
            }
            continue;
        }
        // value is not empty here. Only its first UTF-16 unit becomes the mark, and the name is
        // not stored in the base table.
        if (item.name == "DelFileTag") {
            std::u16string wide = utf8ToUtf16(value);
            app_state::setDeletedNameMark(wide.front());
            continue;
        }
        // The ':' is added so that the normalized lookup key matches it in any letter case.
        SetCfgValue(BaseCfgTable(), std::string(item.name) + ":", value);
    }
    return true;
}

// ---- lookups ----

std::string GetBaseCfg(std::string_view key) {
    std::string value;
    FindCfgValue(BaseCfgTable(), key, value);
    return value;
}

std::string GetSoftCfg(std::string_view key) {
    // Before InitSoftCfg raises SoftCfgLoaded, every lookup answers "", even for keys already in
    // the table.
    if (SoftCfgLoaded.load() == 0 || key.empty())
        return {};
    const std::string normal = NormalCfgKey(key);
    const std::string version = GetBaseCfg("Version");
    std::string value;
    // The edition part comes from the base table's "Version". If that is empty, the key searched
    // is "-" followed by the normal key.
    if (FindCfgValue(SoftCfgTable(), version + "-" + normal, value))
        return value;
    if (FindCfgValue(SoftCfgTable(), std::string(kDefaultPrefix) + normal, value))
        return value;
    // The trace is written only when both the edition key and the default key miss.
    TraceText("****** Get soft cfg failed: " + version + " " + normal);
    return {};
}

std::string GetChannelTag() {
    const std::string owner = GetBaseCfg("Owner");
    std::string detail;
    {
        std::lock_guard lock(detailMutex);
        detail = app_state::channelCode();
        const std::u16string baseDetail = utf8ToUtf16(GetBaseCfg("Detail"));
        // Sizes are counted in UTF-16 units. With channel code "1" and Detail "AB12", detail
        // becomes "AB12" and is stored as the channel code, so later calls keep it. The lock stops
        // two callers from both seeing the one-character code and replacing it together.
        if (utf8ToUtf16(detail).size() == 1 && !baseDetail.empty() && baseDetail.size() <= 4) {
            detail = utf16ToUtf8(baseDetail);
            app_state::setChannelCode(detail);
        }
    }
    // For example, Owner "ab", Version "v2" and code "x" give "AB-V2-X". Only ASCII letters are
    // upper-cased.
    return AsciiUpper(owner + "-" + GetBaseCfg("Version") + "-" + detail);
}

std::int32_t GetCfgKeyValue() {
    const std::string text = GetSoftCfg("Key");
    std::size_t i = 0;
    // Parsing follows atoi. Leading white space is skipped, one sign is allowed, and digits are
    // read until the first non-digit. Empty or non-numeric text gives 0.
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // n is capped at 2147483648, so "-2147483648" still gives INT_MIN. A larger positive value
        // is held at INT_MAX.
        if (n > std::int64_t{INT_MAX} + 1)
            n = std::int64_t{INT_MAX} + 1;  // saturate instead of overflowing
    }
    // -n fits in 32 bits because n never exceeds 2^31.
    if (negative)
        return static_cast<std::int32_t>(-n);
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT_MAX));
}

// ---- start-up ----

bool InitSoftCfg(std::string& error) {
    // The base table must hold "Brand", "Version" and "language" before the code page is set and
    // the package is read, which names its members from Brand and language.
    if (!ReadBaseCfg(error))
        return false;
    // Texts in 8-bit form on media are read in the language's code page.
    platform::setAnsiCodePageForLanguage(GetBaseCfg("language"));
    if (!GetSoftCfgFromFile(error))
        return false;
    // This is raised before the "Key" check so that GetSoftCfg can answer. A missing Key returns
    // false with error unchanged, and SoftCfgLoaded stays 1.
    SoftCfgLoaded.store(1);
    if (GetSoftCfg("Key").empty())
        return false;
    // The switches are read only here. Values merged into the package table later do not change
    // the flags.
    for (const CachedSwitch& s : kCachedSwitches)
        if (GetSoftCfg(s.key) == "1")
            s.flag->store(1);
    if (!LoadPackageSkins()) {
        error = "InitSoftCfg err 1";
        return false;
    }
    return true;
}

// Also restores the start-up defaults: the '!' mark and code page 936.
void ResetSoftCfgForTests() {
    BaseCfgTable().clear();
    SoftCfgTable().clear();
    LangTable().clear();
    LangLoaded.store(0);
    SoftCfgLoaded.store(0);
    MovFragRecoveryFlag.store(0);
    MtsFragRecoveryFlag.store(0);
    for (auto& f : VideoSampleFlags)
        f.store(0);
    app_state::setDeletedNameMark(u'!');
    platform::setAnsiCodePage(platform::CodePage::Cp936);
    ClearSkinFilesForTests();
}
