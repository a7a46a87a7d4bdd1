#pragma once

#include "editor/CommandTarget.h"

#include <QMainWindow>

#include <map>
#include <vector>

class CKelveditDoc;
class CUserView;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

// The main window: menu bar 128, the toolbar, the status bar with its
// message pane and lock-key indicators, accelerator table 128, and the view.
// It routes every command to the view, to itself and to the application, in
// that order, and keeps each command's enabled and checked state up to date
// whenever a menu opens, the selection changes, a command has run, and on a
// short timer for the toolbar.
class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    static constexpr int FrameWidth = 640;
    static constexpr int FrameHeight = 480;
    static constexpr int MinimumWidth = 400;
    static constexpr int MinimumHeight = 240;

    CMainFrame(CKelveditDoc& doc, CommandTarget* application, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CUserView* View() const { return m_view; }
    QToolBar* ToolBar() const { return m_toolBar; }
    // The one action of a command in the menu bar, the toolbar and the
    // accelerators, or null.
    QAction* Action(int command) const;
    // The actions of submenu `submenu` of menu 134, made for one popup.
    QMenu* CreateContextMenu(int submenu);

    // Runs a command as the class library routes it: only when its enabling
    // rule allows it now. True when it ran.
    bool ExecuteCommand(int command);
    // The state the enabling rules give a command now; disabled when no
    // target handles it.
    CommandUI QueryCommand(int command);
    void UpdateActions(const QList<QAction*>& actions);
    void UpdateAllActions();

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window offers no menu of its own over the toolbar and the menu bar:
    // the tree's menus are the program's only context menus.
    QMenu* createPopupMenu() override;

private:
    QAction* CreateAction(int command, const QString& text);
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateAccelerators();
    void OnTitleChanged(const QString& title);
    void OnContextMenuRequested(int submenu, const QPoint& globalPos);
    void CenterOnScreen();

    CKelveditDoc& m_doc;
    CommandTarget* m_application;
    CUserView* m_view;
    QToolBar* m_toolBar = nullptr;
    QTimer* m_idleTimer = nullptr;
    std::map<int, QAction*> m_actions; // by command number
    std::vector<QLabel*> m_indicators; // CAP, NUM, SCRL
};
