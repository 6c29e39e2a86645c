// Faults a user met in the window's queue: success claimed for an output
// that is not there, a list emptied by keys nobody could see pressing,
// closes that stopped a batch unasked and left partial files under the
// finished name, and errors only the hidden log knew about.
#include "tests/app/WindowTests.h"

#include "app/PictureButton.h"
#include "app/presets/Settings.h"
#include "app/QtTranslations.h"
#include "tests/app/WindowHarness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace vidmorph::test {

void QueueFaultsTest::aFinishedTaskWithoutItsOutputFails()
{
    Harness h;
    h.Add();
    h.Window->actStart->trigger();
    h.Zavic->RaiseProgress(0, 3725400, 4096, 3725400);
    h.Zavic->RaiseTerminate(0, true, false, ""); // reported finished, nothing on disk
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.Row(0).State, TJobState::Failed);
    QVERIFY(h.Row(0).Progress != QStringLiteral("100%"));
    QVERIFY2(h.Row(0).Error.contains(QDir::toNativeSeparators(h.Output(0))), qPrintable(h.Row(0).Error));
    QVERIFY(h.System->Notices.first().contains(QStringLiteral("完成 0 个，失败 1 个")));
}

void QueueFaultsTest::theOutputFolderIsCheckedAtAddAndAtStart()
{
    Harness h;
    // At add: a folder that is not there takes no task.
    const QString gone = h.Folder.filePath(QStringLiteral("gone"));
    h.Window->RunConvertOptions = [&](TfrmConvertOptions& dialog) {
        dialog.rbtConvertToPath->setChecked(true);
        dialog.edtOutPath->setText(gone);
        return true;
    };
    h.Add();
    QCOMPARE(h.Window->Files->rowCount(), 0);
    QVERIFY(!h.Zavic->Called("AddInput"));
    QCOMPARE(h.Messages.size(), 1);
    QVERIFY2(h.Messages.first().contains(QDir::toNativeSeparators(gone)), qPrintable(h.Messages.first()));

    // At start: the folder went away after the add; that row fails, the other runs.
    QVERIFY(QDir(h.Folder.path()).mkdir(QStringLiteral("out")));
    const QString out = h.Folder.filePath(QStringLiteral("out"));
    h.Window->RunConvertOptions = [&](TfrmConvertOptions& dialog) {
        dialog.rbtConvertToPath->setChecked(true);
        dialog.edtOutPath->setText(out);
        return true;
    };
    h.Add();
    h.Window->RunConvertOptions = [](TfrmConvertOptions&) { return true; };
    h.Add();
    QCOMPARE(h.Window->Files->rowCount(), 2);
    QVERIFY(QDir(out).removeRecursively());
    h.Window->actStart->trigger();
    QCOMPARE(h.Row(0).State, TJobState::Failed);
    QVERIFY(h.Row(0).Error.contains(QDir::toNativeSeparators(out)));
    QCOMPARE(h.Zavic->Count("AddInput"), 3); // two adds, then the runnable row alone
    h.Finish(0, 1);
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.Row(1).State, TJobState::Done);
}

void QueueFaultsTest::focusIsVisibleAndUnfinishedTasksAreNotDroppedUnasked()
{
    Harness h;
    h.Add();
    h.Add();
    // Tab reaches the picture buttons; one with the focus looks different.
    auto* clear = h.Window->findChildren<TPictureButton*>().at(2);
    const QImage plain = clear->grab().toImage();
    clear->setFocus();
    QTRY_VERIFY(clear->hasFocus());
    QVERIFY(clear->grab().toImage() != plain);
    QCOMPARE(clear->focusPolicy(), Qt::StrongFocus);

    h.Answer = false;
    QTest::keyClick(clear, Qt::Key_Space);
    QCOMPARE(h.Questions.size(), 1);
    QCOMPARE(h.Window->Files->rowCount(), 2);
    h.SelectRows({ 0, 1 });
    h.Window->actRemove->trigger();
    QCOMPARE(h.Questions.size(), 2);
    QCOMPARE(h.Window->Files->rowCount(), 2);
    h.Answer = true;
    h.Window->actRemove->trigger();
    QCOMPARE(h.Window->Files->rowCount(), 0);
}

void QueueFaultsTest::closingDuringABatchAsksFirst_data()
{
    QTest::addColumn<bool>("reallyExit");
    QTest::newRow("title-bar close") << false;
    QTest::newRow("in-window ×") << true;
}

void QueueFaultsTest::closingDuringABatchAsksFirst()
{
    QFETCH(bool, reallyExit);
    Harness h;
    h.Add();
    h.Window->actStart->trigger();
    h.Zavic->RaiseProgress(0, 1000, 2048, 3725400);
    WriteTestFile(h.Output(0), "partial");
    QTRY_COMPARE(h.Row(0).State, TJobState::Converting);

    h.Answer = false;
    h.Window->ReallyExit = reallyExit;
    QVERIFY(!h.Window->close());
    QCOMPARE(h.Questions.size(), 1);
    QVERIFY(h.Window->BatchRunning);
    QVERIFY(!h.Zavic->Called("StopConvert"));
    QVERIFY(h.Zavic->Attached());
    QVERIFY(!h.Window->ReallyExit);

    h.Answer = true;
    h.Window->ReallyExit = reallyExit;
    QCOMPARE(h.Window->close(), reallyExit);
    QVERIFY(h.Zavic->Called("StopConvert"));
    // What the task left is the converter's: the window touches no output.
    QVERIFY(QFileInfo::exists(h.Output(0)));
}

// The converter keeps a stopped task's output beside its final name or
// removes it, as the options say when the batch starts and when it is
// stopped; the window itself renames and removes no output.
void QueueFaultsTest::aStoppedTasksOutputIsMarkedPartial()
{
    Harness h;
    h.Add();
    WriteTestFile(h.Output(0), "the user's");
    h.Window->actStart->trigger();
    QCOMPARE(h.Zavic->Calls.at(h.Zavic->Calls.size() - 2), std::string("SetStoppedOutput partial"));
    h.Zavic->RaiseProgress(0, 1000, 2048, 3725400);
    TIniFile settings(SettingsFile().toStdString());
    SaveBehaviourOptions(settings, TBehaviourOptions { true, false, false, false });
    h.Window->actStop->trigger();
    QCOMPARE(h.Zavic->Calls.at(h.Zavic->Calls.size() - 2), std::string("SetStoppedOutput remove"));
    QCOMPARE(h.Zavic->Calls.back(), std::string("StopConvert"));
    h.Zavic->RaiseTerminate(0, false, false, "");
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.Row(0).State, TJobState::Stopped);
    QVERIFY(QFileInfo::exists(h.Output(0)));
    SaveBehaviourOptions(settings, TBehaviourOptions {});
}

void QueueFaultsTest::aFailedRowSaysWhyAndBoxesCarryTheWindowsTitle()
{
    Harness h;
    h.Add();
    h.Window->actStart->trigger();
    h.Zavic->RaiseTerminate(0, false, true, "No space left on device");
    QTRY_COMPARE(h.Row(0).State, TJobState::Failed);
    const QModelIndex state = h.Window->Files->index(0, jcState);
    QCOMPARE(state.data(Qt::DisplayRole).toString(), QStringLiteral("失败"));
    QCOMPARE(state.data(Qt::ToolTipRole).toString(), QStringLiteral("No space left on device"));
    QVERIFY(!state.data(Qt::DecorationRole).isNull());
    QCOMPARE(state.data(Qt::ForegroundRole).value<QColor>(), JobStateColour(TJobState::Failed));

    // The window's own box, not the harness's stand-in.
    TfrmMain window(std::make_unique<FakeConverter>());
    QString title;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->close();
        }
    });
    window.ShowMessage(QMessageBox::Warning, QStringLiteral("x"));
    QCOMPARE(title, window.windowTitle());
}

void QueueFaultsTest::helpOpensOrSaysWhyNot()
{
    Harness h;
    WriteTestFile(AppFile(QStringLiteral("Vidmorph.htm")), "<html></html>");
    // The conversion options dialog's help button.
    h.Window->RunConvertOptions = [](TfrmConvertOptions& dialog) {
        dialog.btnHelp->click();
        return false;
    };
    h.Add();
    QCOMPARE(h.System->Opened, QStringList { AppFile(QStringLiteral("Vidmorph.htm")) });
    QVERIFY(h.Messages.isEmpty());
    // F1 with no program to show it.
    h.System->OpenSucceeds = false;
    h.Window->actHelp->trigger();
    QCOMPARE(h.Messages.size(), 1);
    QVERIFY(h.Messages.first().contains(QStringLiteral("Vidmorph.htm")));
    // And with no document at all.
    QFile::remove(AppFile(QStringLiteral("Vidmorph.htm")));
    h.Window->actHelp->trigger();
    QCOMPARE(h.Messages.size(), 2);
}

void QueueFaultsTest::qtsOwnTextsAreChinese()
{
    QVERIFY(InstallQtTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
}

} // namespace vidmorph::test
