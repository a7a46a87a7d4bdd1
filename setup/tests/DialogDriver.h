#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

// Plays a person in front of setup's real dialogs: waits for each window
// in turn (by object name) to be shown and ready, then does one thing to it.
// Polls from the event loop, which setup keeps turning while it waits. A
// window that does not come, or a dialog left waiting after the last step,
// fails the test after a while, and the driver then closes setup's frame.
class DialogDriver : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void(QWidget& window)>;

    DialogDriver();

    // When `window` is shown with its `button` enabled, types `text` into
    // its edit field (when given) and clicks the button.
    void Click(const QString& window, const QString& button, const QString& text = QString());
    // When `window` is shown, does `action` to it.
    void When(const QString& window, Action action, const QString& readyButton = QString());

    bool Done() const { return m_next >= m_steps.size(); }

private:
    struct Step {
        QString window;
        QString readyButton; // empty: ready once visible
        Action action;
    };
    void Poll();
    void GiveUp();
    bool DialogWaiting() const;

    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_busy = false;   // an action is queued
    bool m_gaveUp = false; // past its patience
};
