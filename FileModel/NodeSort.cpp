/*
 * Provides three-way comparators that put entries with a node before those without, then compare
 * by name, size or time, breaking ties by id so that only equal ids compare equal. SortNodeEntries
 * first moves unresolved entries to the end with a stable partition. It then sorts only the
 * resolved range and reverses only that range for descending order, so unresolved entries stay
 * last in either direction.
 */
#include "FileModel/NodeSort.h"

#include <algorithm>

namespace {

// Entries without a node go last; two of them keep id order.
bool unresolvedOrder(const SortEntry& a, const SortEntry& b, int& result) {
    // Returns false only when both entries resolve, leaving the real key comparison to the caller.
    if (a.node && b.node)
        return false;
    if (a.node)
        result = -1;
    else if (b.node)
        result = 1;
    else
        result = a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
    return true;
}

int byId(const SortEntry& a, const SortEntry& b) { return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0); }

// Breaking ties by id keeps the comparator a strict weak order even when many nodes share a key.
template <class T>
int byKey(T x, T y, const SortEntry& a, const SortEntry& b) {
    if (x != y)
        return x < y ? -1 : 1;
    return byId(a, b);
}

// One mapping for both sides: comparing 'A' with '_' as is but 'a' with '_'
// folded would make the order circular.
char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

int CompareNodeNames(const SortEntry& a, const SortEntry& b) {
    int result = 0;
    if (unresolvedOrder(a, b, result))
        return result;
    // Descending order reverses the whole resolved range, so folders then come after files.
    const bool folderA = a.node->isFolder(), folderB = b.node->isFolder();
    if (folderA != folderB)
        return folderA ? -1 : 1;
    const std::u16string_view x = NodeName(*a.node), y = NodeName(*b.node);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing "Ab" with "a_": A folds to a, then '_' (0x5F) is less than 'b' (0x62), so "a_"
        // goes first. Non-ASCII units are compared as they are.
        const char16_t cx = foldAscii(x[i]), cy = foldAscii(y[i]);
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    // A name that is a prefix of another goes first: "abc" before "abcd".
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return byId(a, b);
}

int CompareNodeSizes(const SortEntry& a, const SortEntry& b) {
    int result = 0;
    if (unresolvedOrder(a, b, result))
        return result;
    return byKey<std::uint64_t>(a.node->size, b.node->size, a, b);
}

int CompareCreationTimes(const SortEntry& a, const SortEntry& b) {
    int result = 0;
    if (unresolvedOrder(a, b, result))
        return result;
    return byKey<PackedTime>(a.node->ctime, b.node->ctime, a, b);
}

int CompareModificationTimes(const SortEntry& a, const SortEntry& b) {
    int result = 0;
    if (unresolvedOrder(a, b, result))
        return result;
    return byKey<PackedTime>(a.node->mtime, b.node->mtime, a, b);
}

void SortNodeEntries(std::span<SortEntry> entries, SortKind kind, bool ascending) {
    // Given does no comparing; descending only reverses the list, unresolved entries included.
    if (kind == SortKind::Given) {
        if (!ascending)
            std::reverse(entries.begin(), entries.end());
        return;
    }
    int (*compare)(const SortEntry&, const SortEntry&) = nullptr;
    switch (kind) {
    case SortKind::Name: compare = CompareNodeNames; break;
    case SortKind::Size: compare = CompareNodeSizes; break;
    case SortKind::CreationTime: compare = CompareCreationTimes; break;
    case SortKind::ModificationTime: compare = CompareModificationTimes; break;
    // An unknown kind leaves the list unchanged.
    default: return;
    }
    // The stable partition keeps the unresolved entries in their former order.
    auto resolvedEnd = std::stable_partition(entries.begin(), entries.end(),
                                             [](const SortEntry& e) { return e.node != nullptr; });
    // The three-way result is turned into the less-than test that std::sort needs.
    std::sort(entries.begin(), resolvedEnd, [compare](const SortEntry& a, const SortEntry& b) { return compare(a, b) < 0; });
    if (!ascending)
        std::reverse(entries.begin(), resolvedEnd);
}
