// Sorts long lists full of equal keys with the standard library's checking
// mode on (this file and the sort are built with _GLIBCXX_DEBUG): a
// comparator that is no strict weak order aborts there. Without gtest,
// whose library is built without the checking mode.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "Base/TaggedMemory.h"
#include "FileModel/NodeSort.h"

namespace {

// Counts failed checks; main exits with 1 when it is nonzero, so a build step sees a failure
// without gtest.
int failures = 0;

// Prints one line naming the property, sort kind and direction, then lets the loops run on, so
// every failing kind is reported.
void check(bool ok, const char* what, int kind, bool ascending) {
    if (!ok) {
        std::fprintf(stderr, "FAIL %s (kind %d, %s)\n", what, kind, ascending ? "ascending" : "descending");
        ++failures;
    }
}

}  // namespace

int main() {
    // With seven names, sizes 0 to 2 and times 0 or 1 across 3000 nodes, nearly every comparison
    // ties on its key.
    constexpr int kNodes = 3000;
    // A fixed seed gives the same nodes and shuffles on each run.
    std::mt19937 random(7);
    std::vector<CFileNode> nodes(kNodes);
    const char16_t* names[] = {u"a", u"A", u"_", u"b", u"ab", u"Ab", u"a.jpg"};
    for (int i = 0; i < kNodes; ++i) {
        CFileNode& n = nodes[static_cast<std::size_t>(i)];
        n = CFileNode{};
        InitNamedNode(n, 5, names[random() % 7], random() % 4 == 0 ? kKindFolder : kKindFile);
        // Ids start at 6 and are all distinct, so they can settle every tie.
        n.id = static_cast<std::uint32_t>(i + 6);
        n.size = random() % 3;  // mostly equal keys
        n.ctime = static_cast<PackedTime>(random() % 2);
        n.mtime = static_cast<PackedTime>(random() % 2);
    }
    // Kind 4 is only sorted, so any fault the checking mode finds aborts there; its results are
    // not checked, because the comparison below knows only kinds 0 to 3.
    for (int kind = 0; kind <= 4; ++kind) {
        for (bool ascending : {true, false}) {
            std::vector<SortEntry> entries;
            for (int i = 0; i < kNodes; ++i)
                entries.push_back({nodes[static_cast<std::size_t>(i)].id, i % 10 == 3 ? nullptr : &nodes[static_cast<std::size_t>(i)]});
            std::shuffle(entries.begin(), entries.end(), random);
            // The same entries are sorted again from another shuffle, so the two results must
            // agree position by position.
            std::vector<SortEntry> again = entries;
            SortNodeEntries(entries, static_cast<SortKind>(kind), ascending);
            if (kind == 4)
                continue;
            // Same keys in another order give the same result: ties go by id.
            std::shuffle(again.begin(), again.end(), random);
            SortNodeEntries(again, static_cast<SortKind>(kind), ascending);
            bool same = true, unresolvedLast = true, ordered = true;
            bool seenUnresolved = false;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                same = same && (entries[k].node == nullptr) == (again[k].node == nullptr) &&
                       (entries[k].node == nullptr || entries[k].id == again[k].id);
                seenUnresolved = seenUnresolved || !entries[k].node;
                // For example, resolved, null, resolved: at the third entry a null has been seen
                // and the node is set, so unresolvedLast turns false.
                unresolvedLast = unresolvedLast && (!seenUnresolved || !entries[k].node);
                if (k > 0 && entries[k].node && entries[k - 1].node) {
                    int c = kind == 0 ? CompareNodeNames(entries[k - 1], entries[k])
                          : kind == 1 ? CompareNodeSizes(entries[k - 1], entries[k])
                          : kind == 2 ? CompareCreationTimes(entries[k - 1], entries[k])
                                      : CompareModificationTimes(entries[k - 1], entries[k]);
                    // The comparison is strict, so neighbours that compare equal fail; the check
                    // passes only if each compare function itself orders equal keys by something
                    // further, such as id.
                    ordered = ordered && (ascending ? c < 0 : c > 0);
                }
            }
            check(same, "ties are ordered by id", kind, ascending);
            check(unresolvedLast, "unresolved ids come last", kind, ascending);
            check(ordered, "the list is ordered", kind, ascending);
        }
    }
    // Each node is freed only after all sorts are done with it.
    for (CFileNode& n : nodes)
        FreeFileNode(&n);
    std::printf("%s\n", failures ? "FAILED" : "sorts are strict weak orders");
    // The exit status carries the result: 0 when every check passed, 1 otherwise.
    return failures ? 1 : 0;
}
