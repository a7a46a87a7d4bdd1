#pragma once

#include "editor/AccountSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// The editor's undo and redo for the computer shown. Each step is one
// command's change to one account's part of the registry, kept as the
// snapshots before and after it, so undoing writes back exactly what was
// there and redoing exactly what the command wrote.
class UndoHistory {
public:
    // Steps kept at most; the oldest goes first.
    static constexpr size_t MaxSteps = 100;

    struct Step {
        AccountSnapshot before;
        AccountSnapshot after;
        uint32_t entryNumber = 0; // the entry the command worked on, or 0
    };

    // A new step; the steps that were undone can no longer be redone.
    void Push(Step step);
    void Clear();

    // The step an undo or a redo would apply, or null.
    const Step* NextUndo() const;
    const Step* NextRedo() const;
    // The step returned by NextUndo (NextRedo) has been applied.
    void Undone();
    void Redone();

private:
    std::deque<Step> m_steps;
    size_t m_done = 0; // steps in effect: [0, m_done) can be undone, the rest redone
};
