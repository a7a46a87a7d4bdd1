#include "editor/CommandFamily.h"

#include "editor/CUserView.h"

CommandFamily::CommandFamily(CUserView& view) : m_view(view) {}

bool CommandFamily::Recorded(int) const {
    return false;
}

CKelveditDoc& CommandFamily::Doc() const {
    return m_view.Document();
}
