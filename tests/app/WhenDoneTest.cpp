/*
 * Checks what the window does when tasks and batches end: deleting sources, opening the output
 * folder and powering off, as the behaviour options ask. A harness puts the window on a fake
 * converter and on fake system actions that record each request, so a test ends by comparing a
 * list such as "DeleteFile source0", "PowerOff". Tests add tasks, trigger start, write the output
 * files and then raise the converter's events by hand. Those events reach the window later,
 * through the event loop, so the tests wait for their effect. An output has to be on disk before
 * its task is reported finished, since the window looks for it.
 */
#include "tests/app/WindowTests.h"

#include "app/AppPaths.h"
#include "app/JobListModel.h"
#include "app/SystemActions.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "app/presets/Settings.h"
#include "tests/app/FakeConverter.h"
#include "tests/app/FakeSystemActions.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>
#include <algorithm>

namespace vidmorph::test {

namespace {

// Opening for writing empties a file that is already there, and the file is closed on return, so
// the window sees its final size when the next event is handled.
void WriteFile(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

// A window on a scripted converter whose open dialog hands out clip0.avi,
// clip1.avi, ... in turn; the outputs land beside them.
struct Harness {
    Harness()
    {
        QFile settings(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"));
        settings.open(QIODevice::ReadOnly);
        // The settings have to be in place before the window is built. They are put in the
        // temporary folder, so changing options in a test leaves the data file as it is.
        UseSettings(Folder, settings.readAll());
        auto fake = std::make_unique<FakeConverter>();
        // Ownership moves to the window below; this pointer stays valid only as long as the window
        // lives.
        Zavic = fake.get();
        // Ten seconds matches the 10000 ms total in the progress events, so a position of 5000 is
        // 50%.
        Zavic->Probe.DurationUs = 10 * 1000000LL;
        Window = std::make_unique<TfrmMain>(std::move(fake));
        Window->ChooseInputFiles = [this](QWidget*) {
            const QString source = Folder.filePath(QStringLiteral("clip%1.avi").arg(Added));
            WriteFile(source, "source");
            return QStringList { source };
        };
        Window->Confirm = [](const QString&) { return true; };
        Zavic->CreatesOutput = true;
        Window->RunConvertOptions = [this](TfrmConvertOptions& dialog) {
            // Overwrite is ticked before the name is read, so the file is written at the very path
            // the task will use and is already there when the batch starts.
            if (OverUsersFile) {
                dialog.chkOverwrite->setChecked(true);
                WriteFile(QString::fromStdString(dialog.GetOutputOptions().FileName), "the user's own");
            }
            return true;
        };
        Window->ShowMessage = [](QMessageBox::Icon, const QString&) { };
        // Names are translated when a request is made, not here, so paths added after the
        // constructor are found.
        auto actions = std::make_unique<FakeSystemActions>([this](const QString& name) { return Role(name); });
        System = actions.get();
        Window->SystemActions = std::move(actions);
        Window->show();
    }
    ~Harness()
    {
        // Without this flag, closing would not count as an exit.
        Window->ReallyExit = true;
        Window->close();
    }
    void Add()
    {
        // Added counts every add in the harness's life and does not go down when rows are removed
        // or cleared. Inputs[2] is therefore clip2.avi even when its row is no longer the third.
        Zavic->AddResult = Added;
        Window->actAdd->trigger();
        Inputs << QString::fromStdString(Zavic->LastInput.FileName);
        Outputs << QString::fromStdString(Zavic->LastOutput.FileName);
        ++Added;
    }
    // Flags in the order of the options dialog: delete when cancelled,
    // delete the source, open the folder, shut down.
    void SetOptions(const QString& flags)
    {
        // This writes to the settings file the window reads, so a change counts even during a
        // batch. The string needs four characters; "0100", for example, turns on only deleting the
        // source.
        TIniFile settings(SettingsFile().toStdString());
        SaveBehaviourOptions(settings,
            TBehaviourOptions { flags[0] == '1', flags[1] == '1', flags[2] == '1', flags[3] == '1' });
    }
    // Turns temporary paths into stable names, clip2.avi into source2, so the expected lists can
    // be written out. An unknown path is returned unchanged and so shows up in a failed
    // comparison.
    QString Role(const QString& name) const
    {
        if (Inputs.contains(name))
            return QStringLiteral("source%1").arg(Inputs.indexOf(name));
        if (Outputs.contains(name))
            return QStringLiteral("output%1").arg(Outputs.indexOf(name));
        return name == QFileInfo(Folder.path()).absoluteFilePath() ? QStringLiteral("folder") : name;
    }
    void Finish(int index, const QByteArray& output = "converted")
    {
        // The file comes before the events because a task reported finished without its output is
        // treated as failed. An empty array still creates the file, with 0 bytes.
        WriteFile(Outputs[index], output);
        Zavic->RaiseProgress(index, 10000, output.size(), 10000);
        Zavic->RaiseTerminate(index, true, false, "");
    }
    void EndBatch()
    {
        Zavic->RaiseTerminate(-1, true, false, "");
        QTRY_VERIFY(!Window->BatchRunning);
    }

    // Members are destroyed in reverse order, so the window is gone before the folder and the
    // files in it are removed.
    QTemporaryDir Folder;
    FakeConverter* Zavic;
    FakeSystemActions* System;
    std::unique_ptr<TfrmMain> Window;
    QStringList Inputs;
    QStringList Outputs;
    int Added = 0;
    bool OverUsersFile = false; // the next add writes over a file the user had
};

} // namespace

void WhenDoneTest::optionsActAsTasksEnd_data()
{
    // How each task ends: "finished", "empty" (finished with an empty
    // output), "stopped" (by the stop command, after writing), "untouched"
    // (stopped before it wrote over an output already there), "unbegun"
    // (stopped before it wrote its own new output), "error", or "running"
    // (still converting when the window closes).
    QTest::addColumn<QStringList>("endings");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("close"); // "", "minimise" or "exit"
    QTest::addColumn<QStringList>("expected");

    // The source is deleted and the folder opened before the power-off, which is last because
    // nothing can follow it. The first flag has no effect here, as no task was stopped.
    QTest::newRow("finished, all on") << QStringList { "finished" } << "1111" << ""
                                      << QStringList { "DeleteFile source0", "OpenFolder folder", "PowerOff" };
    QTest::newRow("finished, all off") << QStringList { "finished" } << "0000" << "" << QStringList {};
    // An empty output is no replacement for the source, so the source stays. The task still counts
    // as finished, which is why the folder is opened and the shutdown goes ahead.
    QTest::newRow("finished with an empty output keeps the source")
        << QStringList { "empty" } << "1111" << "" << QStringList { "OpenFolder folder", "PowerOff" };
    // What a stopped task wrote is the converter's to keep or remove: the
    // window removes no output.
    QTest::newRow("stopped, all on") << QStringList { "stopped" } << "1111" << "" << QStringList {};
    QTest::newRow("stopped, partial output kept") << QStringList { "stopped" } << "0111" << "" << QStringList {};
    QTest::newRow("stopped before touching an existing output")
        << QStringList { "untouched" } << "1111" << "" << QStringList {};
    QTest::newRow("stopped before writing a new output")
        << QStringList { "unbegun" } << "1111" << "" << QStringList {};
    QTest::newRow("error, all on") << QStringList { "error" } << "1111" << "" << QStringList {};
    // One task did finish, so it is the stop that holds back the shutdown: a user who stopped the
    // batch is still at the computer.
    QTest::newRow("finished then stopped: no shutdown")
        << QStringList { "finished", "stopped" } << "1111" << ""
        << QStringList { "DeleteFile source0", "OpenFolder folder" };
    QTest::newRow("one folder opened once") << QStringList { "finished", "finished" } << "0011" << ""
                                            << QStringList { "OpenFolder folder", "PowerOff" };
    QTest::newRow("an error does not hold back the shutdown")
        << QStringList { "finished", "error" } << "0001" << "" << QStringList { "PowerOff" };
    // Together with the row above this sets the rule: errors alone do not prevent the shutdown,
    // but at least one task has to finish.
    QTest::newRow("nothing finished: no shutdown") << QStringList { "error", "error" } << "0001" << ""
                                                   << QStringList {};
    QTest::newRow("close during a batch is a stop")
        << QStringList { "finished", "running" } << "1111" << "minimise"
        << QStringList { "DeleteFile source0", "OpenFolder folder" };
    QTest::newRow("exit during a batch is a stop")
        << QStringList { "running" } << "1111" << "exit" << QStringList {};
}

void WhenDoneTest::optionsActAsTasksEnd()
{
    QFETCH(QStringList, endings);
    QFETCH(QString, options);
    QFETCH(QString, close);
    QFETCH(QStringList, expected);

    Harness h;
    h.SetOptions(QStringLiteral("0000"));
    for (int index = 0; index < endings.size(); ++index) {
        // The flag is read by the options dialog's handler during the add, so it has to be set
        // before it.
        h.OverUsersFile = endings[index] == "untouched";
        h.Add();
    }
    h.Window->actStart->trigger();
    h.SetOptions(options); // changed during the batch: the events read them
    for (int index = 0; index < endings.size(); ++index) {
        const QString& ending = endings[index];
        if (ending == "finished" || ending == "empty") {
            h.Finish(index, ending == "finished" ? "converted" : "");
            continue;
        }
        // Both endings leave the disk alone and differ only in whether a file was at the output
        // path when the task was added.
        const bool wroteNothing = ending == "untouched" || ending == "unbegun";
        // Stop applies to the whole batch, so it is triggered only while it is still enabled;
        // further stopped tasks just report their end.
        if (ending == "stopped" || wroteNothing)
            if (h.Window->actStop->isEnabled())
                h.Window->actStop->trigger();
        if (!wroteNothing) {
            WriteFile(h.Outputs[index], "partial");
            // 7 is the length of "partial", and 5000 of 10000 is the 50% waited for before a
            // close.
            h.Zavic->RaiseProgress(index, 5000, 7, 10000);
        }
        // A running task gets no end event. The window's close has to deal with it.
        if (ending != "running")
            h.Zavic->RaiseTerminate(index, false, ending == "error", ending == "error" ? "Incorrect frame size" : "");
    }
    if (close.isEmpty()) {
        h.EndBatch();
    } else {
        // The task still running is the last; its progress is the last event to arrive.
        QTRY_COMPARE(h.Window->Files->Row(endings.size() - 1).Progress, QStringLiteral("50%"));
        h.Window->ReallyExit = close == "exit";
        h.Window->close();
        // No end of batch was raised here and there is no wait: close() itself has to have ended
        // the batch by the time it returns.
        QVERIFY(!h.Window->BatchRunning);
    }
    // Comparing the whole list checks the order as well, and fails on any request that was not
    // expected.
    QCOMPARE(h.System->Calls, expected);
}

void WhenDoneTest::rowPathsFollowRemoveAndClear()
{
    Harness h;
    h.SetOptions(QStringLiteral("0100"));
    h.Add();
    h.Add();
    h.Add();
    h.Window->vstFiles->selectionModel()->select(h.Window->Files->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    h.Window->actRemove->trigger();
    h.Window->actStart->trigger();
    h.Finish(0);
    // Finish takes one index for both the file and the task, which no longer agree after the
    // removal: clip2's output is Outputs[2], but its task is 1. The file and the event are
    // therefore given separately.
    WriteFile(h.Outputs[2], "converted");
    h.Zavic->RaiseTerminate(1, true, false, ""); // row 1 is clip2 now
    h.EndBatch();
    QCOMPARE(h.System->Calls, (QStringList { "DeleteFile source0", "DeleteFile source2" }));

    h.System->Calls.clear();
    h.Window->actClear->trigger();
    h.Add();
    h.Window->actStart->trigger();
    // The clip added after the clear is the fourth, clip3, but the first task of the emptied list.
    // A path left over from before the clear would delete source0 instead.
    WriteFile(h.Outputs[3], "converted");
    h.Zavic->RaiseTerminate(0, true, false, "");
    h.EndBatch();
    QCOMPARE(h.System->Calls, (QStringList { "DeleteFile source3" }));
}

void WhenDoneTest::failedRequestsGoToTheLog()
{
    Harness h;
    h.SetOptions(QStringLiteral("0111"));
    h.System->Succeed = false;
    h.Add();
    h.Window->actStart->trigger();
    h.Finish(0);
    h.EndBatch();
    // All three requests are made although each one fails, so a source that cannot be deleted does
    // not hold back the folder or the shutdown.
    QCOMPARE(h.System->Calls.size(), 3);
    const QString log = h.Window->LogText();
    QVERIFY(log.contains(QStringLiteral("***Cannot delete file: ") + h.Inputs[0]));
    QVERIFY(log.contains(QStringLiteral("***Cannot open folder: ")));
    QVERIFY(log.contains(QStringLiteral("***Cannot power off the computer.")));
}

// A task's end and the batch end, raised before the close but not yet
// heard, count as they were raised: the finished output stays, the batch ends once.
void WhenDoneTest::eventsPostedBeforeACloseAreHeardFirst()
{
    Harness h;
    h.SetOptions(QStringLiteral("1010"));
    h.Add();
    h.Window->actStart->trigger();
    h.Finish(0);
    h.Zavic->RaiseTerminate(-1, true, false, "");
    // The events are only queued so far, as the event loop has not run since they were raised.
    QVERIFY(h.Window->BatchRunning);
    QVERIFY(!h.Window->close());
    // Delivers whatever is still queued after the close, so a second handling of the batch end
    // would show in the checks below.
    QCoreApplication::processEvents();
    QVERIFY(!h.Window->BatchRunning);
    QCOMPARE(h.System->Calls, (QStringList { "OpenFolder folder" }));
    // The end of a batch clears the converter's tasks, so a single ClearTasks means it was handled
    // once, not once for the close and again for the queued event.
    QCOMPARE(std::count(h.Zavic->Calls.begin(), h.Zavic->Calls.end(), "ClearTasks"), 1);
}

} // namespace vidmorph::test
