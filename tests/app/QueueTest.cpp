// The queue users expect: bulk adding, states, retry, keys and the row
// menu, times you can trust, the end of a batch, a queue that survives,
// and a window that resizes.
#include "tests/app/WindowTests.h"

#include "app/BatchStatusBar.h"
#include "app/MediaFiles.h"
#include "app/QueueStore.h"
#include "app/presets/IniFile.h"
#include "tests/app/WindowHarness.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace vidmorph::test {

namespace {

// Missing parent folders are made first, so a nested name such as in/deeper/b.mkv can be written
// in one call. The full path comes back for comparison with what the window reports.
QString MakeFile(const QTemporaryDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteTestFile(path, "x");
    return path;
}

} // namespace

void QueueTest::clockAndEstimate()
{
    TTaskClock clock;
    // A clock that was not started reads 0, whatever time it is asked about.
    QCOMPARE(clock.ActiveMs(5000), 0);
    clock.Start(1000);
    QCOMPARE(clock.ActiveMs(3000), 2000);
    clock.Pause(3000);
    QCOMPARE(clock.ActiveMs(60000), 2000); // paused: the clock holds
    clock.Resume(60000);
    QCOMPARE(clock.ActiveMs(61000), 3000);
    // Stopping fixes the total: 2000 ms before the pause and 62000 - 60000 = 2000 ms after it.
    // Asking at 99000 still gives 4000.
    clock.Stop(62000);
    QCOMPARE(clock.ActiveMs(99000), 4000);

    // From the source left at the rate so far, not from elapsed time alone.
    QCOMPARE(EstimateRemainingMs(10000, 5000, 30000), 15000); // 2× real time
    // The estimate is source left times time spent over source done, 30000 * 5000 / 10000 = 15000
    // above. With nothing done there is no rate, and -1 keeps "unknown" apart from the 0 below,
    // which means nothing is left.
    QCOMPARE(EstimateRemainingMs(0, 5000, 30000), -1); // no rate yet
    QCOMPARE(EstimateRemainingMs(10000, 5000, 0), 0);
}

void QueueTest::foldersGiveTheirMediaFilesBelow()
{
    QTemporaryDir folder;
    // The upper-case extension has to be recognised as well, so the match may not depend on case.
    const QString a = MakeFile(folder, QStringLiteral("in/a.MP4"));
    const QString b = MakeFile(folder, QStringLiteral("in/deeper/b.mkv"));
    MakeFile(folder, QStringLiteral("in/notes.txt"));
    MakeFile(folder, QStringLiteral("in/deeper/cover.jpg"));
    const QString loose = MakeFile(folder, QStringLiteral("loose.bin")); // named on its own: taken as it is
    QStringList missing;
    const QString gone = folder.filePath(QStringLiteral("missing"));
    // The file a is given twice, through its folder and by name, but is listed once. The result
    // keeps the order of the arguments with the folder expanded in its place, and a path that does
    // not exist goes only to the missing list.
    QCOMPARE(ExpandInputs({ folder.filePath(QStringLiteral("in")), loose, gone, a }, &missing), (QStringList { a, b, loose }));
    QCOMPARE(missing, QStringList { gone });
}

void QueueTest::aMultiAddAsksOnceAndListsWhatFailed()
{
    Harness h;
    const QString second = MakeFile(h.Folder, QStringLiteral("second.mkv"));
    const QString notMedia = MakeFile(h.Folder, QStringLiteral("readme.avi"));
    const QString gone = h.Folder.filePath(QStringLiteral("gone.mp4"));
    h.Sources = QStringList { h.Source, notMedia, gone, second };
    // This takes the place of the harness's own handler, so it has to count the dialogs itself for
    // the check below.
    h.Window->RunConvertOptions = [&](TfrmConvertOptions& dialog) {
        ++h.OptionDialogs;
        dialog.cbxVideoFormat->setCurrentIndex(3);
        return true;
    };
    // readme.avi exists and has a media extension, so only probing its content can reject it.
    // gone.mp4 was never created, which gives the same add two different kinds of failure.
    h.Zavic->ProbeFails = notMedia.toStdString(); // no media inside
    h.Add();
    QCOMPARE(h.OptionDialogs, 1);
    QCOMPARE(h.Window->Files->rowCount(), 2);
    // Of four sources the second and third fail. They leave no gap in the list: the fourth source
    // becomes row 1.
    QCOMPARE(h.Row(1).SourceFile, QStringLiteral("second.mkv"));
    // Both failures share one message, so a large add does not end in a row of boxes.
    QCOMPARE(h.Messages.size(), 1);
    QVERIFY2(h.Messages.first().contains(QStringLiteral("readme.avi")), qPrintable(h.Messages.first()));
    QVERIFY2(h.Messages.first().contains(QStringLiteral("gone.mp4")), qPrintable(h.Messages.first()));
    // The next dialog opens on the preset used last.
    QCOMPARE(TIniFile(SettingsFile().toStdString()).ReadInteger("Options", "OutputFormat", -1), 3);
}

void QueueTest::aFolderAndADropAreAddedToo()
{
    Harness h;
    const QString a = MakeFile(h.Folder, QStringLiteral("shots/a.mov"));
    const QString b = MakeFile(h.Folder, QStringLiteral("shots/day2/b.mp4"));
    MakeFile(h.Folder, QStringLiteral("shots/list.txt"));
    h.Window->ChooseInputFolder = [&](QWidget*) { return h.Folder.filePath(QStringLiteral("shots")); };
    h.Window->actAddFolder->trigger();
    QCOMPARE(h.Window->Files->rowCount(), 2);
    QCOMPARE(h.Window->Queue()[1].InputPath(), b);

    // The drag and drop events keep a pointer to this object and do not copy it, so it has to
    // outlive all of them.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(h.Source) });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.Window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.Window.get(), &drop);
    // The drop event is sent synchronously, but the row is waited for, which allows the add to run
    // from the event loop after the handler has returned.
    QTRY_COMPARE(h.Window->Files->rowCount(), 3);
    QCOMPARE(h.OptionDialogs, 2); // one per add, whatever its size

    // Nothing is taken while a batch runs.
    h.Window->actStart->trigger();
    QDragEnterEvent busy(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.Window.get(), &busy);
    QVERIFY(!busy.isAccepted());
}

void QueueTest::afterABatchFailedAndStoppedRowsRunAgain()
{
    Harness h;
    h.Add();
    h.Add();
    h.Add();
    h.Window->actStart->trigger();
    QCOMPARE(h.Zavic->Count("ClearTasks"), 0); // the component holds the rows as added
    h.Finish(0, 0);
    h.Zavic->RaiseTerminate(1, false, true, "Incorrect frame size");
    h.Window->actStop->trigger();
    h.Zavic->RaiseTerminate(2, false, false, "");
    // An index of -1 reports the end of the whole batch, where 0 and up report a single task. The
    // batch counts as running until this one has been handled.
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.Row(2).State, TJobState::Stopped);
    QVERIFY(h.Window->actAdd->isEnabled() && h.Window->actStart->isEnabled());

    // The row menu: retry the failed row, copy its error.
    h.SelectRows({ 1 });
    // Emitting the view's signal by name opens the menu without a real right click. The actions
    // work on the selection, so the failed row is selected beforehand.
    QMetaObject::invokeMethod(h.Window->vstFiles, "customContextMenuRequested", Q_ARG(QPoint, QPoint(5, 5)));
    QVERIFY(h.Window->RowMenu->isVisible());
    QVERIFY(h.Window->actRetry->isEnabled() && h.Window->actCopyError->isEnabled());
    QVERIFY(!h.Window->actPlayOutput->isEnabled());
    h.Window->RowMenu->hide();
    h.Window->actCopyError->trigger();
    // The copied text puts the source's file name before the error, so it still makes sense when
    // pasted elsewhere.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clip.avi: Incorrect frame size"));
    // Retry only puts the row back to waiting and clears its error; nothing is converted until the
    // next start.
    h.Window->actRetry->trigger();
    QCOMPARE(h.Row(1).State, TJobState::Waiting);
    QVERIFY(h.Row(1).Error.isEmpty());

    // Start runs what is not done: rows 1 and 2, as the component's 0 and 1.
    const int adds = h.Zavic->Count("AddInput");
    h.Window->actStart->trigger();
    QCOMPARE(h.Zavic->Count("ClearTasks"), 2); // the batch end's, then the rebuild
    QCOMPARE(h.Zavic->Count("AddInput"), adds + 2);
    // The finished row 0 is left out of the rebuilt task list, so the converter's task 1 is row 2.
    // An event matched to a row by its bare index would land on row 1.
    h.Zavic->RaiseProgress(1, 1000, 10, 3725400);
    QTRY_COMPARE(h.Row(2).State, TJobState::Converting);
    QCOMPARE(h.Row(0).State, TJobState::Done);
}

void QueueTest::deleteAndSelectAllKeys()
{
    Harness h;
    h.Add();
    h.Add();
    h.Add();
    // A widget gets the keyboard focus only in the active window, so this has to come before
    // setFocus.
    QApplication::setActiveWindow(h.Window.get());
    h.Window->vstFiles->setFocus();
    QTest::keyClick(h.Window->vstFiles, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(h.Window->vstFiles->selectionModel()->selectedRows().size(), 3);
    h.SelectRows({ 0, 2 });
    QTest::keyClick(h.Window->vstFiles, Qt::Key_Delete);
    QCOMPARE(h.Window->Files->rowCount(), 1);
    // The converter's tasks move up when one is removed. Removing 0 first would turn task 2 into
    // task 1, so seeing both original numbers means the higher one went first.
    QCOMPARE(h.Zavic->Count("RemoveTask 2") + h.Zavic->Count("RemoveTask 0"), 2);
}

void QueueTest::timesExcludePausesAndCountTheWorkLeft()
{
    Harness h;
    h.Zavic->Probe.DurationUs = 40 * 1000000LL; // 40 s of source
    h.Add();
    h.Window->actStart->trigger();
    h.Now = 1000;
    h.Zavic->RaiseProgress(0, 0, 10, 40000);
    QTRY_COMPARE(h.Row(0).State, TJobState::Converting);
    // 10 s after the first report 10 s of source are done, which is real time, so the 30 s of
    // source left need 30 s.
    h.Now = 11000;
    h.Zavic->RaiseProgress(0, 10000, 10, 40000); // 10 s of source in 10 s
    QTRY_COMPARE(h.Row(0).Remaining, QStringLiteral("0:00:30"));
    QCOMPARE(h.Row(0).Elapsed, QStringLiteral("0:00:10"));
    QVERIFY2(h.Row(0).Speed.contains(QStringLiteral("25 fps")), qPrintable(h.Row(0).Speed));

    h.Window->actPause->trigger();
    QCOMPARE(h.Row(0).State, TJobState::Paused);
    h.Now = 311000; // five minutes paused
    h.Window->actResume->trigger();
    h.Now = 321000;
    // Active time is 10 s before the pause and 10 s after it, for 20 s of source, so the 20 s left
    // need 20 s. Counting the pause would show 0:05:20 elapsed and a far longer estimate.
    h.Zavic->RaiseProgress(0, 20000, 10, 40000);
    QTRY_COMPARE(h.Row(0).Remaining, QStringLiteral("0:00:20"));
    QCOMPARE(h.Row(0).Elapsed, QStringLiteral("0:00:20"));
    // The batch's estimate uses its own clock: 21 s spent on 20 s of source with 20 s left gives
    // 20 * 21 / 20 = 21 s, one more than the row shows.
    const QString timing = h.Window->StatusBar->TimingText();
    // The batch counts from Start, a second before the task's first report.
    QVERIFY2(timing.contains(QStringLiteral("已用 0:00:21")) && timing.contains(QStringLiteral("剩余 0:00:21")),
        qPrintable(timing));
    QVERIFY2(h.Window->StatusBar->CountsText().contains(QStringLiteral("转换中 1")),
        qPrintable(h.Window->StatusBar->CountsText()));
}

void QueueTest::theBatchEndIsNotified()
{
    Harness h;
    h.Add();
    h.Add();
    h.Window->actStart->trigger();
    h.Finish(0, 0);
    h.Zavic->RaiseTerminate(1, false, true, "bad");
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    // The whole list is compared, so a second notice for the same batch would fail here too.
    QCOMPARE(h.System->Notices, QStringList { QStringLiteral("转换结束: 完成 1 个，失败 1 个") });
    // Without a notification service or tray, the log says so.
    h.System->Succeed = false;
    h.Window->actStart->trigger();
    // Row 0 is done and not run again, so the converter's task 0 is row 1 now. The notice counts
    // this batch alone: one finished, where the whole queue would give two.
    h.Finish(0, 1);
    h.Zavic->RaiseTerminate(-1, true, false, "");
    QTRY_VERIFY(!h.Window->BatchRunning);
    QVERIFY(h.Window->LogText().contains(QStringLiteral("***Cannot show a desktop notification: 完成 1 个，失败 0 个")));
}

void QueueTest::unfinishedTasksSurviveTheWindow()
{
    {
        Harness h;
        const QString second = MakeFile(h.Folder, QStringLiteral("second.mkv"));
        h.Sources = QStringList { h.Source, second };
        h.Add();
        h.Window->actStart->trigger();
        h.Finish(0, 0);
        QTRY_COMPARE(h.Row(0).State, TJobState::Done);
        // Saved as tasks end, so a crash between them loses nothing.
        QStringList unreadable;
        // The finished clip has left the saved file; only second.mkv, which has not ended, is
        // still in it.
        QCOMPARE(LoadQueue(SavedQueueFile(), unreadable).size(), size_t(1));
        // With ReallyExit set, close() goes through and returns true. Without it, closing during a
        // batch stops the batch but returns false.
        h.Window->ReallyExit = true;
        QVERIFY(h.Window->close()); // asks, stops the batch, keeps the queue
        const std::vector<TSavedTask> saved = LoadQueue(SavedQueueFile(), unreadable);
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved[0].Input.FileName, second.toStdString());
        QVERIFY(unreadable.isEmpty());

        // The next window offers it back, with the options it had.
        auto fake = std::make_unique<FakeConverter>();
        // The window takes ownership of the converter on the next line, so the pointer used for
        // the checks is taken first. The new window lives inside the harness's scope because
        // second.mkv is in the harness's temporary folder.
        FakeConverter* zavic = fake.get();
        TfrmMain next(std::move(fake));
        QStringList questions;
        next.Confirm = [&](const QString& question) {
            questions << question;
            return true;
        };
        next.ShowMessage = [](QMessageBox::Icon, const QString&) { };
        next.SystemActions = std::make_unique<FakeSystemActions>();
        // The offer is made through Confirm, so the replacements above have to be in place first;
        // a real box would wait for a user.
        next.OfferSavedQueue();
        QCOMPARE(questions.size(), 1);
        QCOMPARE(next.Files->rowCount(), 1);
        QCOMPARE(next.Queue()[0].Output.FileName, saved[0].Output.FileName);
        // The saved options have to reach the converter as well as the row, or the task would be
        // converted with settings other than those listed.
        QCOMPARE(zavic->LastOutput.VideoCodec, saved[0].Output.VideoCodec);
        // An empty queue at closing removes the saved file, which the last check relies on.
        next.actClear->trigger();
        next.ReallyExit = true;
        next.close();
        // Declined or cleared, it is not offered again.
        QVERIFY(!QFileInfo::exists(SavedQueueFile()));
    }
}

void QueueTest::theWindowResizesAndFitsASmallScreen()
{
    Harness h;
    TfrmMain& w = *h.Window;
    QVERIFY(w.minimumWidth() < 664 || w.minimumSizeHint().width() < 664);
    w.resize(1000, 700);
    QCOMPARE(w.size(), QSize(1000, 700));
    h.Add();
    // The source column takes up the spare width. Eliding in the middle keeps both the start of a
    // long name and its extension readable, and the tooltip gives the full path.
    QCOMPARE(w.vstFiles->header()->sectionResizeMode(jcSourceFile), QHeaderView::Stretch);
    QCOMPARE(w.vstFiles->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(w.Files->index(0, jcSourceFile).data(Qt::ToolTipRole).toString(), h.Source);
    // Shrinking first means the height checked below comes from the open log, not from the 700 set
    // earlier.
    w.resize(664, 449);
    w.btnLog->click();
    // 1366×768 less a panel: the window with its log open fits.
    QVERIFY(w.height() <= 700 && w.minimumSizeHint().height() <= 700);
    QVERIFY(w.minimumSizeHint().width() <= 1366);
}

} // namespace vidmorph::test
