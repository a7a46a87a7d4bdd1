// A person at the screen, inside a real program: a Qt generic plugin that a
// test loads into a program it starts (QT_QPA_GENERIC_PLUGINS=kvclicker,
// QT_PLUGIN_PATH naming the folder above generic/), so that the program's
// own windows are clicked on the offscreen platform with no code of the
// program changed.
//
// KV_CLICKS lists the steps in turn, '|' between them:
//
//   WINDOW:CONTROL[:TEXT]
//
// WINDOW is a visible top-level window's object name or class name (a
// QMessageBox), or '*' for any; CONTROL is a push button of it (by object
// name or by its text without '&') or one of its actions (by its text
// without '&'), clicked or triggered once enabled; TEXT, when given, is typed
// into the window's edit field first. KV_CLICKS_LOG names a file that gets a
// line per step taken.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

struct Step {
    QString window;
    QString control;
    QString text;
    bool hasText = false;
};

class Clicker : public QObject {
public:
    Clicker() {
        const QString script = qEnvironmentVariable("KV_CLICKS");
        for (const QString& part : script.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const int first = part.indexOf(QLatin1Char(':'));
            const int second = first < 0 ? -1 : part.indexOf(QLatin1Char(':'), first + 1);
            Step step;
            step.window = part.left(first);
            step.control =
                second < 0 ? part.mid(first + 1) : part.mid(first + 1, second - first - 1);
            step.hasText = second >= 0;
            step.text = step.hasText ? part.mid(second + 1) : QString();
            m_steps.push_back(step);
        }
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &Clicker::Poll);
        m_timer.start();
    }

private:
    void Log(const QString& line) {
        QFile file(qEnvironmentVariable("KV_CLICKS_LOG"));
        if (!file.fileName().isEmpty() && file.open(QIODevice::Append | QIODevice::Text)) {
            file.write((line + QLatin1Char('\n')).toUtf8());
        }
    }

    static bool Matches(const QWidget& window, const QString& name) {
        return name == QLatin1String("*") || window.objectName() == name ||
               QString::fromLatin1(window.metaObject()->className()) == name;
    }

    void Poll() {
        if (m_next >= m_steps.size() || QApplication::instance() == nullptr || m_busy) {
            return;
        }
        const Step step = m_steps[m_next];
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || !Matches(*window, step.window)) {
                continue;
            }
            QPointer<QPushButton> button;
            for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
                if (candidate->isVisible() && candidate->isEnabled() &&
                    (candidate->objectName() == step.control ||
                     Plain(candidate->text()) == step.control)) {
                    button = candidate;
                }
            }
            QPointer<QAction> action;
            for (QAction* candidate : window->findChildren<QAction*>()) {
                if (candidate->isEnabled() && Plain(candidate->text()) == step.control) {
                    action = candidate;
                }
            }
            if (button == nullptr && action == nullptr) {
                continue;
            }
            ++m_next;
            Log(QStringLiteral("%1 %2").arg(step.window, step.control));
            QPointer<QWidget> target(window);
            // From a timer of its own: the click may run a modal loop, inside
            // which this one must go on polling.
            m_busy = true;
            QTimer::singleShot(0, this, [this, target, button, action, step] {
                m_busy = false;
                if (step.hasText && target != nullptr) {
                    if (auto* edit = target->findChild<QLineEdit*>()) {
                        edit->setText(step.text);
                    }
                }
                if (button != nullptr) {
                    button->click();
                } else if (action != nullptr) {
                    action->trigger();
                }
            });
            return;
        }
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_busy = false;
    QTimer m_timer;
};

} // namespace

class ClickerPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "clicker.json")

public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare(QLatin1String("kvclicker"), Qt::CaseInsensitive) == 0 ? new Clicker
                                                                                 : nullptr;
    }
};

#include "ClickerPlugin.moc"
