/*
 * Runs the window's test classes one after another in one process, on a single offscreen
 * QApplication, and turns the summed results into the exit code. The helpers above main give a
 * test its own settings folder, read the settings back from disk and close a modal box that would
 * otherwise block the test.
 */
#include "tests/app/WindowTests.h"

#include "app/AppPaths.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QMessageBox>
#include <QWidget>

namespace vidmorph::test {

void UseSettings(const QTemporaryDir& folder, const QByteArray& settings)
{
    const QString file = folder.filePath(QStringLiteral("Vidmorph.ini"));
    // Removed even when settings is empty, so that an earlier test's file in this folder is not
    // left behind.
    QFile::remove(file);
    if (!settings.isEmpty()) {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(settings);
    }
    // QFile::copy does not overwrite, so an old copy has to go first.
    QFile::remove(folder.filePath(QStringLiteral("VideoFormat.dat")));
    QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/VideoFormat.dat"), folder.filePath(QStringLiteral("VideoFormat.dat")));
    SetAppPaths(folder.path(), file);
}

QString SettingsText(const QTemporaryDir& folder)
{
    QFile in(folder.filePath(QStringLiteral("Vidmorph.ini")));
    in.open(QIODevice::ReadOnly);
    return QString::fromUtf8(in.readAll());
}

void CloseNextModal(QString* text)
{
    // Call this before opening the box: its exec() blocks the caller, and the loop inside it fires
    // this timer. text must still exist then; with no modal open it stays unchanged.
    QTimer::singleShot(0, [text] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (text != nullptr)
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                *text = box->text();
        modal->close();
    });
}

} // namespace vidmorph::test

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks the platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace vidmorph::test;
    int failed = 0;
    FormattingTest formatting;
    failed += QTest::qExec(&formatting, argc, argv);
    MainWindowTest window;
    failed += QTest::qExec(&window, argc, argv);
    ConvertOptionsTest convertOptions;
    failed += QTest::qExec(&convertOptions, argc, argv);
    OptionsDialogTest options;
    failed += QTest::qExec(&options, argc, argv);
    PreviewWindowTest preview;
    failed += QTest::qExec(&preview, argc, argv);
    WhenDoneTest whenDone;
    failed += QTest::qExec(&whenDone, argc, argv);
    QueueTest queue;
    failed += QTest::qExec(&queue, argc, argv);
    QueueFaultsTest queueFaults;
    failed += QTest::qExec(&queueFaults, argc, argv);
    // Not the sum itself: Unix keeps only the low byte of an exit code, so 256 failures would read
    // as success.
    return failed == 0 ? 0 : 1;
}
