#pragma once
// The preview window of a converting task: a small tool window on top of
// the others whose client area is the picture, captioned with the picture's
// time. Workers hand their pictures over to the window's thread and wait
// until a copy is on screen.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace vidmorph {

class TPreviewForm : public QWidget {
    Q_OBJECT
public:
    TPreviewForm();

    // The picture as the client area (scaled down to fit the screen), its time as the caption.
    void ShowPicture(const QImage& picture, const QString& caption);
    const QImage& Picture() const { return picture_; }

    // The user's close request.
    std::function<void()> OnClose;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSize FittedSize(const QSize& picture) const;

    QImage picture_;
    bool dragging_ = false;
    QPoint grab_; // the pointer's offset from the window's corner
};

// Makes the previewer of every task show its pictures in a TPreviewForm.
// Called once by a program with an event loop; the forms live on the thread
// of the application object.
void InstallPreviewWindow();

} // namespace vidmorph
