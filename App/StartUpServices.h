// The application's small start-up services and shared values: the
// run-state file "RunInfo.txt", the system version text, the run counter,
// the report opt-in, the support code, the notice and links that the update
// check leaves for the windows, and a wide-to-multibyte conversion.
//
// The notice and the link list are written by the start-up thread and read
// by the UI thread: both sit behind one lock and readers get copies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- the run-state file ----

// "RunInfo.txt" in the data folder.
std::string RunInfoPath();
// Appends "YYYY-MM-DD hh:mm:ss N" and CR LF; only for the maker's own
// brands (IsOwnBrand). Nothing happens when the file cannot be opened or
// another writer holds it. State 0: the run started; 1: it ended normally.
void WriteRunInfo(std::uint32_t state);
// Counts the states after the last "1" (lines of exactly 21 characters,
// ended by LF or CR LF; others are skipped), the current run's 0 included.
// From 2 on, event 1 "Last run failed %u   " reports the runs that did not
// end; returns 1 when two or more did, else 0 (also when the file cannot be
// opened).
int CheckLastRunInfo();

// ---- system, counter, opt-in, support code ----

// "major.minor.bits" of the running system ("6.1.64").
void GetOsVersionText(std::string& out);
// The number of this start, kept in the registry value "RunNum": missing
// gives 1 and stores "1"; else its first character c gives c - 47 and is
// raised by one while below '~' (from '~' on the count stays at 79).
int IncrementRunCount();
// The registry value "JoinImproveSoft" is "1".
bool GetJoinImproveFlag();
// "NNNN-NNN" and a check digit: the sum of the seven digits modulo 10.
std::string MakeServeCode();
// The stored "ServeCode" when it is exactly 9 characters long, else a new
// code, stored and returned.
std::string GetServeCode();

// ---- what the update check leaves for the windows ----

struct PendingNoticeData {
    int level = 0;  // 2 update advised, 3 update required
    std::string text;
    std::string link;
};
// Keeps the notice of the highest level: a level not above the stored one
// changes nothing.
void SetPendingNotice(int level, const std::string& text, const std::string& link);
PendingNoticeData PendingNotice();

using UpdateLink = std::pair<std::string, std::string>;  // text, address
void SetUpdateLinkList(std::vector<UpdateLink> links);
std::vector<UpdateLink> UpdateLinkList();

// The language text "PreparePreview", taken once the texts are loaded.
void SetPreparePreviewText(const std::string& text);
std::string PreparePreviewText();

// Empties the notice, the links and the preview text (tests).
void ResetStartUpValuesForTests();

// ---- text conversion ----

constexpr unsigned kCodePageAnsi = 0;      // the ANSI code page in force
constexpr unsigned kCodePageUtf8 = 65001;

// Converts the zero-terminated `src` (with its terminator) into `dst` of
// `dstSize` bytes, in UTF-8 or the ANSI code page. Null when a pointer is
// null or dstSize is not positive (nothing written); null with dst[0] = 0
// when a character has no form in the code page or the result and its
// terminator do not fit. Otherwise dst, terminated.
char* WideToMultiByte(char* dst, const wchar_t* src, int dstSize, unsigned codePage);
