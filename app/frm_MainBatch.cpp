// The window's batch: starting it on what is not done, following each
// task's state, times and speed, and what happens when tasks and the batch end.
#include "app/frm_Main.h"

#include "app/AppPaths.h"
#include "app/BatchStatusBar.h"
#include "app/Formatting.h"
#include "app/FreedMemory.h"
#include "app/JobListModel.h"
#include "app/presets/Settings.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QItemSelectionModel>
#include <QLocale>
#include <QTreeView>

namespace vidmorph {

namespace {

// Read afresh at every use: the options dialog may change them during a batch.
TBehaviourOptions CurrentBehaviourOptions()
{
    // The temporary TIniFile reads the settings file again on each call, so a caller that needs
    // several options to agree takes one copy and works from that, as ActOnTaskEnd does.
    return LoadBehaviourOptions(TIniFile(SettingsFile().toStdString()));
}

bool SameFile(const QString& a, const QString& b)
{
    // Canonical paths resolve links and "..", so two spellings of one file compare equal. Qt
    // returns an empty path for a file that does not exist, and the check below keeps two missing
    // files from counting as the same one.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

QString Duration(int64_t ms)
{
    return ms < 1000 ? QStringLiteral("0:00:00") : FormatSeconds(ms / 1000);
}

// "25 fps, 1.6×": frames per second, and source time converted per second.
QString SpeedText(int fps, int64_t doneMs, int64_t activeMs)
{
    // No active time yet means no speed, and the check keeps the division below from a zero
    // divisor.
    if (activeMs <= 0)
        return {};
    // Both values are milliseconds, so the ratio needs no conversion: 90000 ms of source in 60000
    // ms of work gives 1.5×.
    const QString realTime = QLocale().toString(double(doneMs) / double(activeMs), 'f', 1) + QStringLiteral("×");
    return fps > 0 ? QStringLiteral("%1 fps, %2").arg(fps).arg(realTime) : realTime;
}

} // namespace

// Brings the component's list in line with the rows, applies the run's settings and only then
// starts converting. BatchRunning has to be true before StartConvert, because ActOnTaskEnd ignores
// task ends while it is false.
void TfrmMain::actStartExecute()
{
    // A close request that only minimised the window detached them.
    if (!EventsAttached)
        AttachEvents();
    // With nothing to run, the commands go back to the state they have after adding a file, and
    // neither the clock nor the flags of a batch are touched.
    if (!PrepareBatch()) {
        SetCommandState(csTaskAdded);
        ShowBatchStatus();
        return;
    }
    Zavic->SetLogLevel(llInfoOrdinal);
    Zavic->SetThreadPriority(2);
    Zavic->SetCodecThreads(AutoCount);
    SetCommandState(csBatchStarted);
    ApplyStoppedOutput();
    // Cleared for each run; left over from an earlier stop, it would keep ActOnBatchEnd from
    // powering off after this one.
    BatchStopped = false;
    BatchRunning = true;
    BatchClock.Start(NowMs());
    ShowBatchStatus();
    Zavic->StartConvert(LoadTaskCount(TIniFile(SettingsFile().toStdString())).value_or(AutoCount));
}

// Every row not done takes part. The component's list is rebuilt from the
// rows unless it already holds exactly them, as they were added; a row
// whose output folder is no longer writable fails here instead.
bool TfrmMain::PrepareBatch()
{
    std::vector<int> runRows;
    for (int row = 0; row < Files->rowCount(); ++row) {
        if (!IsUnfinished(Tasks[size_t(row)].State))
            continue;
        QString reason;
        if (OutputFolderWritable(Tasks[size_t(row)], reason))
            runRows.push_back(row);
        else
            FailRow(row, reason);
    }
    // TaskRows maps a component index to its row, so comparing it with runRows checks both
    // membership and order. If rows 0, 1 and 2 were added and row 1 has just failed the folder
    // check, {0, 1, 2} differs from {0, 2} and the list is rebuilt.
    if (ComponentStale || TaskRows != runRows) {
        Zavic->ClearTasks();
        TaskRows.clear();
        ComponentStale = false;
        for (const int row : runRows)
            AddToComponent(row);
    }
    // The total source length of this batch, which ShowBatchStatus measures the converted part
    // against. Two files of 60000 and 30000 ms make 90000.
    BatchWorkMs = 0;
    for (const int row : TaskRows) {
        TQueuedTask& task = Tasks[size_t(row)];
        // Cleared before SetRowState below, which copies the task's Error into the row; in the
        // other order the old reason would stay visible.
        task.Error.clear();
        task.Begun = false;
        task.DoneMs = 0;
        task.Fps = 0;
        // A fresh clock, so that time from an earlier run of the same row does not enter its
        // elapsed time or speed.
        task.Clock = {};
        BatchWorkMs += task.TotalMs();
        TAvcRec texts = Files->Row(row);
        texts.Progress = texts.CurrentTime = texts.OutputSize = texts.Elapsed = texts.Speed = texts.Remaining = QString();
        Files->Update(row, texts);
        SetRowState(row, TJobState::Waiting);
    }
    // Reached when no row was left to run, or when each one failed the folder check or was refused
    // by the component. Returning false keeps the caller from starting an empty batch.
    if (TaskRows.empty()) {
        ShowMessage(QMessageBox::Warning, QStringLiteral("没有可以转换的文件。"));
        return false;
    }
    return true;
}

// Gives the row's stored input and output options to the component and records the index it
// answers with. A refusal fails the row and leaves it out of TaskRows, so the batch goes on
// without it.
void TfrmMain::AddToComponent(int row)
{
    const TQueuedTask& task = Tasks[size_t(row)];
    const int index = Zavic->AddInput(task.Input.FileName, task.Input);
    if (index < 0) {
        FailRow(row, QString::fromStdString(Zavic->LastErrMsg()));
        return;
    }
    if (!Zavic->SetOutput(index, task.Output.FileName, task.Output)) {
        // The input was already accepted, so it is taken back out; otherwise the component would
        // hold a task that no row stands for.
        Zavic->RemoveTask(index);
        FailRow(row, QString::fromStdString(Zavic->LastErrMsg()));
        return;
    }
    // The vector grows to reach the new index, and slots without a row hold -1, because 0 is a
    // valid row number.
    TaskRows.resize(std::max<size_t>(TaskRows.size(), size_t(index) + 1), -1);
    TaskRows[size_t(index)] = row;
}

// Asks for the stop without changing row states here: each row gets its final state in
// ActOnTaskEnd when its task's end is reported. BatchStopped is set before StopConvert so that
// ActOnBatchEnd already sees it and does not power off.
void TfrmMain::actStopExecute()
{
    SetCommandState(csStopPressed);
    BatchStopped = true;
    // Applied again although the start did so too, since the option may have changed while the
    // batch ran.
    ApplyStoppedOutput();
    Zavic->StopConvert();
}

// A stopped task's output holds part of its source only: the converter
// keeps it beside the final name, marked unfinished, or removes it, and
// only ever a file its task wrote.
void TfrmMain::ApplyStoppedOutput()
{
    Zavic->SetStoppedOutput(
        CurrentBehaviourOptions().DelFileWhenCanceled ? TStoppedOutput::Remove : TStoppedOutput::Partial);
}

void TfrmMain::actPauseExecute()
{
    SetCommandState(csPaused);
    Zavic->PauseConvert();
    PauseClocks(true);
}

void TfrmMain::actResumeExecute()
{
    SetCommandState(csResumed);
    Zavic->ResumeConvert();
    PauseClocks(false);
}

// Paused time is no converting time: it counts neither in a row's elapsed
// time nor in the speed the time left is estimated from.
void TfrmMain::PauseClocks(bool pause)
{
    // One reading of the time serves all clocks, so the batch and its rows stop and go on at the
    // same moment.
    const int64_t now = NowMs();
    pause ? BatchClock.Pause(now) : BatchClock.Resume(now);
    for (int row = 0; row < int(Tasks.size()); ++row) {
        TQueuedTask& task = Tasks[size_t(row)];
        // Just the converting rows change to Paused, and just the paused ones change back. Waiting
        // and ended rows keep their state through a pause.
        if (pause && task.State == TJobState::Converting) {
            task.Clock.Pause(now);
            SetRowState(row, TJobState::Paused);
        } else if (!pause && task.State == TJobState::Paused) {
            task.Clock.Resume(now);
            SetRowState(row, TJobState::Converting);
        }
    }
    ShowBatchStatus();
}

// Writes the state to both places that hold it, the task and the list's row, and copies the task's
// Error along, so Error must be set or cleared beforehand. A caller holding a copy of the row's
// texts from before this call would write the old state back with it, and so has to read the row
// again.
void TfrmMain::SetRowState(int row, TJobState state)
{
    Tasks[size_t(row)].State = state;
    TAvcRec texts = Files->Row(row);
    texts.State = state;
    texts.Error = Tasks[size_t(row)].Error;
    Files->Update(row, texts);
}

void TfrmMain::FailRow(int row, const QString& reason)
{
    Tasks[size_t(row)].Error = reason;
    SetRowState(row, TJobState::Failed);
    AppendLogBlock(QStringLiteral("***%1: %2").arg(Files->Row(row).SourceFile, reason));
}

// Takes one progress report into the task and then into its row. The task's numbers are stored
// first, because ShowRowTimes and ShowBatchStatus compute from them.
void TfrmMain::ZavicProgress(int index, int fps, int64_t currentDurationMs, int64_t currentSize,
    int64_t totalOutputDurationMs)
{
    // An index without a row gives -1, and the report is then dropped.
    const int row = RowOfTask(index);
    if (!Files->HasRow(row))
        return;
    TQueuedTask& task = Tasks[size_t(row)];
    const int64_t now = NowMs();
    // The row's clock starts at the first report, not at the start of the batch, so time spent
    // waiting for a turn is not counted as converting.
    if (!task.Begun) {
        task.Begun = true;
        task.Clock.Start(now);
    }
    task.DoneMs = currentDurationMs;
    task.Fps = fps;
    // A first report may still arrive during a pause. The row then goes straight to Paused, which
    // is the state PauseClocks looks for when the batch resumes.
    if (task.State == TJobState::Waiting)
        SetRowState(row, Paused() ? TJobState::Paused : TJobState::Converting);
    // The reporting row becomes the sole selection, replacing what the user had selected.
    vstFiles->selectionModel()->select(Files->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    vstFiles->scrollTo(Files->index(row, 0));
    // Read after the state change above, so that the update below does not restore the old state.
    TAvcRec texts = Files->Row(row);
    texts.Progress = FormatProgress(currentDurationMs, totalOutputDurationMs);
    texts.CurrentTime = FormatSeconds(currentDurationMs / 1000);
    texts.OutputSize = FormatFileSize(currentSize);
    Files->Update(row, texts);
    ShowRowTimes(row);
    ShowBatchStatus();
}

bool TfrmMain::Paused() const
{
    // Pausing has no flag of its own here: it is read from the Resume command, which therefore
    // must be enabled exactly while the batch is paused.
    return actResume->isEnabled();
}

// The time left comes from the source still to convert, at the speed seen
// since the task's first report.
void TfrmMain::ShowRowTimes(int row)
{
    const TQueuedTask& task = Tasks[size_t(row)];
    const int64_t activeMs = task.Clock.ActiveMs(NowMs());
    TAvcRec texts = Files->Row(row);
    texts.Elapsed = Duration(activeMs);
    texts.Speed = SpeedText(task.Fps, task.DoneMs, activeMs);
    // With 20000 of 60000 ms converted in 10000 ms of work, 40000 ms are left at 2×, about 20
    // seconds. A negative result means there is no estimate, and the column stays empty.
    const int64_t left = EstimateRemainingMs(task.DoneMs, activeMs, task.TotalMs() - task.DoneMs);
    texts.Remaining = left < 0 ? QString() : Duration(left);
    Files->Update(row, texts);
}

void TfrmMain::ShowBatchStatus()
{
    // Indexed by the number of the state, so a new TJobState value needs a larger array here as
    // well as a place in the list below.
    int counts[6] = {};
    for (const TQueuedTask& task : Tasks)
        ++counts[int(task.State)];
    QStringList parts;
    for (const TJobState state : { TJobState::Waiting, TJobState::Converting, TJobState::Paused, TJobState::Done,
             TJobState::Failed, TJobState::Stopped })
        if (counts[int(state)] > 0)
            parts << QStringLiteral("%1 %2").arg(JobStateText(state)).arg(counts[int(state)]);
    StatusBar->ShowCounts(Tasks.empty() ? QString()
                                        : QStringLiteral("共 %1 个文件：%2").arg(Tasks.size()).arg(parts.join(QStringLiteral("，"))));
    // Before a first batch there is no time to show, so the timing part is emptied and the sums
    // below are skipped.
    if (!BatchClock.Started()) {
        StatusBar->ShowTiming({});
        return;
    }
    int64_t doneMs = 0;
    for (const int row : TaskRows) {
        const TQueuedTask& task = Tasks[size_t(row)];
        // A finished row counts with its full length, because its last report may fall short of
        // the end: a 60000 ms file last reported at 59500 still adds 60000.
        doneMs += task.State == TJobState::Done ? task.TotalMs() : task.DoneMs;
    }
    const int64_t activeMs = BatchClock.ActiveMs(NowMs());
    QString timing = QStringLiteral("已用 %1").arg(Duration(activeMs));
    if (activeMs > 0 && doneMs > 0)
        timing += QStringLiteral("，%1").arg(SpeedText(0, doneMs, activeMs));
    const int64_t left = EstimateRemainingMs(doneMs, activeMs, BatchWorkMs - doneMs);
    // Time left is shown just while the batch runs; afterwards the elapsed time and the average
    // speed remain.
    if (BatchRunning && left >= 0)
        timing += QStringLiteral("，剩余 %1").arg(Duration(left));
    StatusBar->ShowTiming(timing);
}

void TfrmMain::ZavicLog(int index, int logLevel, const QString& message)
{
    AppendLog(QStringLiteral("#%1.%2: %3").arg(index).arg(logLevel).arg(message));
}

void TfrmMain::ZavicTerminate(int index, bool finished, bool exception, const QString& message)
{
    // A negative index reports the end of the whole batch, other values the end of one task.
    if (index < 0) {
        BatchRunning = false;
        BatchClock.Stop(NowMs());
        lblPlan->clear();
        Zavic->ClearTasks();
        ReturnFreedMemory();
        // The component's list is now empty, but TaskRows is kept, since NotifyBatchEnd and
        // ShowBatchStatus still count the batch's rows through it. The flag marks its indexes as
        // no longer valid until PrepareBatch rebuilds them.
        ComponentStale = true;
        SetCommandState(csBatchEnded);
        ActOnBatchEnd();
        NotifyBatchEnd();
        ShowBatchStatus();
        SaveQueueNow();
    } else {
        ActOnTaskEnd(RowOfTask(index), finished, exception, message);
        ShowBatchStatus();
        SaveQueueNow();
    }
    // Shown last, when the rows, the status and the saved queue already reflect the end.
    if (exception)
        ShowMessage(QMessageBox::Warning, message);
}

// Settles a row's final state: Done, Failed or Stopped. It works only while BatchRunning is true,
// so the end of the batch must not be recorded before its tasks have ended.
void TfrmMain::ActOnTaskEnd(int row, bool finished, bool exception, const QString& message)
{
    if (!BatchRunning || !Files->HasRow(row))
        return;
    TQueuedTask& task = Tasks[size_t(row)];
    // A row is settled once; an end for a row that already has its final state is ignored. Waiting
    // is accepted too, because a task can end before its first report.
    if (!IsRunning(task.State) && task.State != TJobState::Waiting)
        return;
    // Stopped before ShowRowTimes below, so that the elapsed time shown is the final one.
    task.Clock.Stop(NowMs());
    const TBehaviourOptions options = CurrentBehaviourOptions();
    const QFileInfo output(task.OutputPath());
    if (finished && !exception) {
        // The component's word is not enough: a finished task whose output
        // is not on disk has failed, whatever it reported.
        if (!output.isFile()) {
            // Progress and size came from earlier reports and would describe a file that is not
            // there.
            TAvcRec texts = Files->Row(row);
            texts.Progress.clear();
            texts.OutputSize.clear();
            Files->Update(row, texts);
            FailRow(row, QStringLiteral("转换结束，但输出文件不存在：%1").arg(QDir::toNativeSeparators(task.OutputPath())));
            return;
        }
        SetRowState(row, TJobState::Done);
        ShowRowTimes(row);
        // Read again after SetRowState and ShowRowTimes, which have each written the row
        // themselves.
        TAvcRec texts = Files->Row(row);
        texts.Progress = QStringLiteral("100%");
        texts.Remaining.clear();
        Files->Update(row, texts);
        // Only a source whose conversion left a non-empty output behind.
        if (options.DeleteSourceWhenDone && output.size() > 0 && !SameFile(task.InputPath(), task.OutputPath()))
            DeleteFile(task.InputPath());
        return;
    }
    if (exception) {
        FailRow(row, message);
        return;
    }
    // Neither finished nor failed with an exception: the task was stopped.
    SetRowState(row, TJobState::Stopped);
}

void TfrmMain::ActOnBatchEnd()
{
    const TBehaviourOptions options = CurrentBehaviourOptions();
    QStringList finishedFolders; // each once, in the order of the list
    for (const TQueuedTask& task : Tasks)
        if (task.State == TJobState::Done) {
            // Collected once per folder, so three finished files in two folders open two windows.
            const QString folder = QFileInfo(task.OutputPath()).absolutePath();
            if (!finishedFolders.contains(folder))
                finishedFolders << folder;
        }
    if (options.OpenFolderWhenDone)
        for (const QString& folder : finishedFolders)
            if (!SystemActions->OpenFolder(folder))
                AppendLogBlock(QStringLiteral("***Cannot open folder: ") + QDir::toNativeSeparators(folder));
    const bool anyFinished = !finishedFolders.isEmpty();
    // PowerOff stands last in the condition, so it is called just when the option is on, something
    // finished and the user did not stop the batch.
    if (options.ShunDownWhenDone && anyFinished && !BatchStopped && !SystemActions->PowerOff())
        AppendLogBlock(QStringLiteral("***Cannot power off the computer."));
}

void TfrmMain::NotifyBatchEnd()
{
    int done = 0;
    int failed = 0;
    int stopped = 0;
    for (const int row : TaskRows) {
        const TJobState state = Tasks[size_t(row)].State;
        // A comparison adds 1 or 0, so each row raises at most one of the three counts.
        done += state == TJobState::Done;
        failed += state == TJobState::Failed;
        stopped += state == TJobState::Stopped;
    }
    QString text = QStringLiteral("完成 %1 个，失败 %2 个").arg(done).arg(failed);
    if (stopped > 0)
        text += QStringLiteral("，停止 %1 个").arg(stopped);
    if (!SystemActions->Notify(QStringLiteral("转换结束"), text))
        AppendLogBlock(QStringLiteral("***Cannot show a desktop notification: ") + text);
}

// A close stops the batch with the window's events already detached: the
// tasks still running end here, as stopped by the user.
void TfrmMain::StopUnendedTasks()
{
    BatchStopped = true;
    // Waiting rows end here along with the running ones. Passing neither finished nor exception
    // makes ActOnTaskEnd mark them Stopped, which requires BatchRunning to be still true.
    for (const int row : TaskRows)
        if (Files->HasRow(row) && (IsRunning(Tasks[size_t(row)].State) || Tasks[size_t(row)].State == TJobState::Waiting))
            ActOnTaskEnd(row, false, false, {});
}

void TfrmMain::DeleteFile(const QString& fileName)
{
    if (!SystemActions->DeleteFile(fileName))
        AppendLogBlock(QStringLiteral("***Cannot delete file: ") + QDir::toNativeSeparators(fileName));
}

} // namespace vidmorph
