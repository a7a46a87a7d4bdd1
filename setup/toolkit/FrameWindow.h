#pragma once

#include <QPixmap>
#include <QWidget>

// The toolkit's frame: the window behind every dialog of setup, filled with
// a blue shade and the dialog library's bitmap. Closing it posts a quit
// message, which the script finds in the queue after the current dialog;
// the frame itself stays until the toolkit is shut down.
class FrameWindow : public QWidget {
    Q_OBJECT

public:
    FrameWindow();

    void SetBitmap(const QPixmap& bitmap);
    // Whether the frame was closed since the last call, as the removal of a
    // quit message from the queue.
    bool TakeQuitMessage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap m_bitmap;          // shown at the top left; may be empty
    bool m_quitPosted = false; // closed and not yet seen by the script
};
