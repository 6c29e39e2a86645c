#pragma once
// TfrmMain: the job list, its commands, and the component's events. All of
// it runs on the window's thread; the component's events arrive from worker
// threads and are posted here in the order they were raised.
#include "app/CommandState.h"
#include "app/Converter.h"
#include "app/JobQueue.h"
#include "app/SystemActions.h"

#include <QMessageBox>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QDragEnterEvent;
class QDropEvent;
class QPlainTextEdit;
class QToolButton;
class QTreeView;

namespace vidmorph {

class TBatchStatusBar;
class TJobListModel;
class TfrmConvertOptions;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(std::unique_ptr<TConverter> zavic, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The ten filters of the open dialog, each as Qt reads it: the
    // description shown as written, then the semicolon list as blank-separated patterns.
    static QStringList OpenDialogFilters();

    // Replaceable for tests: the open dialog, the folder browser, the
    // conversion options dialog (true for OK), the message boxes, the
    // yes/no questions (true for yes) and the monotonic clock in ms.
    std::function<QStringList(QWidget* parent)> ChooseInputFiles;
    std::function<QString(QWidget* parent)> ChooseInputFolder;
    std::function<bool(TfrmConvertOptions& dialog)> RunConvertOptions;
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;
    std::function<bool(const QString& question)> Confirm;
    std::function<int64_t()> NowMs;
    // Replaceable for tests: deleting files, opening folders, powering off.
    std::unique_ptr<TSystemActions> SystemActions;

    // The application's handler for exceptions nothing else caught.
    void ApplicationException(const std::exception& error);
    TCommandFlags CommandFlags() const;
    QString LogText() const;
    bool LogVisible() const;

    // A bulk add: files as they are, folders by the media files below them,
    // one conversion options dialog for all. From the open dialog, the
    // folder browser, a drop and the program's command line.
    bool LibrariesReady();
    void AddFiles(const QStringList& names);
    // Says once that the settings file found at start did not read as one
    // and where it was kept.
    void ShowSettingsNotice();
    // Asks whether to take back the tasks a closed or crashed window left.
    void OfferSavedQueue();
    const std::vector<TQueuedTask>& Queue() const { return Tasks; }

    bool ReallyExit = false;
    // From Start until the window has seen the batch end.
    bool BatchRunning = false;

    QAction* actAdd;
    QAction* actAddFolder;
    QAction* actSelectAll;
    QAction* actRetry;
    QAction* actOpenOutputFolder;
    QAction* actPlayOutput;
    QAction* actCopyError;
    QAction* actRemove;
    QAction* actClear;
    QAction* actStart;
    QAction* actStop;
    QAction* actPause;
    QAction* actResume;
    QAction* actPreview; // checkable: preview for tasks started afterwards
    QAction* actOptions;
    QAction* actExit;
    QAction* actHelp;
    QAction* actFaq;
    QAction* actLicense;
    QAction* actContactus;
    QAction* actHome;
    QAction* actAbout;
    QMenu* FileMenu;
    QMenu* ConvertMenu;
    QMenu* HelpMenu;
    QMenu* RowMenu; // the job list's context menu
    QTreeView* vstFiles;
    TJobListModel* Files;
    QPlainTextEdit* mmoLog;
    QToolButton* btnLog;
    TBatchStatusBar* StatusBar;
    QLabel* DropHint; // in the list's place while the list is hidden
    QLabel* lblPlan; // the batch plan's text (TConverter's plan handler), in the status bar

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateLayout();
    QAction* NewAction(const QString& caption, const QString& hint, void (TfrmMain::*handler)());
    void SetCommandState(TCommandState state);
    void AppendLog(const QString& line);
    void ClearLog();
    void AppendLogBlock(const QString& line); // the line between two empty lines
    void ShowLog(bool visible);
    void ShowJobList(bool visible);
    void AttachEvents();
    // False with the reason in failure; the reason is in the log as well.
    bool AddTask(const TProbeSummary& probe, const TInputOptions& input, const TOutputOptions& output, QString& failure);
    void ShowAddFailures(const QStringList& failures);
    void RememberPreset(const TfrmConvertOptions& dialog);
    void SaveQueueNow();
    // The full input and output names of the listed tasks: a new task's
    // output must be none of them.
    std::set<std::string> BatchFileNames() const;

    void actAddExecute();
    void actAddFolderExecute();
    void actRetryExecute();
    void actOpenOutputFolderExecute();
    void actPlayOutputExecute();
    void actCopyErrorExecute();
    void actRemoveExecute();
    void actClearExecute();
    void actStartExecute();
    void actStopExecute();
    void actPauseExecute();
    void actResumeExecute();
    void actOptionsExecute();
    void actExitExecute();
    void OpenDocument(const QString& name);
    void actHelpExecute();
    void actFaqExecute();
    void actLicenseExecute();
    void actContactusExecute();
    void actHomeExecute();
    void actAboutExecute();

    void ZavicProgress(int index, int fps, int64_t currentDurationMs, int64_t currentSize, int64_t totalOutputDurationMs);
    void ZavicLog(int index, int logLevel, const QString& message);
    void ZavicTerminate(int index, bool finished, bool exception, const QString& message);

    // The behaviour options in the settings file, acted on as tasks and batches end.
    void ActOnTaskEnd(int row, bool finished, bool exception, const QString& message);
    void ActOnBatchEnd();
    void NotifyBatchEnd();
    void StopUnendedTasks();
    void DeleteFile(const QString& fileName);
    void ApplyStoppedOutput();

    // Rows and the component's tasks: after a batch, or once a row is not
    // waiting, the component's list no longer matches and Start rebuilds it.
    int RowOfTask(int index) const;
    int TaskOfRow(int row) const;
    bool PrepareBatch();
    void AddToComponent(int row);
    bool Paused() const;
    bool OutputFolderWritable(const TQueuedTask& task, QString& reason) const;
    void FailRow(int row, const QString& reason);
    void SetRowState(int row, TJobState state);
    void ShowRowTimes(int row);
    void ShowBatchStatus();
    QList<int> SelectedRows() const;
    bool AnyUnfinished() const;
    bool AnyUnfinished(const QList<int>& rows) const;
    void RemoveRows(QList<int> rows);
    void ShowRowMenu(const QPoint& at);
    void PauseClocks(bool pause);

    std::unique_ptr<TConverter> Zavic;
    std::vector<TQueuedTask> Tasks; // parallel to the rows of Files
    std::vector<int> TaskRows; // the row of each of the component's tasks, by its index
    bool ComponentStale = false; // the component forgot its tasks at a batch end
    TTaskClock BatchClock;
    int64_t BatchWorkMs = 0; // of source to convert in the current batch
    bool BatchStopped = false; // by the stop command or a close
    bool EventsAttached = false; // a close detaches them, the next start attaches them again
    int LogLineCount = 0;
};

} // namespace vidmorph
