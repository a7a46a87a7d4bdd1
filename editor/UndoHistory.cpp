/*
 * Moves one cursor, m_done, through a queue of steps: undo lowers it and redo raises it, while the
 * steps stay in place until Push or Clear.
 */
#include "editor/UndoHistory.h"

void UndoHistory::Push(Step step) {
    // With 5 steps of which 2 are undone, this drops those 2 and the new one becomes the fourth.
    m_steps.resize(m_done);
    m_steps.push_back(std::move(step));
    if (m_steps.size() > MaxSteps) {
        m_steps.pop_front();
    }
    m_done = m_steps.size();
}

void UndoHistory::Clear() {
    m_steps.clear();
    m_done = 0;
}

const UndoHistory::Step* UndoHistory::NextUndo() const {
    return m_done > 0 ? &m_steps[m_done - 1] : nullptr;
}

const UndoHistory::Step* UndoHistory::NextRedo() const {
    return m_done < m_steps.size() ? &m_steps[m_done] : nullptr;
}

void UndoHistory::Undone() {
    if (m_done > 0) {
        --m_done;
    }
}

void UndoHistory::Redone() {
    if (m_done < m_steps.size()) {
        ++m_done;
    }
}
