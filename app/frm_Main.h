#pragma once
// TfrmMain: the job list, its commands, and the component's events. All of
// it runs on the window's thread; the component's events arrive from worker
// threads and are posted here in the order they were raised.
#include "app/CommandState.h"
#include "app/Converter.h"

#include <QMessageBox>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QTreeView;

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

    void ZavicProgress(int index, int currentDurationMs, int64_t currentSize, int totalOutputDurationMs);
    void ZavicLog(int index, int logLevel, const QString& message);
    void ZavicTerminate(int index, bool finished, bool exception, const QString& message);

    std::unique_ptr<TConverter> Zavic;
    int LogLineCount = 0;
};

} // namespace vidmorph
