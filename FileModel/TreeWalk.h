// Depth-first walks over the child-id arrays of a node table, without
// recursion. Tables come from damaged media: a folder may list an ancestor
// as its child, or one node may be listed twice, and a chain of folders may
// be a hundred thousand deep. Every walk keeps a mark per id, enters each id
// at most once and keeps its own stack on the heap, so it ends after at most
// one visit per id of the table.
#pragma once

#include <cstdint>
#include <vector>

// The ids one walk has entered; ids outside the table are never entered.
class VisitMarks {
public:
    explicit VisitMarks(std::uint32_t idBound) : seen_(idBound, false) {}
    // True the first time an id inside the bound is met.
    bool first(std::uint32_t id) {
        if (id >= seen_.size() || seen_[id])
            return false;
        seen_[id] = true;
        return true;
    }

private:
    std::vector<bool> seen_;
};

// A frame of a walk: the node's id and its children. Walks derive their
// frames from it and add what they gather.
struct WalkFrame {
    std::uint32_t id = 0;
    const std::uint32_t* kids = nullptr;
    std::uint32_t count = 0;
    std::uint32_t next = 0;
};

// Walks the tree below `rootId` (ids below `idBound`).
// - enter(id, Frame& self, Frame* parent) -> bool: called once per id (the
//   root with a null parent); fills self.kids and self.count and returns
//   true to descend. A node it does not descend into is finished there (it
//   may fold its result into the parent at once).
// - leave(Frame& self, Frame* parent): called after all of a descended
//   node's children, the parent being null for the root.
// A child array must stay in place while its node's frame is open; it may
// change once the node is left.
template <class Frame, class Enter, class Leave>
void WalkTree(std::uint32_t rootId, std::uint32_t idBound, Enter&& enter, Leave&& leave) {
    VisitMarks marks(idBound);
    std::vector<Frame> stack;
    Frame root{};
    root.id = rootId;
    if (!marks.first(rootId) || !enter(rootId, root, static_cast<Frame*>(nullptr)))
        return;
    stack.push_back(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.count) {
            const std::uint32_t childId = top.kids[top.next++];
            if (!marks.first(childId))
                continue;
            Frame child{};
            child.id = childId;
            if (enter(childId, child, &top))
                stack.push_back(child);
            continue;
        }
        Frame done = top;
        stack.pop_back();
        leave(done, stack.empty() ? nullptr : &stack.back());
    }
}
