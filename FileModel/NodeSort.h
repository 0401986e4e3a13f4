// Orders the node lists of the list views by name, size or time.
//
// The comparators are strict weak orders, as std::sort needs them to be:
// nodes with equal keys are ordered by id, and entries without a node
// (an id that does not resolve) come after every node. A comparator that
// calls equal keys "before" in both directions lets std::sort run past the
// ends of the list.
#pragma once

#include <cstdint>
#include <span>

#include "Base/FileNode.h"

enum class SortKind : std::uint32_t {
    Name = 0,
    Size = 1,
    CreationTime = 2,
    ModificationTime = 3,
    Given = 4,  // keep the list's order
};

struct SortEntry {
    std::uint32_t id = 0;
    const CFileNode* node = nullptr;  // null: the id did not resolve
};

// Negative when `a` goes first. Folders before files, then names with ASCII
// letters folded to lower case, a name that is a prefix of another first.
int CompareNodeNames(const SortEntry& a, const SortEntry& b);
// Smaller sizes first (64-bit).
int CompareNodeSizes(const SortEntry& a, const SortEntry& b);
// Earlier packed times first (compared as unsigned 32-bit values).
int CompareCreationTimes(const SortEntry& a, const SortEntry& b);
int CompareModificationTimes(const SortEntry& a, const SortEntry& b);

// Sorts by the kind: entries with a node by the comparator (reversed when
// not ascending), then the entries without one, in their former order.
// Kind Given keeps the order and only reverses it when not ascending.
void SortNodeEntries(std::span<SortEntry> entries, SortKind kind, bool ascending);
