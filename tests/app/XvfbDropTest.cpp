// The window on a real X display (Xvfb, run by xvfb-run): a folder dropped
// on it adds its media files, F9 typed through the X server starts the
// batch, and the batch runs to the end in child processes. The window's
// picture at the end is kept under the build folder.
//
// The drop is delivered as Qt's drag-enter and drop events to the window on
// that display: a real XDND drag needs a drag source (a file manager),
// which a test machine does not have.
#include "app/AppPaths.h"
#include "app/JobListModel.h"
#include "app/ProcessConverter.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "tests/app/FakeSystemActions.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace vidmorph::test {

class XvfbDropTest : public QObject {
    Q_OBJECT
private slots:
    void aDroppedFolderRunsToTheEnd();
};

namespace {

bool Xdotool(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace

void XvfbDropTest::aDroppedFolderRunsToTheEnd()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QTemporaryDir folder;
    const QString shots = folder.filePath(QStringLiteral("shots"));
    QVERIFY(QDir().mkpath(shots + QStringLiteral("/day2")));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4"), shots + QStringLiteral("/a.mp4")));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/mpeg4_mp3.avi"), shots + QStringLiteral("/day2/b.avi")));
    QFile notes(shots + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not media");
    notes.close();
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"), folder.filePath(QStringLiteral("Vidmorph.ini"))));
    SetAppPaths(folder.path(), folder.filePath(QStringLiteral("Vidmorph.ini")));

    TfrmMain window(std::make_unique<TProcessConverter>(VIDMORPH_CLI_PATH));
    QStringList messages;
    window.RunConvertOptions = [](TfrmConvertOptions&) { return true; };
    window.ShowMessage = [&](QMessageBox::Icon, const QString& text) { messages << text; };
    window.Confirm = [](const QString&) { return true; };
    window.SystemActions = std::make_unique<FakeSystemActions>();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(shots) });
    const QPoint middle = window.rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QTRY_COMPARE(window.Files->rowCount(), 2);
    QCOMPARE(window.Files->Row(1).SourceFile, QStringLiteral("b.avi"));

    // F9 as the keyboard gives it, through the X server.
    const QString id = QString::number(window.winId());
    QVERIFY(Xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), id }));
    // Limits for a hang only: a busy machine may be slow to focus and to start.
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 60000);
    QVERIFY(Xdotool({ QStringLiteral("key"), QStringLiteral("F9") }));
    QTRY_VERIFY_WITH_TIMEOUT(window.BatchRunning, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning, 300000);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n') + window.LogText()));
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(window.Files->Row(row).State, TJobState::Done);
        QVERIFY(QFileInfo(window.Queue()[size_t(row)].OutputPath()).size() > 0);
    }

    QVERIFY(QDir().mkpath(QStringLiteral(VIDMORPH_ARTIFACT_DIR)));
    const QString shot = QStringLiteral(VIDMORPH_ARTIFACT_DIR "/xvfb-dropped-folder.png");
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    QVERIFY(!picture.isNull() && picture.size() == window.size());
    QVERIFY(picture.save(shot));

    window.ReallyExit = true;
    window.close();
}

} // namespace vidmorph::test

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    vidmorph::test::XvfbDropTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "XvfbDropTest.moc"
