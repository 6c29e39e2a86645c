#pragma once
// TfrmMain: the job list, its commands, and the component's events. All of
// it runs on the window's thread; the component's events arrive from worker
// threads and are posted here in the order they were raised.
#include "app/CommandState.h"
#include "app/Converter.h"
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
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QTreeView;

class QLabel;

namespace vidmorph {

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

    // Replaceable for tests: the open dialog, the conversion options dialog
    // (true for OK) and the message boxes.
    std::function<QString(QWidget* parent)> ChooseInputFile;
    std::function<bool(TfrmConvertOptions& dialog)> RunConvertOptions;
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;
    // Replaceable for tests: deleting files, opening folders, powering off.
    std::unique_ptr<TSystemActions> SystemActions;

    // The application's handler for exceptions nothing else caught.
    void ApplicationException(const std::exception& error);
    TCommandFlags CommandFlags() const;
    QString LogText() const;
    bool LogVisible() const;

    bool ReallyExit = false;
    // From Start until the window has seen the batch end.
    bool BatchRunning = false;

    QAction* actAdd;
    QAction* actRemove;
    QAction* actClear;
    QAction* actStart;
    QAction* actStop;
    QAction* actPause;
    QAction* actResume;
    QAction* actPreview; // checkable: preview for tasks added afterwards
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
    QTreeView* vstFiles;
    TJobListModel* Files;
    QPlainTextEdit* mmoLog;
    QToolButton* btnLog;
    QLabel* lblPlan; // the batch plan's text (TConverter's plan handler)

protected:
    void closeEvent(QCloseEvent* event) override;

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
    void AttachEvents();
    void AddTask(const TProbeSummary& probe, const TInputOptions& input, const TOutputOptions& output);
    // The full input and output names of the listed tasks: a new task's
    // output must be none of them.
    std::set<std::string> BatchFileNames() const;

    void actAddExecute();
    void actRemoveExecute();
    void actClearExecute();
    void actStartExecute();
    void actStopExecute();
    void actPauseExecute();
    void actResumeExecute();
    void actOptionsExecute();
    void actExitExecute();
    void actHelpExecute();
    void actFaqExecute();
    void actLicenseExecute();
    void actContactusExecute();
    void actHomeExecute();
    void actAboutExecute();

    void ZavicProgress(int index, int64_t currentDurationMs, int64_t currentSize, int64_t totalOutputDurationMs);
    void ZavicLog(int index, int logLevel, const QString& message);
    void ZavicTerminate(int index, bool finished, bool exception, const QString& message);

    // The behaviour options in the settings file, acted on as tasks and batches end.
    void ActOnTaskEnd(int index, bool finished, bool exception);
    void ActOnBatchEnd();
    void StopUnendedTasks();
    void DeleteFile(const QString& fileName);

    // Full names of a row's files, which the row shows without their folders,
    // and how the task fared in the current or last batch.
    struct TTaskFiles {
        QString Input;
        QString Output;
        bool OutputExisted = false; // before the task was added
        bool Begun = false; // a progress event arrived
        bool Ended = false;
        bool Finished = false;
    };

    std::unique_ptr<TConverter> Zavic;
    std::vector<TTaskFiles> TaskFiles; // parallel to the rows of Files
    bool BatchStopped = false; // by the stop command or a close
    bool EventsAttached = false; // a close detaches them, the next start attaches them again
    int LogLineCount = 0;
};

} // namespace vidmorph
