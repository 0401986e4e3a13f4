// The program's three configuration tables and the start-up sequence that
// fills them: the base table from Base.dat beside the program, the package
// table (every edition's settings) and the language table, both from the
// configuration package. Every text and switch of the program is looked up
// here by an English key, with or without its trailing ':' and in any
// letter case. Values are UTF-8 texts; a missing key reads as "".
//
// The tables are filled once during start-up and then read from every
// thread. The update check later merges fetched values into the package
// table from another thread, so each table guards its entries with a lock:
// a lookup never sees a half-written entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct CfgEntry {
    std::string key;    // lower case, ends in ':'
    std::string value;  // as read, trimmed
};

// An ordered table of unique keys, searched from the front. Entries are only
// added or have their value replaced.
class CfgTable {
public:
    // Lower-cases the key; replaces the value of an equal key or appends.
    void set(std::string_view key, std::string_view value);
    // Exact comparison with the stored keys; a miss leaves `value` unchanged.
    bool find(std::string_view normalKey, std::string& value) const;
    std::vector<CfgEntry> entries() const;
    void clear();

private:
    mutable std::shared_mutex mutex_;
    std::vector<CfgEntry> entries_;
};

CfgTable& BaseCfgTable();
CfgTable& SoftCfgTable();
CfgTable& LangTable();

// The table primitives. SetCfgValue lower-cases the key as given.
// FindCfgValue: an empty key finds nothing; otherwise the key gets its ':'
// and is lower-cased before the search.
void SetCfgValue(CfgTable& table, std::string_view key, std::string_view value);
bool FindCfgValue(const CfgTable& table, std::string_view key, std::string& value);

// The key as every lookup compares it: with a trailing ':', ASCII letters in
// lower case.
std::string NormalCfgKey(std::string_view key);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Set once the language member has been read; GetLangText answers "" before.
extern std::atomic<std::int32_t> LangLoaded;
// Set by InitSoftCfg once the package has been read; GetSoftCfg answers "" before.
extern std::atomic<std::int32_t> SoftCfgLoaded;
// Switches cached by InitSoftCfg from "MovFragRecovery" and "MtsFragRecovery".
extern std::atomic<std::int32_t> MovFragRecoveryFlag;
extern std::atomic<std::int32_t> MtsFragRecoveryFlag;
// From "VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20".
extern std::atomic<std::int32_t> VideoSampleFlags[4];

// Lines longer than this are cut to it.
constexpr std::size_t kMaxCfgLineChars = 1023;

// Splits the UTF-16 text of a package member (its first character, the byte
// order mark, is skipped untested) into its lines at CR LF, drops comments
// ("//" at a line's start, or after a blank or tab) and empty lines, and
// appends the rest unchanged, as UTF-8, in file order. True when at least
// one line was found.
bool ParseCfgText(std::u16string_view text, std::vector<std::string>& lines);

// The 59 package keys in their fixed order, each ending in ':'.
void BuildSoftCfgKeyList(std::vector<std::string>& keys);

// Stores the trimmed rest of the line in the package table when the line
// begins with "Default-" + key or with version + "-" + key (case-sensitive).
bool LoadSoftCfgKey(std::string_view line, std::string_view version, std::string_view key);

// Runs every line through the key list: the first key that matches ends the
// search for that line.
void LoadSoftCfgLines(const std::vector<std::string>& lines, std::string_view version);

// The texts between each "<p>" and the next "</p>", in order.
void SplitParagraphs(std::string text, std::vector<std::string>& list);

// One value of section "Setting" of Base.dat in the program folder. An empty
// value is read once more after 1000 ms. True when the value is not empty.
bool ReadBaseDatValue(std::string_view name, std::string& value);
// Fills the base table from Base.dat; "ReadBaseCfg err 1/2" for a missing
// "Brand" or "Version". A missing "language" is taken from the user's locale
// (LC_ALL, LC_MESSAGES, LANG: "zh..." gives "CN", anything else "EN").
// "DelFileTag" sets the deleted-name mark.
bool ReadBaseCfg(std::string& error);

std::string GetBaseCfg(std::string_view key);
// The value for the configured edition ("Version" + "-" + key), else the
// common one ("Default-" + key), else "".
std::string GetSoftCfg(std::string_view key);

// "Owner-Version-Detail" in upper case.
std::string GetChannelTag();
// The package value "Key" read as atoi reads a number: the edition code.
std::int32_t GetCfgKeyValue();

// The start-up sequence: Base.dat, the package's settings and language
// texts, the cached switches, the skin images. On failure `error` names the
// failed step; it stays as it was when the package value "Key" is empty.
bool InitSoftCfg(std::string& error);

// Empties every table and clears every flag (tests only).
void ResetSoftCfgForTests();
