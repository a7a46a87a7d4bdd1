/*
 * Lets the user name a computer, by typing it or by picking it from a network tree, and accepts
 * the name only once a registry connection to that computer has succeeded. Opening the dialog
 * starts a walk of the network. The walk's changes reach the tree through one filler that later
 * openings reuse, while each walk gets a session of its own. Selecting a computer node copies its
 * name into the box, and OK reads only the box. OK, Cancel and destruction each stop the walk
 * first.
 */
#include "editor/CSelectComputerDialog.h"

#include "editor/BrowseNetwork.h"
#include "editor/BrowseSession.h"
#include "editor/DialogUnits.h"
#include "editor/FailureReport.h"
#include "editor/NetworkTreeFiller.h"
#include "editor/ResourceImages.h"
#include "editor/Resources.h"
#include "editor/UpperCaseValidator.h"
#include "editor/WaitCursor.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/ui/MessageBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <optional>

namespace {

// Template 136, in dialog units.
constexpr int TemplateWidth = 237;
constexpr int TemplateHeight = 158;

// A longer node text is cut to this many characters before it goes into the Computer box.
constexpr int MaxItemText = 255;
// Compared with the low 16 bits of a node's data only: 0x20003 & 0xFFFF is 3 and counts as a
// computer, 0x30002 gives 2 and does not.
constexpr uint32_t KindComputer = 3;

const char16_t UnreachableText[] = u"Unable to connect to specified machine.  This could\n"
                                   u"be caused by one of the following reasons:\n"
                                   u"\n"
                                   u"*  The UNC name specified in the 'Computer' edit\n"
                                   u"    control could not be found\n"
                                   u"*  The specified computer is not running Windows NT\n"
                                   u"    (may be a Windows, WFW, or Windows '95 machine)\n"
                                   u"*  You do not have appropriate credentials to access\n"
                                   u"    the specified computer";

const char16_t EmptyNameText[] = u"Enter the name of a computer in the 'Computer' box,\n"
                                 u"or select one in the tree.";

} // namespace

// Builds the controls but starts no browsing. Until Prepare runs there is neither a filler nor a
// session.
CSelectComputerDialog::CSelectComputerDialog(std::shared_ptr<NetworkBrowser> network,
                                             QWidget* parent)
    : QDialog(parent), m_network(std::move(network)) {
    setWindowTitle(QStringLiteral("Select Computer"));
    // Set before the size and the controls, because DialogUnits works out both from this font.
    setFont(DialogUnits::TemplateFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(DialogUnits(font()).Size(TemplateWidth, TemplateHeight));
    CreateControls();
}

CSelectComputerDialog::~CSelectComputerDialog() {
    // Before the tree and its filler go, so the thread can reach neither.
    StopBrowsing();
}

void CSelectComputerDialog::CreateControls() {
    DialogUnits du(font());
    auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
        // Labels pass 0 and stay unnamed, so Control cannot find them.
        if (id != 0) {
            w->setObjectName(QStringLiteral("ctl%1").arg(id));
        }
        w->setGeometry(du.Rect(x, y, width, height));
    };

    // Controls in the template's tab order.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    place(ok, 1, 190, 5, 40, 15);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cancel, 2, 190, 25, 40, 15);
    // Qt makes buttons in a dialog auto-default, and such a button takes over the default role
    // when it gets the focus. This keeps the role with OK.
    cancel->setAutoDefault(false);
    auto* computerLabel = new QLabel(QStringLiteral("Computer:"), this);
    computerLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(computerLabel, 0, 5, 5, 35, 10);
    m_computer = new QLineEdit(this);
    m_computer->setValidator(new UpperCaseValidator(m_computer));
    place(m_computer, IdcComputerName, 5, 15, 175, 15);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setItemsExpandable(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setFocusPolicy(Qt::StrongFocus);
    m_tree->setIconSize(QSize(ResourceImages::ImageWidth, ResourceImages::ImageHeight));
    place(m_tree, IdcNetworkTree, 5, 50, 225, 100);
    auto* treeLabel = new QLabel(QStringLiteral("Select Computer:"), this);
    treeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(treeLabel, 0, 5, 40, 85, 10);

    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_computer);
    setTabOrder(m_computer, m_tree);

    connect(ok, &QPushButton::clicked, this, &CSelectComputerDialog::OnOk);
    connect(cancel, &QPushButton::clicked, this, &CSelectComputerDialog::reject);
    // The signal follows the current node, so moving with the arrow keys fills the box just as a
    // click does.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnSelChangedTree(current); });
}

// The walk is started before the modal loop, and any end other than accept() counts as IdCancel.
int CSelectComputerDialog::SelectComputer(std::u16string* result) {
    Prepare(result);
    return exec() == QDialog::Accepted ? IdOk : IdCancel;
}

void CSelectComputerDialog::Prepare(std::u16string* result) {
    // Kept as a bare pointer until OnOk writes through it, so the caller's string has to live that
    // long. Null is allowed: the name is then not handed back.
    m_result = result;
    OnInitDialog();
}

// May run again on the same dialog: a walk left from the previous opening is stopped before a new
// one starts.
void CSelectComputerDialog::OnInitDialog() {
    StopBrowsing();
    // A name typed at once goes into the box, not onto a button.
    m_computer->setFocus(Qt::OtherFocusReason);
    // Made on the first opening only, so WalkEnded is connected once however often the dialog is
    // prepared.
    if (m_filler == nullptr) {
        // The image list of bitmap 137, the tree's until the dialog goes.
        m_filler = new NetworkTreeFiller(m_tree, ResourceImages::NetworkImages());
        connect(m_filler, &NetworkTreeFiller::WalkEnded, this,
                &CSelectComputerDialog::BrowseFinished);
    }
    m_tree->setIndentation(16);
    m_browse = BrowseSession::Create(m_filler);
    // When the walk does not start, the session is dropped, so StopBrowsing has nothing to stop. A
    // name can still be typed.
    if (!StartBrowseNetwork(m_network, m_browse)) {
        m_browse.reset();
    }
}

// Finds a control by the name CreateControls gave it: id 1 looks for "ctl1", the OK button. An id
// that no control has gives null.
QWidget* CSelectComputerDialog::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
}

void CSelectComputerDialog::OnSelChangedTree(QTreeWidgetItem* current) {
    // Qt passes null when no node is current any more, for instance after the tree is emptied. The
    // box then keeps its text.
    if (current == nullptr) {
        return;
    }
    QString text = current->text(0).left(MaxItemText);
    // Only a computer names something to connect to; the root and the
    // domains leave the box as it is.
    if ((NetworkTreeFiller::ItemData(current) & 0xFFFF) == KindComputer) {
        m_computer->setText(text);
    }
}

void CSelectComputerDialog::OnOk() {
    // Trimmed first, so that blanks before the backslashes do not hide them: "  \\SALES " becomes
    // "SALES". A lone "\\" becomes empty and is caught by the check below.
    QString name = m_computer->text().trimmed();
    if (name.startsWith(QStringLiteral("\\\\"))) {
        name.remove(0, 2);
    }
    if (name.isEmpty()) {
        // No name would reach this computer's registry under a name that
        // its service's pipe does not answer to.
        platform::ShowMessage(EmptyNameText, u"kelvedit", platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, this);
        m_computer->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Held in an optional so that the wait cursor can be ended early, before a message box or the
    // close, and not only when the function returns.
    std::optional<WaitCursor> wait;
    wait.emplace();
    const std::u16string computer = name.toStdU16String();
    platform::RegistryKey hive;
    // An error left by an earlier remote call must not be given as the reason for this attempt's
    // failure.
    platform::ClearLastRemoteError();
    const platform::Status status = platform::RegistryKey::Connect(computer, hive);
    if (!platform::Succeeded(status)) {
        wait.reset();
        // The reason goes under the text in the box itself: ssh's words say
        // which of the listed causes it is.
        const std::u16string reason = FailureReason(status);
        // With no reason known, the list of causes stands alone; otherwise a blank line and the
        // reason follow it. The dialog stays open and the caller's string is not written.
        ReportFailure(reason.empty() ? std::u16string(UnreachableText)
                                     : UnreachableText + (u"\n\n" + reason),
                      status, this);
        m_computer->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The key only proved that the computer can be reached.
    hive.Close();
    // The one place that writes the caller's string, reached only after the connection succeeded.
    if (m_result != nullptr) {
        *m_result = computer;
    }
    // accept() does not pass through reject(), so the walk has to be stopped here as well.
    StopBrowsing();
    wait.reset();
    accept();
}

// Stops the walk on closing, because the dialog object may live on after exec() returns.
void CSelectComputerDialog::reject() {
    StopBrowsing();
    QDialog::reject();
}

// May be called repeatedly: the first call drops the session, and later ones only turn the tree's
// drawing on again.
void CSelectComputerDialog::StopBrowsing() {
    if (m_browse != nullptr) {
        // Stop comes before the reset. The session is shared, so letting go of this pointer alone
        // need not end the walk.
        m_browse->Stop();
        m_browse.reset();
    }
    // A walk cut short must not leave the tree undrawn.
    m_tree->setUpdatesEnabled(true);
}
