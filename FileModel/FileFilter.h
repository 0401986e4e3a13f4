// The one file filter of the results page's search: a name keyword, a size
// range and date ranges. Files that pass get the shown flag; the filter
// result view (view mode -1) lists only shown nodes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PackedTime.h"
#include "Base/PartInfo.h"

constexpr PackedTime kFilterEarliestTime = 0x420000;  // 1980-01-01 00:00:00
constexpr std::uint32_t kFilterLargestKb = 0x8000000;

struct CFileFilter {
    std::string keyword;  // words separated by blanks, ';', '*' or '?'
    std::uint32_t minSizeKb = 0;
    std::uint32_t maxSizeKb = kFilterLargestKb;
    PackedTime creationFrom = kFilterEarliestTime;
    PackedTime creationTo = 0;
    PackedTime modificationFrom = kFilterEarliestTime;
    PackedTime modificationTo = 0;
    // Edited as the access-time range; nodes keep no access time, so no
    // node is ever tested against it.
    PackedTime thirdFrom = kFilterEarliestTime;
    PackedTime thirdTo = 0;
};

// The defaults: no keyword, every size, dates from 1980-01-01 to today
// 23:59:59 (local); when the local date cannot be read, to 1980-01-01 23:59:59.
void InitFileFilter();
// The same with `now` as the current time (tests).
void InitFileFilterAt(std::time_t now);
void GetFileFilter(CFileFilter& out);
// Stores the filter and rebuilds its word list.
void SetFileFilter(const CFileFilter& filter);

// The words of a keyword: '*', ';' and '?' count as blanks, runs of blanks
// separate words; no word is empty.
std::vector<std::u16string> BuildFilterWords(std::string_view keyword);
void SplitFilterWords(std::u16string_view text, std::vector<std::u16string>& words);

// True when the name holds every word, ASCII letters in any case.
bool MatchFilterWords(std::u16string_view name, const std::vector<std::u16string>& words);
// Each known time must lie in its own range (inclusive); a time of 0 is
// unknown and passes its own range, never the other one.
bool MatchFilterDates(const CFileFilter& filter, PackedTime ctime, PackedTime mtime);

// A filter with its words, taken once for a pass over many nodes.
struct FilterRule {
    CFileFilter filter;
    std::vector<std::u16string> words;

    // Size (in whole KB, 64-bit), name and dates of a file.
    bool passes(const CFileNode& file) const;
    // Sets the shown flag of a file that passes; clears it on every other
    // node (folders are settled by the folder pass).
    void apply(CFileNode& node) const;
};
FilterRule CurrentFilterRule();

// One node against the stored filter; nothing for null or a nameless node.
void ApplyFileFilter(CFileNode* node);

// Every node of the record by the rule, then its folders from the root.
void ApplyFilterToPart(CPartInfo& record, const FilterRule& rule);
// A file's shown flag as it is; a folder is shown when a child other than
// the root is (every child is visited). A missing node is not shown.
bool MarkShownFolders(CPartInfo& record, std::uint32_t id);
