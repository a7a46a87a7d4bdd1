/*
 * Builds the editor's long-lived objects at start-up, releases them in reverse order and answers
 * the About command. The frame holds on to the document and to this object, so both must outlive
 * it.
 */
#include "editor/CKelveditApp.h"

#include "editor/CAboutDlg.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/EditorStyle.h"
#include "editor/InteractiveCalls.h"
#include "editor/Resources.h"

CKelveditApp::CKelveditApp(AccountEnumerator enumerator, bool userChoseStyle)
    : m_enumerator(std::move(enumerator)), m_userChoseStyle(userChoseStyle) {}

CKelveditApp::~CKelveditApp() {
    // The frame and its view refer to the document, so they go first.
    m_frame.reset();
    m_doc.reset();
    m_calls.reset();
}

bool CKelveditApp::InitInstance() {
    EditorStyle::Apply(m_userChoseStyle);
    // Made before the document and released after it, so it is in place while the document is
    // created and destroyed.
    m_calls = std::make_unique<InteractiveCalls>();
    m_doc = CKelveditDoc::Create(m_enumerator);
    if (!m_doc) {
        return false;
    }
    m_frame = std::make_unique<CMainFrame>(*m_doc, this);
    m_doc->OnNewDocument();
    m_frame->show();
    return true;
}

// False means the command was not handled here.
bool CKelveditApp::OnCommand(int command) {
    if (command != CmdAppAbout) {
        return false;
    }
    OnAppAbout();
    return true;
}

bool CKelveditApp::OnUpdateCommand(CommandUI& ui) {
    if (ui.command != CmdAppAbout) {
        return false;
    }
    ui.enabled = true;
    return true;
}

void CKelveditApp::OnAppAbout() {
    CAboutDlg about(m_frame.get());
    about.DoModal();
}
