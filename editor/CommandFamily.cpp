#include "editor/CommandFamily.h"

CommandFamily::CommandFamily(CommandContext& view) : m_view(view) {}

bool CommandFamily::Recorded(int) const {
    return false;
}

CKelveditDoc& CommandFamily::Doc() const {
    return m_view.Document();
}
