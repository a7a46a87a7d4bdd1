#pragma once

#include "editor/AccountEnumeration.h"
#include "editor/CommandTarget.h"

#include <memory>

class CKelveditDoc;
class CMainFrame;
class InteractiveCalls;

// The application: its start-up opens the one document on the local
// computer and shows the main frame with the view. It handles the About
// command.
class CKelveditApp : public CommandTarget {
public:
    // `userChoseStyle`: the user chose a Qt style, which the program then
    // keeps instead of its classic look (see EditorStyle).
    explicit CKelveditApp(AccountEnumerator enumerator = EnumerateAllAccounts,
                          bool userChoseStyle = false);
    ~CKelveditApp() override;

    // False when the document's start-up checks failed: no window was made
    // and the program ends with exit status 1.
    bool InitInstance();

    CKelveditDoc* Document() const { return m_doc.get(); }
    CMainFrame* MainFrame() const { return m_frame.get(); }

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;
    void OnAppAbout();

private:
    AccountEnumerator m_enumerator;
    bool m_userChoseStyle = false;
    std::unique_ptr<InteractiveCalls> m_calls; // the window's bound on remote calls
    std::unique_ptr<CKelveditDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
};
