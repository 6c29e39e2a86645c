// The preview window on the offscreen platform: pictures handed over by a
// worker thread, the caption, dragging, closing, and a worker that must not
// wait for a window thread that is itself waiting.
#include "tests/app/WindowTests.h"

#include "app/PreviewWindow.h"
#include "engine/Previewer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vidmorph::test {

namespace {

// Paints the picture in one colour (blue, green, red) with a white pixel at 1, 2.
void Paint(TBitmap& bitmap, uint8_t blue, uint8_t green, uint8_t red)
{
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x) {
            uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
    std::fill_n(bitmap.ScanLine(2) + 3, 3, uint8_t(255));
}

QList<TPreviewForm*> Forms()
{
    QList<TPreviewForm*> forms;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TPreviewForm*>(widget))
            forms << form;
    return forms;
}

// Preview on a worker thread while this thread runs the event loop.
bool PreviewFromWorker(TPreviewer& previewer, const TBitmap& bitmap, int64_t pts)
{
    auto result = std::async(std::launch::async, [&] { return previewer.Preview(bitmap, 1, pts); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

} // namespace

void PreviewWindowTest::initTestCase()
{
    InstallPreviewWindow();
}

void PreviewWindowTest::picturesReachTheWindowWithTheirTime()
{
    auto previewer = std::make_unique<TPreviewer>();
    TBitmap red(31, 17);
    Paint(red, 0, 0, 200);
    QVERIFY(PreviewFromWorker(*previewer, red, (3723 * 1000 + 500) * int64_t(1000)));
    QCOMPARE(Forms().size(), 1);
    TPreviewForm* form = Forms().first();
    QVERIFY(form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("01:02:03.500"));
    QCOMPARE(form->size(), QSize(31, 17));
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(form->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    const QImage shown = form->grab().toImage();
    QCOMPARE(shown.pixelColor(5, 5), QColor(200, 0, 0));
    QCOMPARE(shown.pixelColor(1, 2), QColor(255, 255, 255));

    // The window keeps its own copy: the next picture replaces it.
    TBitmap blue(31, 17);
    Paint(blue, 150, 0, 0);
    QVERIFY(PreviewFromWorker(*previewer, blue, AV_NOPTS_VALUE));
    QCOMPARE(Forms().size(), 1);
    QCOMPARE(form->windowTitle(), QStringLiteral("N/A"));
    QCOMPARE(form->grab().toImage().pixelColor(5, 5), QColor(0, 0, 150));

    previewer.reset();
    QTRY_VERIFY(Forms().isEmpty());
}

void PreviewWindowTest::draggingThePictureMovesTheWindow()
{
    TPreviewer previewer;
    TBitmap picture(40, 30);
    Paint(picture, 0, 90, 0);
    QVERIFY(PreviewFromWorker(previewer, picture, 0));
    TPreviewForm* form = Forms().first();
    const QPoint start = form->pos();
    const QPoint inside(10, 10);
    const QPoint global = form->mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &press);
    QMouseEvent move(QEvent::MouseMove, inside + QPoint(25, 12), global + QPoint(25, 12), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, inside + QPoint(25, 12), global + QPoint(25, 12), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form, &release);
    QCOMPARE(form->pos(), start + QPoint(25, 12));
    // Moving without the button held leaves the window where it is.
    QMouseEvent hover(QEvent::MouseMove, inside, global + QPoint(60, 60), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form, &hover);
    QCOMPARE(form->pos(), start + QPoint(25, 12));
}

void PreviewWindowTest::closingTheWindowEndsThePreview()
{
    QTRY_VERIFY(Forms().isEmpty());
    TPreviewer previewer;
    TBitmap picture(20, 10);
    Paint(picture, 10, 20, 30);
    QVERIFY(PreviewFromWorker(previewer, picture, 0));
    Forms().first()->close();
    QVERIFY(!PreviewFromWorker(previewer, picture, 40000));
    QVERIFY(previewer.Closed());
    QVERIFY(Forms().first()->isHidden());
    QVERIFY(!PreviewFromWorker(previewer, picture, 80000));
}

void PreviewWindowTest::stopReleasesAWorkerWhileTheWindowThreadWaits()
{
    auto previewer = std::make_unique<TPreviewer>();
    std::atomic<bool> stopRequested {false};
    previewer->SetStopFlag(&stopRequested);
    TBitmap picture(20, 10);
    Paint(picture, 1, 2, 3);
    std::atomic<bool> returned {false};
    // This thread runs no events: the worker cannot be served.
    std::thread worker([&] {
        previewer->Preview(picture, 1, 0);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(!returned);
    stopRequested = true; // as every wait for a worker begins
    worker.join();
    QVERIFY(returned);
    // The hand-over still queued finds the previewer gone.
    previewer.reset();
    QCoreApplication::processEvents();
    QTRY_VERIFY(Forms().isEmpty());
}

} // namespace vidmorph::test

namespace vidmorph::test {

// A picture larger than the screen opens scaled down, its shape kept.
void PreviewWindowTest::aLargePictureFitsTheScreen()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize large(screen.width() * 2, screen.width() * 9 / 8); // 16:9, twice the screen's width
    TPreviewForm form;
    form.ShowPicture(QImage(large, QImage::Format_RGB888), QStringLiteral("0:00:01"));
    QVERIFY(form.width() <= screen.width() && form.height() <= screen.height());
    QVERIFY(qAbs(double(form.width()) / form.height() - 16.0 / 9.0) < 0.02);
    QImage small(320, 240, QImage::Format_RGB888);
    form.ShowPicture(small, QStringLiteral("0:00:02"));
    QCOMPARE(form.size(), small.size());
}

} // namespace vidmorph::test
