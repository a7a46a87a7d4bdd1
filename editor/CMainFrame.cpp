/*
 * Builds the editor's main window and passes its commands on to whoever handles them. A command
 * number leads to one QAction in m_actions, which the main menu, the shortcuts and the toolbar
 * share, so one update reaches all three. A triggered action, a key in the tree or a choice in a
 * context menu ends in ExecuteCommand, which asks QueryCommand for permission first. The build
 * order matters: the menus come first because the accelerators and the toolbar look up the actions
 * made there, and the view must exist before UpdateAllActions asks it anything.
 */
#include "editor/CMainFrame.h"

#include "editor/CKelveditDoc.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/ResourceImages.h"
#include "editor/Resources.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {

// How often the toolbar's buttons follow their enabling rules while the
// program is idle.
constexpr int IdleUpdateMs = 250;

// These commands are checkable from the start. Any other action becomes checkable in UpdateActions
// once its rule reports it as checked.
bool IsCheckable(int command) {
    return command == CmdViewToolbar || command == CmdViewStatusBar || command == CmdLogTaskRuns;
}

} // namespace

// The document is held by reference and must outlive the frame. The application may be null; the
// routing loops skip it then.
CMainFrame::CMainFrame(CKelveditDoc& doc, CommandTarget* application, QWidget* parent)
    : QMainWindow(parent), m_doc(doc), m_application(application) {
    setWindowIcon(QIcon(QPixmap::fromImage(ResourceImages::ProgramIcon())));
    CreateMenus();
    CreateAccelerators();
    CreateToolBar();
    CreateStatusBar();

    // m_view has no value before this line and is the first target asked, so no command may be
    // queried or run earlier.
    m_view = new CUserView(doc, this);
    setCentralWidget(m_view);
    connect(m_view, &CUserView::SelectionChanged, this, &CMainFrame::UpdateAllActions);
    connect(m_view->Tree(), &CUserTreeCtrl::ContextMenuRequested, this,
            &CMainFrame::OnContextMenuRequested);
    // Keys take the same way as menu choices, so a key whose command is disabled has no effect.
    connect(m_view->Tree(), &CUserTreeCtrl::KeyCommandRequested, this, &CMainFrame::ExecuteCommand);

    connect(&m_doc, &CKelveditDoc::TitleChanged, this, &CMainFrame::OnTitleChanged);
    connect(&m_doc, &CKelveditDoc::ServiceStateChanged, this, &CMainFrame::UpdateAllActions);
    // The connection catches later changes alone, so the title the document already has is shown
    // by hand.
    OnTitleChanged(m_doc.Title());

    // Small enough for a small screen, large enough to keep the menu bar,
    // the toolbar and a few lines of the tree in view.
    setMinimumSize(MinimumWidth, MinimumHeight);
    // The size comes before the centring, because CenterOnScreen works from width() and height().
    resize(FrameWidth, FrameHeight);
    CenterOnScreen();

    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(IdleUpdateMs);
    // The timer refreshes the toolbar's actions; a menu refreshes its own in aboutToShow. Since
    // the actions are shared, a toolbar command's menu item and shortcut are refreshed here as
    // well.
    connect(m_idleTimer, &QTimer::timeout, this, [this] { UpdateActions(m_toolBar->actions()); });
    m_idleTimer->start();
    UpdateAllActions();
}

CMainFrame::~CMainFrame() = default;

// Makes the shared action of a command and files it under its number. The number also travels in
// the action's data, where UpdateActions reads it back. A second call for the same number would
// replace the entry in m_actions, so the accelerators and the toolbar ask Action first.
QAction* CMainFrame::CreateAction(int command, const QString& text) {
    auto* action = new QAction(text, this);
    action->setData(command);
    action->setStatusTip(StatusPrompt(command));
    QString tooltip = TooltipPrompt(command);
    // When no tooltip is set, Qt derives one from the action's text.
    if (!tooltip.isEmpty()) {
        action->setToolTip(tooltip);
    }
    action->setCheckable(IsCheckable(command));
    action->setIconVisibleInMenu(false);
    // Qt flips a checkable action's mark before it sends triggered. The update at the end of
    // ExecuteCommand then sets the mark to what the rule says.
    connect(action, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
    m_actions[command] = action;
    return action;
}

void CMainFrame::CreateMenus() {
    for (const MenuResource& resource : MainMenuResource()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(resource.title));
        for (const MenuItemResource& item : resource.items) {
            if (item.command == CmdNone) {
                menu->addSeparator();
            } else {
                menu->addAction(CreateAction(item.command, QString::fromUtf8(item.text)));
            }
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateActions(menu->actions()); });
    }
}

// Gathers the keys of both tables by command first, because setShortcuts replaces the whole list:
// set row by row, a command with two rows would keep just the second key.
void CMainFrame::CreateAccelerators() {
    std::map<int, QList<QKeySequence>> keys;
    for (const auto* table : {&AcceleratorResource128(), &EditorAccelerators()}) {
        for (const AcceleratorResource& accelerator : *table) {
            keys[accelerator.command].append(accelerator.keys);
        }
    }
    for (const auto& [command, sequences] : keys) {
        QAction* action = Action(command);
        if (action == nullptr) {
            // Commands that only an accelerator sends live on the window.
            action = CreateAction(command, QString());
            // A shortcut works only while its action belongs to a widget; the menus' actions
            // already do.
            addAction(action);
        }
        action->setShortcuts(sequences);
    }
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("ctl%1").arg(CmdViewToolbar));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(ResourceImages::ImageWidth, ResourceImages::ImageHeight));
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    std::vector<QIcon> images = ResourceImages::ToolbarImages();
    // Images are dealt out to buttons and not to separators: for the slots command, separator,
    // command the two buttons take images 0 and 1. A button past the last image gets no icon.
    size_t image = 0;
    for (int command : ToolbarSlots()) {
        if (command == CmdNone) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = Action(command);
        // A command found in neither the menus nor the accelerators has no action yet; its tooltip
        // doubles as its text.
        if (action == nullptr) {
            action = CreateAction(command, TooltipPrompt(command));
        }
        if (image < images.size()) {
            action->setIcon(images[image++]);
        }
        m_toolBar->addAction(action);
    }
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("ctl%1").arg(CmdViewStatusBar));
    // The message pane shows the idle text whenever no prompt is shown.
    auto* idle = new QLabel(IdleMessage(), bar);
    idle->setObjectName(QStringLiteral("messagePane"));
    // The stretch of 1 gives this pane the width the indicators leave over. Qt hides a widget
    // added this way while a status tip is shown, which makes room for the tip.
    bar->addWidget(idle, 1);
    const std::pair<int, const char*> indicators[] = {
        {IdIndicatorCaps, "CAP"}, {IdIndicatorNum, "NUM"}, {IdIndicatorScroll, "SCRL"}};
    for (const auto& [id, text] : indicators) {
        auto* pane = new QLabel(QString::fromUtf8(text), bar);
        pane->setObjectName(QStringLiteral("ctl%1").arg(id));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // All panes are measured with SCRL, the longest of the three texts, so they share one
        // minimum width.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 8);
        // FIXME: Qt tells nothing about the lock keys' states, so the
        // indicators are always shown as off (greyed).
        pane->setEnabled(false);
        // Unlike the message pane, a permanent widget stays in view while a status tip is shown.
        bar->addPermanentWidget(pane);
        m_indicators.push_back(pane);
    }
}

// Puts the frame's middle on the middle of the area that task bars leave free. For an area of 1920
// by 1040 at the origin, center() is (959, 519), so a frame of 640 by 480 moves to (639, 279).
// Without a screen the position is left alone.
void CMainFrame::CenterOnScreen() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect available = screen->availableGeometry();
    move(available.center() - QPoint(width() / 2, height() / 2));
}

QAction* CMainFrame::Action(int command) const {
    auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

// The popup gets actions of its own, outside m_actions and without a triggered connection, so the
// caller must read the command from the chosen action's data and run it. An index outside the
// resource gives null.
QMenu* CMainFrame::CreateContextMenu(int submenu) {
    const std::vector<MenuResource>& menus = ContextMenuResource();
    if (submenu < 0 || submenu >= static_cast<int>(menus.size())) {
        return nullptr;
    }
    auto* menu = new QMenu(QString::fromUtf8(menus[submenu].title), this);
    for (const MenuItemResource& item : menus[submenu].items) {
        if (item.command == CmdNone) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        action->setStatusTip(StatusPrompt(item.command));
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateActions(menu->actions()); });
    return menu;
}

void CMainFrame::OnContextMenuRequested(int submenu, const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu(CreateContextMenu(submenu));
    if (!menu) {
        return;
    }
    // The choice runs after the popup has gone, as a command of the frame,
    // so it is enabled and routed exactly like the menu bar's.
    QAction* chosen = menu->exec(globalPos);
    // The number is copied out before reset() deletes the menu and the chosen action with it. A
    // popup that was dismissed gives a null action.
    int command = chosen != nullptr ? chosen->data().toInt() : CmdNone;
    menu.reset();
    if (command != CmdNone) {
        ExecuteCommand(command);
    }
}

// The first target that returns true has claimed the command, even if it disables it. Paste
// without a copied entry shows this: the view answers true with enabled false, and no later target
// is asked.
CommandUI CMainFrame::QueryCommand(int command) {
    CommandUI ui;
    ui.command = command;
    CommandTarget* targets[] = {m_view, this, m_application};
    for (CommandTarget* target : targets) {
        if (target != nullptr && target->OnUpdateCommand(ui)) {
            return ui;
        }
    }
    // A command without a handler is disabled.
    ui.enabled = false;
    ui.checked = false;
    return ui;
}

bool CMainFrame::ExecuteCommand(int command) {
    // The rule is asked again before the command runs, so a command that
    // has become disabled since the last update does nothing.
    if (!QueryCommand(command).enabled) {
        // A refusal can mean that a menu or button still shows an old state, so all of them are
        // refreshed.
        UpdateAllActions();
        return false;
    }
    bool ran = false;
    // The order must match QueryCommand's, or a command could be run by another target than the
    // one that allowed it.
    CommandTarget* targets[] = {m_view, this, m_application};
    for (CommandTarget* target : targets) {
        if (target != nullptr && target->OnCommand(command)) {
            ran = true;
            break;
        }
    }
    // One command can change the rules of others: Copy, for example, fills the slot that Paste's
    // rule looks at.
    UpdateAllActions();
    return ran;
}

void CMainFrame::UpdateActions(const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        int command = action->data().toInt();
        if (command == CmdNone) {
            continue;
        }
        CommandUI ui = QueryCommand(command);
        action->setEnabled(ui.enabled);
        // Qt shows no mark on an action that is not checkable, so a checked answer makes it so
        // first. The context menus' actions get their marks this way. Once checkable, an action
        // also follows later unchecked answers.
        if (action->isCheckable() || ui.checked) {
            action->setCheckable(true);
            action->setChecked(ui.checked);
        }
    }
}

void CMainFrame::UpdateAllActions() {
    QList<QAction*> actions;
    for (const auto& [command, action] : m_actions) {
        actions.append(action);
    }
    UpdateActions(actions);
}

bool CMainFrame::OnUpdateCommand(CommandUI& ui) {
    switch (ui.command) {
    case CmdAppExit:
    case CmdFileSave:
        ui.enabled = true;
        return true;
    case CmdViewToolbar:
        ui.enabled = true;
        // isHidden tells whether the bar itself was switched off. isVisible would also be false
        // while the frame has not been shown yet, as during the update in the constructor.
        ui.checked = !m_toolBar->isHidden();
        return true;
    case CmdViewStatusBar:
        ui.enabled = true;
        ui.checked = !statusBar()->isHidden();
        return true;
    default:
        return false;
    }
}

bool CMainFrame::OnCommand(int command) {
    switch (command) {
    case CmdAppExit:
        // close() leads to closeEvent, so the document's prompt comes on this way out too.
        close();
        return true;
    case CmdFileSave:
        // The document has no file: its save hook does nothing.
        m_doc.OnSaveDocument();
        return true;
    case CmdViewToolbar:
        m_toolBar->setHidden(!m_toolBar->isHidden());
        return true;
    case CmdViewStatusBar:
        statusBar()->setHidden(!statusBar()->isHidden());
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnTitleChanged(const QString& title) {
    QString caption = DocumentSubstring(0);
    // A title A and a caption B give "A - B"; an empty title gives the caption without the dash.
    setWindowTitle(title.isEmpty() ? caption : title + QStringLiteral(" - ") + caption);
}

QMenu* CMainFrame::createPopupMenu() {
    return nullptr;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The prompt never cancels the close.
    m_doc.ConfirmClose();
    event->accept();
}
