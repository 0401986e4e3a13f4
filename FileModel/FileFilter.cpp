/*
 * Keeps the program's single file filter behind a lock, with its keyword already split into words.
 * SetFileFilter builds a FilterRule and swaps it in, and other threads read it only through the
 * copies CurrentFilterRule returns. A rule's apply sets or clears a file's shown flag.
 * ApplyFilterToPart does this for every node of a record, then MarkShownFolders walks the tree
 * from the root so that a folder is shown exactly when some file below it is.
 */
#include "FileModel/FileFilter.h"

#include <algorithm>
#include <mutex>

#include "Base/TextUtil.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TreeWalk.h"

namespace {

// The results page edits it on the UI thread; the lock keeps a copy taken
// by any other thread whole.
std::mutex filterLock;
// The filter and its words, always replaced together under filterLock, so a reader never sees
// words from one keyword paired with another filter.
FilterRule current;

// Gives 23:59:59 on the local day of `now`. If localtime_r fails, it gives the end of 1980-01-01.
PackedTime endOfDay(std::time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local))
        return PackDateTime(1, 1, 1980, 23, 59, 59);
    return PackDateTime(static_cast<std::uint32_t>(local.tm_mon + 1), static_cast<std::uint32_t>(local.tm_mday),
                        static_cast<std::uint32_t>(local.tm_year + 1900), 23, 59, 59);
}

bool inRange(PackedTime t, PackedTime from, PackedTime to) { return t >= from && t <= to; }

}  // namespace

void InitFileFilter() { InitFileFilterAt(std::time(nullptr)); }

void InitFileFilterAt(std::time_t now) {
    CFileFilter f;
    // All three upper date bounds become the end of today, so every file dated up to now passes.
    // The other fields keep CFileFilter's defaults.
    f.creationTo = f.modificationTo = f.thirdTo = endOfDay(now);
    SetFileFilter(f);
}

void GetFileFilter(CFileFilter& out) {
    std::lock_guard lock(filterLock);
    out = current.filter;
}

void SetFileFilter(const CFileFilter& filter) {
    // The words are built before taking the lock, so the lock is held only for the swap.
    FilterRule rule{filter, BuildFilterWords(filter.keyword)};
    std::lock_guard lock(filterLock);
    current = std::move(rule);
}

FilterRule CurrentFilterRule() {
    std::lock_guard lock(filterLock);
    return current;
}

std::vector<std::u16string> BuildFilterWords(std::string_view keyword) {
    std::u16string text = utf8ToUtf16(keyword);
    // Wildcards and separators become blanks, so "*.jpg;photo" yields the words ".jpg" and
    // "photo".
    for (char16_t& c : text)
        if (c == u'*' || c == u';' || c == u'?')
            c = u' ';
    TrimBlanks(text);
    std::vector<std::u16string> words;
    if (!text.empty())
        SplitFilterWords(text, words);
    return words;
}

// Splits on runs of spaces, so leading, trailing or repeated blanks produce no empty words.
void SplitFilterWords(std::u16string_view text, std::vector<std::u16string>& words) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != u' ')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
}

bool MatchFilterWords(std::u16string_view name, const std::vector<std::u16string>& words) {
    // Every word must occur in the name, ignoring case. An empty list matches any name.
    for (const std::u16string& w : words)
        if (!ContainsNoCase(name, w))
            return false;
    return true;
}

bool MatchFilterDates(const CFileFilter& filter, PackedTime ctime, PackedTime mtime) {
    // A zero time counts as unknown and passes. The bounds are inclusive.
    if (ctime != 0 && !inRange(ctime, filter.creationFrom, filter.creationTo))
        return false;
    if (mtime != 0 && !inRange(mtime, filter.modificationFrom, filter.modificationTo))
        return false;
    return true;
}

bool FilterRule::passes(const CFileNode& file) const {
    // Sizes of 4 TB and more must not wrap into a small number of KB.
    const std::uint64_t kb = file.size >> 10;
    if (kb < filter.minSizeKb || kb > filter.maxSizeKb)
        return false;
    return MatchFilterWords(NodeName(file), words) && MatchFilterDates(filter, file.ctime, file.mtime);
}

void FilterRule::apply(CFileNode& node) const {
    // A folder is always hidden here; MarkShownFolders later sets it from its files.
    const bool shown = !node.isFolder() && passes(node);
    node.flags = static_cast<std::uint16_t>(shown ? node.flags | kNodeShown : node.flags & ~kNodeShown);
}

void ApplyFileFilter(CFileNode* node) {
    if (!node || !node->name)
        return;
    CurrentFilterRule().apply(*node);
}

void ApplyFilterToPart(CPartInfo& record, const FilterRule& rule) {
    for (std::uint32_t id = 1; id < record.nodes().nodeCount; ++id)
        if (CFileNode* n = GetFileNode(record, id))
            rule.apply(*n);
    MarkShownFolders(record, kRootNodeId);
}

bool MarkShownFolders(CPartInfo& record, std::uint32_t id) {
    struct Frame : WalkFrame {
        bool shown = false;
    };
    bool result = false;
    auto pass = [&](Frame* parent, bool shown) {
        if (parent)
            parent->shown = parent->shown || shown;
        else
            result = shown;
    };
    auto enter = [&](std::uint32_t nodeId, Frame& self, Frame* parent) {
        // A child entry naming the root id is skipped, so the walk never enters the root again.
        CFileNode* n = (parent && nodeId == kRootNodeId) ? nullptr : GetFileNode(record, nodeId);
        if (!n)
            return false;
        if (!n->isFolder()) {
            pass(parent, (n->flags & kNodeShown) != 0);
            return false;
        }
        self.kids = n->childIds;
        // The count is capped at the capacity so the walk never reads past the stored child ids.
        self.count = n->childIds ? std::min(n->childCount, n->childCapacity) : 0;
        return true;
    };
    // Runs after all children: the folder is shown if any file beneath it was, and it passes that
    // up to its parent.
    auto leave = [&](Frame& self, Frame* parent) {
        CFileNode* n = GetFileNode(record, self.id);
        n->flags = static_cast<std::uint16_t>(self.shown ? n->flags | kNodeShown : n->flags & ~kNodeShown);
        pass(parent, self.shown);
    };
    WalkTree<Frame>(id, record.nodes().nodeCount, enter, leave);
    return result;
}
