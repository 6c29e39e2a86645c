/*
 * Drives the main window through its actions and compares rows, command flags, log and messages
 * with what is expected. A Harness supplies the window together with an engine object that lists
 * the calls it receives, returns results chosen by the test and raises progress, log and terminate
 * events. Raised events take effect once the event loop runs, so tests wait with the QTRY macros
 * before they read the outcome. Rows and engine tasks are matched by index, which is why several
 * cases check both sides after an add, a removal or a batch end.
 */
#include "tests/app/WindowTests.h"

#include "app/AppPaths.h"
#include "app/JobListModel.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "app/presets/VideoFormats.h"
#include "engine/FFmpeg.h"
#include "tests/app/WindowHarness.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace vidmorph::test {

namespace {

// Hidden entries are left out and separators become "-", so one comparison covers order, wording
// and visibility.
QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        if (action->isVisible())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

void MainWindowTest::windowAsCreated()
{
    Harness h;
    TfrmMain& w = *h.Window;
    QCOMPARE(w.size(), QSize(664, 449));
    QCOMPARE(w.windowTitle(), QStringLiteral("Qorvel FLV 视频转换器"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("FLV 视频转换器"));
    QVERIFY(w.CommandFlags() == (TCommandFlags { true, false, false, false, false, false, false }));
    QVERIFY(w.vstFiles->isHidden());
    QVERIFY(!w.LogVisible());
    QCOMPARE(w.actStart->shortcut(), QKeySequence(Qt::Key_F9));
    QCOMPARE(w.actHelp->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(w.actAdd->toolTip(), QStringLiteral("增加需要转换的文件"));
    QCOMPARE(MenuTexts(w.FileMenu), (QStringList { "添加文件", "添加文件夹", "移除文件", "清除转换列表", "全选", "-", "退出" }));
    // The standard keys, each shown beside its menu entry.
    const QList<QAction*> file = w.FileMenu->actions();
    // Positions in actions() also count separators and hidden entries, so an entry inserted
    // earlier in the menu shifts these indexes.
    QCOMPARE(file[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(file[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    QCOMPARE(file[2]->shortcut(), QKeySequence(QKeySequence::Delete));
    QCOMPARE(file[4]->shortcut(), QKeySequence(QKeySequence::SelectAll));
    QCOMPARE(w.ConvertMenu->actions()[0]->shortcut(), QKeySequence(Qt::Key_F9));
    QCOMPARE(MenuTexts(w.ConvertMenu), (QStringList { "开始转换", "停止", "暂停", "继续", "-", "预览" }));
    QCOMPARE(MenuTexts(w.HelpMenu),
        (QStringList { "联系我们...", "访问【Qorvel FLV 视频转换器】首页", "-", "关于 Qorvel FLV 视频转换器" }));
    QCOMPARE(w.HelpMenu->actions().size(), 7); // the hidden help, FAQ and licence entries come first
    QCOMPARE(w.Files->columnCount(), 11); // the designed seven, then state, elapsed, speed and time left
    QCOMPARE(w.Files->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("总时间"));
    QCOMPARE(w.Files->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("状态"));
    QCOMPARE(w.vstFiles->columnWidth(1), 65);
    QVERIFY(h.Zavic->Attached());
}

void MainWindowTest::openDialogShowsTheDescriptionsAndAppliesThePatterns()
{
    QFileDialog dialog;
    // The combo box looked up below exists only in Qt's own dialog, not in a native one.
    // HideNameFilterDetails strips the last bracketed list from each filter, so the list written
    // into the description stays visible while the stripped one does the matching.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(TfrmMain::OpenDialogFilters());
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    QCOMPARE(types->count(), 10);
    QCOMPARE(types->itemText(0),
        QStringLiteral("Video files (*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.dvr-ms;*.mp3;*.ac3;*.aac;*.m4a)"));
    QCOMPARE(types->itemText(2), QStringLiteral("MPEG files (*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa)"));
    QCOMPARE(types->itemText(9), QStringLiteral("All files (*.*)"));
    // The patterns Qt applies: the semicolon list as written, dot-less "*mpg" included.
    const QString mpeg = TfrmMain::OpenDialogFilters().at(2);
    // The applied list is wider than the one shown: *.mod and *.vob are matched here but do not
    // appear in the item text checked above.
    QVERIFY(mpeg.endsWith(QStringLiteral("(*.mpeg *mpg *.mpm *.mpv *.mpa *.mod *.vob)")));
    QVERIFY(TfrmMain::OpenDialogFilters().at(3).endsWith(QStringLiteral("(*.wmv *asf *.wma)")));
    QVERIFY(TfrmMain::OpenDialogFilters().at(0).contains(QStringLiteral("*.vob *.mp4 *.3gp")));
}

void MainWindowTest::addingAFileAddsARowAndEntersStateOne()
{
    Harness h;
    h.Add();
    QVERIFY(h.Zavic->Called("LoadLibraries " + AppFile(QStringLiteral("LibAV")).toStdString()));
    QCOMPARE(h.Zavic->LogLevel, int(llInfoOrdinal));
    QCOMPARE(h.Window->Files->rowCount(), 1);
    const TAvcRec& row = h.Row(0);
    QCOMPARE(row.SourceFile, QStringLiteral("clip.avi"));
    QCOMPARE(row.TotalTime, QStringLiteral("1:02:05"));
    // Built with the default locale because the decimal sign follows it, and another test object
    // may have changed it.
    QCOMPARE(row.SourceSize, QLocale().toString(1.5, 'f', 2) + QStringLiteral(" KB"));
    QCOMPARE(row.OutputFile, QStringLiteral("clip_(new).mp4")); // the first shipped preset
    // These columns stay empty until the first progress event for the row.
    QVERIFY(row.Progress.isEmpty() && row.CurrentTime.isEmpty() && row.OutputSize.isEmpty());
    QCOMPARE(QString::fromStdString(h.Zavic->LastInput.FileName), h.Source);
    QCOMPARE(h.Zavic->LastOutput.VideoCodec, std::string("mpeg4"));
    QVERIFY(h.Window->LogText().contains(QStringLiteral("\n***File has been added to convert list.\n")));
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, true, true, true, false, false, false }));
    QVERIFY(!h.Window->vstFiles->isHidden());
    QVERIFY(h.Zavic->Called("CloseProbe"));

    h.Window->actStart->trigger();
    QVERIFY(h.Zavic->Called("StartConvert -1"));
    QCOMPARE(h.Zavic->ThreadPriority, 2);
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { false, false, false, false, true, true, false }));
    h.Window->actPause->trigger();
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { false, false, false, false, true, false, true }));
    h.Window->actResume->trigger();
    h.Window->actStop->trigger();
    QVERIFY(h.Zavic->Called("PauseConvert") && h.Zavic->Called("ResumeConvert") && h.Zavic->Called("StopConvert"));
    // Pressing Stop switches off just the Stop flag. Pause was switched back on by Resume and
    // stays on, since the event that ends the batch is not raised here.
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { false, false, false, false, false, true, false }));
}

void MainWindowTest::addFailuresGoToTheLog_data()
{
    // The first column names the one step that is made to fail; the second is text the log must
    // then contain.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("logged");
    QTest::newRow("libraries") << "load" << "the reason";
    QTest::newRow("probe") << "probe" << "\n***File load error: probe the reason\n";
    QTest::newRow("input") << "input" << "\n***File open error: the reason\n";
    QTest::newRow("output") << "output" << "\n***Cannot do convert, error: the reason\n";
}

void MainWindowTest::addFailuresGoToTheLog()
{
    QFETCH(QString, failing);
    QFETCH(QString, logged);
    Harness h;
    h.Zavic->LoadResult = failing != "load";
    h.Zavic->ProbeResult = failing != "probe";
    // A negative result means the input was refused; 0 is the index of the new task.
    h.Zavic->AddResult = failing == "input" ? -1 : 0;
    h.Zavic->OutputResult = failing != "output";
    h.Add();
    QVERIFY2(h.Window->LogText().contains(logged), qPrintable(h.Window->LogText()));
    QCOMPARE(h.Window->Files->rowCount(), 0);
    // When the output fails, the input has already been added as task 0 and must be taken out
    // again, or the engine would hold a task without a row. In the other cases no task exists yet,
    // so the comparison also checks that no removal is requested.
    QCOMPARE(h.Zavic->Called("RemoveTask 0"), failing == "output");
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, false, false, false, false, false, false }));
    // In plain sight too, not only in the hidden log.
    QCOMPARE(h.Messages.size(), 1);
    QVERIFY2(h.Messages.first().contains(QStringLiteral("the reason")), qPrintable(h.Messages.first()));
}

void MainWindowTest::cancellingTheOptionsAddsNoRowButShowsTheList()
{
    // With false the harness answers the conversion options with a cancel.
    Harness h(false);
    h.Add();
    QCOMPARE(h.Window->Files->rowCount(), 0);
    QVERIFY(!h.Zavic->Called("AddInput"));
    // The probe has to be closed on this path as well, although no task came of it.
    QVERIFY(h.Zavic->Called("CloseProbe"));
    QVERIFY(!h.Window->vstFiles->isHidden());
}

void MainWindowTest::eventsFromWorkersUpdateTheRow()
{
    Harness h;
    h.Add();
    h.Add();
    // The arguments are the task index, the position in milliseconds, the bytes written and the
    // total length in milliseconds. 4599 of 10000 gives 45%, 0:00:04 and 1.00 MB, with both
    // percentage and seconds truncated.
    h.Zavic->RaiseProgress(1, 4599, 1048576, 10000);
    h.Zavic->RaiseProgress(7, 1000, 1, 1000); // no such row: nothing happens
    h.Zavic->RaiseLog(0, llInfoOrdinal, "frame=  10");
    QTRY_COMPARE(h.Row(1).Progress, QStringLiteral("45%"));
    QCOMPARE(h.Row(1).CurrentTime, QStringLiteral("0:00:04"));
    QCOMPARE(h.Row(1).OutputSize, QLocale().toString(1.0, 'f', 2) + QStringLiteral(" MB"));
    // A progress event also moves the selection to its row.
    QCOMPARE(h.Window->vstFiles->selectionModel()->selectedRows().first().row(), 1);
    QVERIFY(h.Row(0).Progress.isEmpty());
    // A log line is prefixed with the task index and the message level, here task 0 and level 2.
    QTRY_VERIFY(h.Window->LogText().endsWith(QStringLiteral("#0.2: frame=  10")));

    // A total of zero must not be divided by and shows 0%; a position beyond the total is capped
    // at 100%.
    h.Zavic->RaiseProgress(0, 5000, 10, 0);
    QTRY_COMPARE(h.Row(0).Progress, QStringLiteral("0%"));
    h.Zavic->RaiseProgress(0, 12000, 10, 10000);
    QTRY_COMPARE(h.Row(0).Progress, QStringLiteral("100%"));
}

void MainWindowTest::batchEndAndTaskErrors()
{
    Harness h;
    h.Add();
    h.Add();
    h.Window->actStart->trigger();
    h.Finish(0, 0);
    h.Zavic->RaiseTerminate(1, false, true, "Incorrect frame size");
    // Index -1 stands for the batch as a whole, so this event ends it, after one task has finished
    // and the other has failed.
    h.Zavic->RaiseTerminate(-1, true, false, "");
    // Add and Start stay usable: the failed row can run again.
    QTRY_VERIFY(h.Window->CommandFlags() == (TCommandFlags { true, true, true, true, false, false, false }));
    QCOMPARE(h.Row(0).Progress, QStringLiteral("100%"));
    QCOMPARE(h.Row(0).State, TJobState::Done);
    QVERIFY(h.Row(1).Progress.isEmpty());
    QCOMPARE(h.Row(1).State, TJobState::Failed);
    QCOMPARE(h.Row(1).Error, QStringLiteral("Incorrect frame size"));
    QCOMPARE(h.Messages, QStringList { "Incorrect frame size" });
    QCOMPARE(h.Icons.first(), QMessageBox::Warning);
    // The engine's tasks are dropped at the end of the batch while the rows remain, so a later
    // start cannot rely on the old tasks.
    QVERIFY(h.Zavic->Called("ClearTasks"));
    QCOMPARE(h.Window->Files->rowCount(), 2); // the rows stay until Clear

    h.Window->actClear->trigger();
    QCOMPARE(h.Questions.size(), 1); // the failed row is not finished
    QCOMPARE(h.Window->Files->rowCount(), 0);
    QVERIFY(h.Window->LogText().isEmpty());
    QVERIFY(h.Window->vstFiles->isHidden());
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, false, false, false, false, false, false }));
}

void MainWindowTest::removingTheOnlyRowDisablesItsCommands()
{
    Harness h;
    h.Add();
    // Adding a row does not select it, so Remove has nothing to work on yet.
    h.Window->actRemove->trigger(); // nothing selected: nothing happens
    QCOMPARE(h.Window->Files->rowCount(), 1);
    h.SelectRows({ 0 });
    h.Window->actRemove->trigger();
    QVERIFY(h.Zavic->Called("RemoveTask 0"));
    QCOMPARE(h.Window->Files->rowCount(), 0);
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, false, false, false, false, false, false }));
}

void MainWindowTest::logIsBoundedAndToggles()
{
    Harness h;
    for (int i = 0; i < 10050; ++i)
        h.Zavic->RaiseLog(0, 1, "line " + std::to_string(i));
    QTRY_VERIFY(h.Window->LogText().endsWith(QStringLiteral("line 10049")));
    QCOMPARE(h.Window->mmoLog->document()->blockCount(), 10000);
    QVERIFY(h.Window->LogText().startsWith(QStringLiteral("#0.1: line 50\n")));

    h.Window->btnLog->click();
    QVERIFY(h.Window->LogVisible());
    QVERIFY(h.Window->height() > 449);
    h.Window->btnLog->click();
    QVERIFY(!h.Window->LogVisible());
    // Hiding the log must give back exactly the height that showing it added.
    QCOMPARE(h.Window->size(), QSize(664, 449));
}

void MainWindowTest::closeMinimisesUnlessReallyExit()
{
    Harness h;
    // The close is refused, so close() returns false and the window remains. The engine is
    // nevertheless told to stop, and the window detaches from its events.
    QVERIFY(!h.Window->close());
    QVERIFY(h.Window->isVisible());
    QVERIFY(h.Zavic->Called("StopConvert"));
    QVERIFY(!h.Zavic->Attached());
    QVERIFY(!h.Zavic->Called("ClearTasks"));

    // A batch stopped by the close ends in the window without its event.
    h.Add();
    h.Window->actStart->trigger();
    QVERIFY(!h.Window->close());
    QCOMPARE(h.Questions.size(), 1); // asked before the batch stopped
    // Being detached, the window would not hear the batch end, so the close itself does that work:
    // it clears the tasks, marks the row as stopped and enters the batch-ended state.
    QVERIFY(h.Zavic->Called("ClearTasks"));
    QCOMPARE(h.Row(0).State, TJobState::Stopped);
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, true, true, true, false, false, false }));
    // Exit sets ReallyExit, which lets the close go through this time.
    h.Window->actExit->trigger();
    QVERIFY(h.Window->ReallyExit);
    QVERIFY(!h.Window->isVisible());
}

void MainWindowTest::aBatchAfterAMinimisingCloseHearsItsEvents()
{
    Harness h;
    h.Add();
    h.Window->actStart->trigger();
    QVERIFY(!h.Window->close());
    h.Window->showNormal();
    h.Window->actClear->trigger();
    h.Add();
    h.Window->actStart->trigger();
    // The minimising close detached the window, so it must be attached again by the time a new
    // batch runs; otherwise the events below would be lost and BatchRunning would stay true.
    QVERIFY(h.Zavic->Attached());
    h.Zavic->RaiseProgress(0, 1000, 2048, 3725400);
    h.Finish(0, 0);
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.Row(0).Progress, QStringLiteral("100%"));
    // Start is off because the one row is done and nothing is left to run. In
    // batchEndAndTaskErrors a failed row keeps it on.
    QVERIFY(h.Window->CommandFlags() == (TCommandFlags { true, true, true, false, false, false, false }));
}

void MainWindowTest::exceptionHandlerIcons()
{
    Harness h;
    h.Window->ApplicationException(FFMpegException("Incorrect frame size"));
    h.Window->ApplicationException(std::runtime_error("Cannot write the settings file."));
    // The first message gains its missing full stop and the second already has one. The engine's
    // exception type is shown as a warning, any other as a critical error.
    QCOMPARE(h.Messages, (QStringList { "Incorrect frame size.", "Cannot write the settings file." }));
    QCOMPARE(h.Icons, (QList<QMessageBox::Icon> { QMessageBox::Warning, QMessageBox::Critical }));
}

void MainWindowTest::previewCommandSwitchesThePreviewOfLaterTasks()
{
    Harness h;
    QVERIFY(h.Window->actPreview->isCheckable());
    QVERIFY(!h.Window->actPreview->isChecked());
    h.Window->actPreview->trigger();
    h.Window->actPreview->trigger();
    const QStringList calls = [&] {
        QStringList list;
        // Keeps the calls that begin with SetPreviewOn; rfind with position 0 tests just the start
        // of the string. The two triggers must account for the whole list, so creating the window
        // may not add a call.
        for (const std::string& call : h.Zavic->Calls)
            if (call.rfind("SetPreviewOn", 0) == 0)
                list << QString::fromStdString(call);
        return list;
    }();
    QCOMPARE(calls, (QStringList { "SetPreviewOn 1", "SetPreviewOn 0" }));
}

// Something else written over the user's settings: at start the window
// says where the old file went, in one message, and reads the factory file.
void MainWindowTest::aSettingsFileSetAsideAtStartIsToldInAMessage()
{
    Harness h;
    QTemporaryDir exe;
    QTemporaryDir config;
    QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"), exe.filePath(QStringLiteral("Vidmorph.ini")));
    QDir(config.path()).mkpath(QStringLiteral("Vidmorph"));
    const QString user = config.filePath(QStringLiteral("Vidmorph/Vidmorph.ini"));
    // The length is given explicitly because the data starts with a zero byte, which would
    // otherwise end the string at once.
    WriteTestFile(user, QByteArray("\x00\x01\x02junk\xff", 8).repeated(512));
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // This variable decides where LocateAppPaths looks for the user's settings, so it must be set
    // before that call.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    LocateAppPaths(exe.path());
    qputenv("XDG_CONFIG_HOME", saved);

    h.Window->ShowSettingsNotice();
    QCOMPARE(h.Messages.size(), 1);
    QCOMPARE(h.Icons.first(), QMessageBox::Warning);
    QVERIFY2(h.Messages.first().contains(user + QStringLiteral(".broken-")), qPrintable(h.Messages.first()));
    QCOMPARE(SettingsFile(), user);
    // The settings path is still the user's own, but the presets read from it now match the
    // factory file.
    QCOMPARE(ReadPresetTitles(TIniFile(user.toStdString())),
        ReadPresetTitles(TIniFile(VIDMORPH_DATA_DIR "/Vidmorph.ini")));
    // The paths are global, and the two temporary folders are destroyed before the harness, which
    // was declared first. Its window must not be left pointing into them.
    SetAppPaths(h.Folder.path(), h.Folder.filePath(QStringLiteral("Vidmorph.ini")));
}

} // namespace vidmorph::test
