// The window's queue: adding files in bulk, removing, retrying and acting on
// rows, and keeping the unfinished tasks across runs.
#include "app/frm_Main.h"

#include "app/AppPaths.h"
#include "app/BatchStatusBar.h"
#include "app/Formatting.h"
#include "app/FreedMemory.h"
#include "app/JobListModel.h"
#include "app/MediaFiles.h"
#include "app/QueueStore.h"
#include "app/frm_ConvertOptions.h"
#include "app/presets/IniFile.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace vidmorph {

namespace {

QString FileNameOnly(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// Links that are not local files are dropped, and missing data gives an empty list, which the drag
// and drop handlers take as nothing to add.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (data == nullptr)
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

void TfrmMain::actAddExecute()
{
    const QStringList names = ChooseInputFiles(this);
    if (!names.isEmpty())
        AddFiles(names);
}

void TfrmMain::actAddFolderExecute()
{
    const QString folder = ChooseInputFolder(this);
    if (folder.isEmpty())
        return;
    // Expanded here, before AddFiles, so that a folder without media gets a message naming it.
    const QStringList files = ExpandInputs({ folder });
    if (files.isEmpty()) {
        ShowMessage(QMessageBox::Information,
            QStringLiteral("文件夹中没有媒体文件：%1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    AddFiles(files);
}

// The media libraries loaded for probing, or the reason shown.
bool TfrmMain::LibrariesReady()
{
    if (!Zavic->LoadLibraries(AppFile(QStringLiteral("LibAV")).toStdString(), true)) {
        const QString reason = QString::fromStdString(Zavic->LastErrMsg());
        AppendLog(reason);
        ShowMessage(QMessageBox::Warning, reason);
        return false;
    }
    Zavic->SetLogLevel(llInfoOrdinal);
    return true;
}

// Probes each file, takes its options from one shared dialog and adds it as a task. A file that
// fails is noted and skipped, so the others still get in, and the reasons are shown together at
// the end.
void TfrmMain::AddFiles(const QStringList& names)
{
    // Checked here as well as in dropEvent: a drop arrives through a queued call, and the command
    // may have been disabled in between.
    if (!actAdd->isEnabled())
        return;
    if (!LibrariesReady())
        return;
    QStringList missing;
    const QStringList files = ExpandInputs(names, &missing);
    QStringList failures;
    for (const QString& name : missing)
        failures << QStringLiteral("%1: 文件不存在").arg(QDir::toNativeSeparators(name));
    // Said only when nothing else explains the empty result; missing names already have their own
    // lines.
    if (files.isEmpty() && missing.isEmpty())
        failures << QStringLiteral("没有找到媒体文件：%1").arg(names.join(QStringLiteral("，")));
    // One dialog for the whole add: its choices, made once, apply to every file.
    std::optional<TfrmConvertOptions> dialog;
    for (const QString& name : files) {
        TProbeSummary probe;
        if (!Zavic->ProbeFile(name.toStdString(), probe)) {
            const QString reason = QString::fromStdString(Zavic->ProbeError());
            AppendLogBlock(QStringLiteral("***File load error: ") + reason);
            failures << QStringLiteral("%1: %2").arg(QFileInfo(name).fileName(), reason);
            continue;
        }
        // The dialog is created at the first file that can be probed, not at the first name, so a
        // list of unreadable files opens no dialog.
        const bool first = !dialog;
        if (first) {
            dialog.emplace(this);
            connect(dialog->btnHelp, &QPushButton::clicked, this, &TfrmMain::actHelpExecute);
        }
        // Repeated for each file, so that the shared choices are applied to that file's own
        // streams and not to those of the first.
        dialog->SetProbe(probe.Source);
        if (first) {
            // Cancelling can happen just at the first readable file, before a task was added, so
            // leaving the loop adds nothing. The probe is closed here because the break skips the
            // call at the end of the loop.
            if (!RunConvertOptions(*dialog)) {
                Zavic->CloseProbe();
                break;
            }
            RememberPreset(*dialog);
        }
        // The names in use are collected anew for each file, so the second file of an add already
        // sees the output name given to the first.
        const TOutputOptions output = dialog->GetOutputOptions(BatchFileNames());
        const TInputOptions input = dialog->GetInputOptions();
        QString failure;
        if (!AddTask(probe, input, output, failure))
            failures << QStringLiteral("%1: %2").arg(QFileInfo(name).fileName(), failure);
        Zavic->CloseProbe();
    }
    ShowJobList(true);
    ShowBatchStatus();
    SaveQueueNow();
    ShowAddFailures(failures);
}

// The next dialog opens on the preset chosen last.
void TfrmMain::RememberPreset(const TfrmConvertOptions& dialog)
{
    TIniFile settings(SettingsFile().toStdString());
    // The preset is stored as its position in the list, so reordering the list changes which
    // preset the number selects.
    settings.WriteInteger("Options", "OutputFormat", dialog.cbxVideoFormat->currentIndex());
}

void TfrmMain::ShowAddFailures(const QStringList& failures)
{
    if (!failures.isEmpty())
        ShowMessage(QMessageBox::Warning,
            QStringLiteral("以下文件没有加入转换列表：\n") + failures.join(QLatin1Char('\n')));
}

std::set<std::string> TfrmMain::BatchFileNames() const
{
    std::set<std::string> outputs;
    // The inputs too: an output must never replace a file another task reads.
    for (const TQueuedTask& task : Tasks) {
        outputs.insert(task.Output.FileName);
        outputs.insert(task.Input.FileName);
    }
    return outputs;
}

// Registers a file in the component, the visible list and Tasks, or in none of them. Each check
// that can fail comes before the row is appended, and on false the reason is left in failure for
// the caller to show.
bool TfrmMain::AddTask(const TProbeSummary& probe, const TInputOptions& input, const TOutputOptions& output,
    QString& failure)
{
    TQueuedTask task;
    task.Probe = probe;
    task.Input = input;
    task.Output = output;
    // Tested first, while there is nothing to undo in the component.
    if (!OutputFolderWritable(task, failure)) {
        AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") + failure);
        return false;
    }
    const int index = Zavic->AddInput(input.FileName, input);
    if (index < 0) {
        failure = QString::fromStdString(Zavic->LastErrMsg());
        AppendLogBlock(QStringLiteral("***File open error: ") + failure);
        return false;
    }
    if (!Zavic->SetOutput(index, output.FileName, output)) {
        // The accepted input is withdrawn, or the component would have one task more than the list
        // has rows.
        Zavic->RemoveTask(index);
        failure = QString::fromStdString(Zavic->LastErrMsg());
        AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") + failure);
        return false;
    }
    // The row count before the append is the number the new row will have.
    const int row = Files->rowCount();
    // While the component is stale, TaskRows still describes the batch that ended and is used for
    // its figures, so the new index is not entered. The next PrepareBatch rebuilds the map with
    // this row in it.
    if (!ComponentStale) {
        TaskRows.resize(std::max<size_t>(TaskRows.size(), size_t(index) + 1), -1);
        TaskRows[size_t(index)] = row;
    }
    TAvcRec texts;
    texts.SourceFile = FileNameOnly(input.FileName);
    // The duration is in microseconds: 90500000 becomes 90 whole seconds, the fraction being cut
    // off.
    texts.TotalTime = FormatSeconds(probe.DurationUs / 1000000);
    texts.SourceSize = FormatFileSize(probe.FileSize);
    texts.OutputFile = FileNameOnly(output.FileName);
    texts.InputPath = task.InputPath();
    texts.OutputPath = task.OutputPath();
    Files->Append(texts);
    // Appended together with the row above, since row n of the list and Tasks[n] must describe the
    // same file. The move comes last because the texts still needed the task's paths.
    Tasks.push_back(std::move(task));
    AppendLogBlock(QStringLiteral("***File has been added to convert list."));
    SetCommandState(csTaskAdded);
    return true;
}

// Checks the folder, not the output file, which need not exist yet. It is asked when a file is
// added and again when a batch starts, because the folder may have gone or changed its rights
// meanwhile.
bool TfrmMain::OutputFolderWritable(const TQueuedTask& task, QString& reason) const
{
    const QFileInfo folder(QFileInfo(task.OutputPath()).absolutePath());
    if (folder.isDir() && folder.isWritable())
        return true;
    reason = (folder.isDir() ? QStringLiteral("输出文件夹不可写：%1") : QStringLiteral("输出文件夹不存在：%1"))
                 .arg(QDir::toNativeSeparators(folder.filePath()));
    return false;
}

int TfrmMain::RowOfTask(int index) const
{
    // Gives -1 for an index outside the map; testing for a negative index first keeps it out of
    // the conversion to size_t.
    return index >= 0 && index < int(TaskRows.size()) ? TaskRows[size_t(index)] : -1;
}

// The reverse of RowOfTask, found by searching the map. After a batch the component's list is
// empty, so a stale map gives -1 even for a row it still names.
int TfrmMain::TaskOfRow(int row) const
{
    if (ComponentStale)
        return -1;
    const auto found = std::find(TaskRows.begin(), TaskRows.end(), row);
    return found == TaskRows.end() ? -1 : int(found - TaskRows.begin());
}

QList<int> TfrmMain::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : vstFiles->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model does not promise list order; sorting makes first() the topmost selected
    // row, which the open and play commands act on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TfrmMain::AnyUnfinished() const
{
    return std::any_of(Tasks.begin(), Tasks.end(), [](const TQueuedTask& task) { return IsUnfinished(task.State); });
}

bool TfrmMain::AnyUnfinished(const QList<int>& rows) const
{
    return std::any_of(rows.begin(), rows.end(), [this](int row) { return IsUnfinished(Tasks[size_t(row)].State); });
}

void TfrmMain::actRemoveExecute()
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    // Finished rows go without a question, and the number asked about leaves them out: with five
    // rows selected and two of them done, it says 3.
    if (AnyUnfinished(rows)
        && !Confirm(QStringLiteral("要从列表中移除 %1 个尚未完成的文件吗？")
                        .arg(std::count_if(rows.begin(), rows.end(),
                            [this](int row) { return IsUnfinished(Tasks[size_t(row)].State); }))))
        return;
    RemoveRows(rows);
}

// From the last row up, so that the rows still to go keep their numbers;
// the component renumbers its tasks the same way.
void TfrmMain::RemoveRows(QList<int> rows)
{
    // With rows 1 and 3 of five selected, 3 goes first and 1 is still the right number afterwards.
    // In rising order, removing 1 would turn 3 into 2 and the wrong file would go.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : rows) {
        const int index = TaskOfRow(row);
        if (index >= 0) {
            Zavic->RemoveTask(index);
            // Erasing the entry moves the later ones down by one, matching the new numbers of the
            // component's tasks.
            TaskRows.erase(TaskRows.begin() + index);
        }
        // The rows below the removed one move up, so the numbers kept in the map have to follow.
        for (int& taskRow : TaskRows)
            if (taskRow > row)
                --taskRow;
        // The list and Tasks lose the same row in the same pass, which keeps their numbering
        // equal.
        Files->Remove(row);
        Tasks.erase(Tasks.begin() + row);
    }
    SetCommandState(csRowRemoved);
    ShowBatchStatus();
    SaveQueueNow();
}

void TfrmMain::actClearExecute()
{
    if (AnyUnfinished()
        && !Confirm(QStringLiteral("列表中还有尚未完成的文件，确定要全部清除吗？")))
        return;
    Zavic->ClearTasks();
    ReturnFreedMemory();
    Files->Clear();
    Tasks.clear();
    TaskRows.clear();
    // With the component, the list and the map all empty they agree again, so files added next can
    // be entered in the map directly.
    ComponentStale = false;
    SetCommandState(csListCleared);
    ClearLog();
    ShowJobList(false);
    ShowBatchStatus();
    // Writes an empty queue, so the cleared files are not offered again at a later start.
    SaveQueueNow();
}

// A failed or stopped row waits again; the next Start runs it.
void TfrmMain::actRetryExecute()
{
    for (const int row : SelectedRows()) {
        const TJobState state = Tasks[size_t(row)].State;
        if (state == TJobState::Failed || state == TJobState::Stopped) {
            // Cleared first, because SetRowState copies the error into the row.
            Tasks[size_t(row)].Error.clear();
            SetRowState(row, TJobState::Waiting);
        }
    }
    SetCommandState(csTaskAdded);
    ShowBatchStatus();
}

void TfrmMain::actOpenOutputFolderExecute()
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    const QString folder = QFileInfo(Tasks[size_t(rows.first())].OutputPath()).absolutePath();
    if (!SystemActions->OpenFolder(folder))
        AppendLogBlock(QStringLiteral("***Cannot open folder: ") + QDir::toNativeSeparators(folder));
}

void TfrmMain::actPlayOutputExecute()
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    const QString output = Tasks[size_t(rows.first())].OutputPath();
    if (!SystemActions->OpenFile(output))
        ShowMessage(QMessageBox::Warning, QStringLiteral("无法播放：%1").arg(QDir::toNativeSeparators(output)));
}

void TfrmMain::actCopyErrorExecute()
{
    QStringList errors;
    for (const int row : SelectedRows())
        if (!Tasks[size_t(row)].Error.isEmpty())
            errors << QStringLiteral("%1: %2").arg(Files->Row(row).SourceFile, Tasks[size_t(row)].Error);
    // Without an error among the selected rows, the clipboard keeps what it had.
    if (!errors.isEmpty())
        QGuiApplication::clipboard()->setText(errors.join(QLatin1Char('\n')));
}

void TfrmMain::ShowRowMenu(const QPoint& at)
{
    const QList<int> rows = SelectedRows();
    // True for one or more selected rows; the commands that need a single file then use the
    // topmost.
    const bool one = !rows.isEmpty();
    const auto any = [&](auto test) {
        return std::any_of(rows.begin(), rows.end(), [&](int row) { return test(Tasks[size_t(row)]); });
    };
    // Retry is off during a batch, since it would set rows back to Waiting while ActOnTaskEnd and
    // the status still count on their states.
    actRetry->setEnabled(!BatchRunning && any([](const TQueuedTask& task) {
        return task.State == TJobState::Failed || task.State == TJobState::Stopped;
    }));
    actOpenOutputFolder->setEnabled(one);
    // The order matters: first() must not be called on an empty selection. Play also needs the
    // output to be on disk.
    actPlayOutput->setEnabled(one && QFileInfo(Tasks[size_t(rows.first())].OutputPath()).isFile());
    actCopyError->setEnabled(any([](const TQueuedTask& task) { return !task.Error.isEmpty(); }));
    // The position is given in the coordinates of the list's viewport, while a popup menu wants
    // screen coordinates.
    RowMenu->popup(vstFiles->viewport()->mapToGlobal(at));
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag not accepted here gets no drop from Qt, so the user sees at once that nothing can be
    // added.
    if (actAdd->isEnabled() && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event)
{
    // The names are copied out now, because the event's data is not available once the handler has
    // returned and the files are added later.
    const QStringList files = LocalFiles(event->mimeData());
    if (!actAdd->isEnabled() || files.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has returned: the options dialog must not run inside
    // the drag source's event.
    QMetaObject::invokeMethod(this, [this, files] { AddFiles(files); }, Qt::QueuedConnection);
}

// Replaces the saved queue with the rows unfinished at this moment. Just the input and output
// options are kept; probe results and row states are not, so OfferSavedQueue probes the files
// again.
void TfrmMain::SaveQueueNow()
{
    std::vector<TSavedTask> unfinished;
    for (const TQueuedTask& task : Tasks)
        if (IsUnfinished(task.State))
            unfinished.push_back({ task.Input, task.Output });
    QString error;
    if (!SaveQueue(SavedQueueFile(), unfinished, error))
        AppendLogBlock(QStringLiteral("***Cannot save the task list: ") + error);
}

void TfrmMain::OfferSavedQueue()
{
    QStringList unreadable;
    // Entries that cannot be read are reported one by one in the log and do not keep the others
    // from being offered.
    const std::vector<TSavedTask> saved = LoadQueue(SavedQueueFile(), unreadable);
    for (const QString& reason : unreadable)
        AppendLogBlock(QStringLiteral("***Cannot read a saved task: ") + reason);
    if (saved.empty())
        return;
    if (!Confirm(QStringLiteral("上次有 %1 个文件没有转换完成，要把它们重新加入转换列表吗？").arg(saved.size()))) {
        QString error;
        // Declining empties the saved queue, so the same question does not come back at the next
        // start.
        if (!SaveQueue(SavedQueueFile(), {}, error))
            AppendLogBlock(QStringLiteral("***Cannot save the task list: ") + error);
        return;
    }
    // Leaves before the queue is saved again, so the saved tasks stay on file if the libraries
    // cannot be loaded.
    if (!LibrariesReady())
        return;
    QStringList failures;
    for (const TSavedTask& task : saved) {
        // Probed again: the file may have changed or gone since.
        TProbeSummary probe;
        QString failure;
        // Both ways of failing fill the same text, from the probe or from AddTask, and an empty
        // text afterwards means the task was added. The saved output options are used as they are,
        // without the dialog.
        if (!Zavic->ProbeFile(task.Input.FileName, probe))
            failure = QString::fromStdString(Zavic->ProbeError());
        else
            AddTask(probe, task.Input, task.Output, failure);
        Zavic->CloseProbe();
        if (!failure.isEmpty())
            failures << QStringLiteral("%1: %2").arg(FileNameOnly(task.Input.FileName), failure);
    }
    if (Files->rowCount() > 0)
        ShowJobList(true);
    ShowBatchStatus();
    // Saved from the list as it now stands, so an entry that could not be added drops out of the
    // file; its reason is shown next.
    SaveQueueNow();
    ShowAddFailures(failures);
}

} // namespace vidmorph
