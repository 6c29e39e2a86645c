#include "app/PreviewWindow.h"

#include "engine/Previewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vidmorph {

TPreviewForm::TPreviewForm()
    : QWidget(nullptr,
          Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
              | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewForm::ShowPicture(const QImage& picture, const QString& caption)
{
    const bool first = !isVisible();
    picture_ = picture;
    setWindowTitle(caption);
    const QSize shown = FittedSize(picture.size());
    if (size() != shown)
        setFixedSize(shown);
    if (first) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        show();
    }
    update();
}

// A picture larger than the screen is shown scaled down, so that the whole
// window, its title bar included, stays on the screen.
QSize TPreviewForm::FittedSize(const QSize& picture) const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return picture;
    const QSize room = screen->availableGeometry().size() * 9 / 10;
    if (picture.width() <= room.width() && picture.height() <= room.height())
        return picture;
    return picture.scaled(room, Qt::KeepAspectRatio);
}

void TPreviewForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (picture_.size() == size()) {
        painter.drawImage(0, 0, picture_);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

// Dragging the picture moves the window, as dragging its title bar would.
void TPreviewForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    grab_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewForm::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - grab_);
    else
        QWidget::mouseMoveEvent(event);
}

void TPreviewForm::mouseReleaseEvent(QMouseEvent* event)
{
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TPreviewForm::closeEvent(QCloseEvent* event)
{
    if (OnClose)
        OnClose();
    event->accept();
}

namespace {

// What a worker and the window's thread share for one previewer. It outlives
// either side: a hand-over still queued when the worker has given up finds
// it, and the form closed after the previewer went finds it too.
struct THandOver {
    std::mutex Lock;
    std::condition_variable Shown;
    uint64_t Requested = 0; // pictures handed over
    uint64_t Done = 0;      // pictures the window's thread has dealt with
    bool Closed = false;    // the user closed the form
    bool Gone = false;      // the previewer no longer exists
    QImage Picture;
    QString Caption;
    QPointer<TPreviewForm> Form; // the window's thread only
};

bool OnWindowThread()
{
    return QThread::currentThread() == qApp->thread();
}

void RunOnWindowThread(std::function<void()> work)
{
    if (OnWindowThread())
        work();
    else
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

// On the window's thread: the latest picture handed over, onto the form.
void ShowHandedOver(const std::shared_ptr<THandOver>& state)
{
    std::unique_lock lock(state->Lock);
    if (!state->Closed && !state->Gone) {
        if (!state->Form) {
            state->Form = new TPreviewForm;
            state->Form->OnClose = [weak = std::weak_ptr<THandOver>(state)] {
                if (auto shared = weak.lock()) {
                    std::lock_guard closing(shared->Lock);
                    shared->Closed = true;
                    shared->Shown.notify_all();
                }
            };
        }
        const QImage picture = state->Picture;
        const QString caption = state->Caption;
        TPreviewForm* form = state->Form;
        lock.unlock();
        form->ShowPicture(picture, caption);
        lock.lock();
    }
    state->Done = state->Requested;
    state->Shown.notify_all();
}

class TQtPreviewWindow : public TPreviewWindow {
public:
    // The previewer owns this window, so it outlives it.
    explicit TQtPreviewWindow(TPreviewer& previewer) : previewer_(previewer) { }

    ~TQtPreviewWindow() override
    {
        {
            std::lock_guard lock(state_->Lock);
            state_->Gone = true;
        }
        if (qApp)
            RunOnWindowThread([state = state_] { delete state->Form.data(); });
    }

    void Show(const TPreviewer& previewer) override
    {
        const TBitmap* bitmap = previewer.Bitmap();
        if (!bitmap)
            return;
        std::unique_lock lock(state_->Lock);
        if (state_->Closed) {
            lock.unlock();
            previewer_.Close();
            return;
        }
        state_->Picture
            = QImage(bitmap->Pixels.data(), bitmap->Width, bitmap->Height, bitmap->Stride, QImage::Format_BGR888).copy();
        state_->Caption = QString::fromStdString(previewer.Caption());
        const uint64_t ticket = ++state_->Requested;
        lock.unlock();
        RunOnWindowThread([state = state_] { ShowHandedOver(state); });
        lock.lock();
        // The window's thread may itself be waiting for this worker to end;
        // it asks the run to stop first, and then the picture is given up.
        while (state_->Done < ticket && !state_->Closed && !previewer.Stopping())
            state_->Shown.wait_for(lock, std::chrono::milliseconds(20));
        const bool closed = state_->Closed;
        lock.unlock();
        if (closed)
            previewer_.Close();
    }

private:
    TPreviewer& previewer_;
    std::shared_ptr<THandOver> state_ = std::make_shared<THandOver>();
};

} // namespace

void InstallPreviewWindow()
{
    SetPreviewWindowFactory([](TPreviewer& previewer) { return std::make_unique<TQtPreviewWindow>(previewer); });
}

} // namespace vidmorph
