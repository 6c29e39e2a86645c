#include "app/frm_Main.h"

#include "app/AppPaths.h"
#include "app/Artwork.h"
#include "app/Formatting.h"
#include "app/JobListModel.h"
#include "app/PictureButton.h"
#include "app/frm_About.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"
#include "app/presets/Settings.h"
#include "engine/FFmpeg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

namespace vidmorph {

namespace {

constexpr int ClientWidth = 664;
constexpr int ClientHeight = 449;
constexpr int LogPanelHeight = 180;
constexpr int MaxLogLines = 10000;
constexpr int HeaderHeight = 60;

struct TFilter {
    const char* Description;
    const char* Patterns;
};

// Shown and applied exactly as written, including the dot-less "*mpg" and "*asf".
const TFilter OpenFilters[] = {
    { "Video files (*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.dvr-ms;*.mp3;*.ac3;*.aac;*.m4a)",
        "*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.vob;*.mp4;*.3gp;*.3g2;*.mod;*.asf;*.dv;*.flv;"
        "*.dvr-ms;*.mp3;*.ac3;*.aac;*.m4a" },
    { "AVI files (*.avi)", "*.avi" },
    { "MPEG files (*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa)", "*.mpeg;*mpg;*.mpm;*.mpv;*.mpa;*.mod;*.vob" },
    { "WMV files (*.wmv;*.asf;*.wma)", "*.wmv;*asf;*.wma" },
    { "Quick Time files (*.qt;*.mov)", "*.qt;*.mov" },
    { "MPEG-4 files (*.mp4;*.3gp;*.3g2)", "*.mp4;*.3gp;*.3g2;*.m4v" },
    { "VOB files (*.vob)", "*.vob" },
    { "Microsoft Recorded TV Show (*.dvr-ms)", "*.dvr-ms" },
    { "Audio files (*.mp3;*.ac3;*.aac;*.m4a)", "*.mp3;*.ac3;*.aac;*.m4a" },
    { "All files (*.*)", "*.*" },
};

QString DefaultChooseInputFile(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("请选择需要转换的文件"));
    // Qt reads a filter's patterns from its last parentheses, blank-separated,
    // and with HideNameFilterDetails shows only what precedes them: the
    // description as written. Qt's own dialog, so this holds on every desktop.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(TfrmMain::OpenDialogFilters());
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void OpenDocument(const QString& name)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(AppFile(name)));
}

QString FileNameOnly(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// Read afresh at every use: the options dialog may change them during a batch.
TBehaviourOptions CurrentBehaviourOptions()
{
    return LoadBehaviourOptions(TIniFile(SettingsFile().toStdString()));
}

bool SameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

QStringList TfrmMain::OpenDialogFilters()
{
    QStringList filters;
    for (const TFilter& filter : OpenFilters)
        filters << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(filter.Description),
            QString::fromUtf8(filter.Patterns).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return filters;
}

TfrmMain::TfrmMain(std::unique_ptr<TConverter> zavic, QWidget* parent)
    : QWidget(parent)
    , ChooseInputFile(DefaultChooseInputFile)
    , RunConvertOptions([](TfrmConvertOptions& dialog) { return dialog.exec() == QDialog::Accepted; })
    , ShowMessage([this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, ApplicationTitle, text, QMessageBox::Ok, this);
        box.exec();
    })
    , SystemActions(std::make_unique<TQtSystemActions>())
    , Zavic(std::move(zavic))
{
    QApplication::setApplicationName(ApplicationTitle);
    setWindowTitle(ProductName);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint);
    Files = new TJobListModel(this);
    CreateActions();
    CreateMenus();
    CreateLayout();
    SetCommandState(csCreated);
    ClearLog();
    AttachEvents();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain()
{
    Zavic->DetachEvents();
}

QAction* TfrmMain::NewAction(const QString& caption, const QString& hint, void (TfrmMain::*handler)())
{
    auto* action = new QAction(caption, this);
    action->setToolTip(hint.isEmpty() ? caption : hint);
    action->setStatusTip(hint);
    connect(action, &QAction::triggered, this, handler);
    addAction(action); // shortcuts work without a visible menu entry
    return action;
}

void TfrmMain::CreateActions()
{
    actAdd = NewAction(QStringLiteral("Add"), QStringLiteral("增加需要转换的文件"), &TfrmMain::actAddExecute);
    actRemove = NewAction(QStringLiteral("Remove"), QStringLiteral("移除当前选择的文件"), &TfrmMain::actRemoveExecute);
    actClear = NewAction(QStringLiteral("Clear"), QStringLiteral("从列表中清除所有文件"), &TfrmMain::actClearExecute);
    actStart = NewAction(QStringLiteral("Start"), QStringLiteral("开始转换"), &TfrmMain::actStartExecute);
    actStart->setShortcut(Qt::Key_F9);
    actStop = NewAction(QStringLiteral("Stop"), QStringLiteral("停止转换"), &TfrmMain::actStopExecute);
    actPause = NewAction(QStringLiteral("Pause"), QStringLiteral("暂停"), &TfrmMain::actPauseExecute);
    actResume = NewAction(QStringLiteral("Resume"), QStringLiteral("继续"), &TfrmMain::actResumeExecute);
    actPreview = new QAction(QStringLiteral("预览"), this);
    actPreview->setCheckable(true);
    connect(actPreview, &QAction::toggled, this, [this](bool on) { Zavic->SetPreviewOn(on); });
    actOptions = NewAction(QStringLiteral("Options"), {}, &TfrmMain::actOptionsExecute);
    actExit = NewAction(QStringLiteral("退出"), {}, &TfrmMain::actExitExecute);
    actHelp = NewAction(QStringLiteral("Help"), {}, &TfrmMain::actHelpExecute);
    actHelp->setShortcut(Qt::Key_F1);
    actFaq = NewAction(QStringLiteral("FAQ..."), {}, &TfrmMain::actFaqExecute);
    actLicense = NewAction(QStringLiteral("License..."), {}, &TfrmMain::actLicenseExecute);
    actContactus = NewAction(QStringLiteral("联系我们..."), {}, &TfrmMain::actContactusExecute);
    actHome = NewAction(QStringLiteral("访问【%1】首页").arg(ProductName), {}, &TfrmMain::actHomeExecute);
    actAbout = NewAction(QStringLiteral("关于 %1").arg(ProductName), {}, &TfrmMain::actAboutExecute);
}

void TfrmMain::CreateMenus()
{
    // A menu entry with its own caption that runs, and is enabled with, a command.
    const auto entry = [this](QMenu* menu, const QString& caption, QAction* action) {
        QAction* item = menu->addAction(caption, action, &QAction::trigger);
        item->setEnabled(action->isEnabled());
        connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
    };
    FileMenu = new QMenu(this);
    entry(FileMenu, QStringLiteral("添加文件"), actAdd);
    entry(FileMenu, QStringLiteral("移除文件"), actRemove);
    entry(FileMenu, QStringLiteral("清除转换列表"), actClear);
    FileMenu->addSeparator();
    FileMenu->addAction(actExit);

    ConvertMenu = new QMenu(this);
    entry(ConvertMenu, QStringLiteral("开始转换"), actStart);
    entry(ConvertMenu, QStringLiteral("停止"), actStop);
    entry(ConvertMenu, QStringLiteral("暂停"), actPause);
    entry(ConvertMenu, QStringLiteral("继续"), actResume);
    ConvertMenu->addSeparator();
    ConvertMenu->addAction(actPreview);

    HelpMenu = new QMenu(this);
    for (QAction* hidden : { actHelp, actFaq, actLicense }) {
        QAction* item = HelpMenu->addAction(hidden->text(), hidden, &QAction::trigger);
        item->setVisible(false);
    }
    HelpMenu->addAction(actContactus);
    HelpMenu->addAction(actHome);
    HelpMenu->addSeparator();
    HelpMenu->addAction(actAbout);
}

void TfrmMain::CreateLayout()
{
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0xf2, 0xf4, 0xf7));
    setPalette(background);

    auto* header = new QLabel(this);
    header->setGeometry(0, 0, ClientWidth, HeaderHeight);
    header->setPixmap(HeaderPicture(ClientWidth, HeaderHeight, ProductName));
    auto* minimise = new QToolButton(this);
    minimise->setText(QStringLiteral("_"));
    minimise->setGeometry(ClientWidth - 48, 4, 20, 18);
    connect(minimise, &QToolButton::clicked, this, &QWidget::showMinimized);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("×"));
    close->setGeometry(ClientWidth - 24, 4, 20, 18);
    connect(close, &QToolButton::clicked, this, [this] {
        ReallyExit = true;
        this->close();
    });

    int x = 14;
    for (const auto& [caption, menu] : { std::pair { QStringLiteral("文件"), FileMenu },
             { QStringLiteral("转换"), ConvertMenu }, { QStringLiteral("选项"), nullptr },
             { QStringLiteral("帮助"), HelpMenu } }) {
        auto* label = new TMenuLabel(caption, this);
        label->setGeometry(x, HeaderHeight + 4, label->sizeHint().width(), label->sizeHint().height());
        x += label->width() + 10;
        if (menu == nullptr)
            connect(label, &TMenuLabel::clicked, actOptions, &QAction::trigger);
        else
            connect(label, &TMenuLabel::clicked, this, [label, menu = menu] {
                menu->popup(label->mapToGlobal(QPoint(0, label->height() + 2)));
            });
    }

    vstFiles = new QTreeView(this);
    vstFiles->setGeometry(17, 88, 630, 275);
    vstFiles->setModel(Files);
    vstFiles->setRootIsDecorated(false);
    vstFiles->setUniformRowHeights(true);
    vstFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    vstFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstFiles->header()->setSectionsMovable(true);
    vstFiles->header()->setStretchLastSection(false);
    for (int column = 0; column < JobColumnCount; ++column) {
        vstFiles->header()->setSectionResizeMode(column, QHeaderView::Interactive);
        vstFiles->setColumnWidth(column, TJobListModel::ColumnWidth(column));
    }
    vstFiles->hide();

    struct TButton {
        QAction* Action;
        TButtonGlyph Glyph;
    };
    x = 17;
    for (const TButton& button : { TButton { actAdd, TButtonGlyph::Add }, { actRemove, TButtonGlyph::Remove },
             { actClear, TButtonGlyph::Clear }, { actStart, TButtonGlyph::Start }, { actStop, TButtonGlyph::Stop },
             { actPause, TButtonGlyph::Pause }, { actResume, TButtonGlyph::Resume } }) {
        const int size = button.Glyph == TButtonGlyph::Start ? 54 : 36;
        auto* picture = new TPictureButton(button.Action, ButtonPicture(button.Glyph, TButtonLook::Normal, size),
            ButtonPicture(button.Glyph, TButtonLook::Hover, size),
            ButtonPicture(button.Glyph, TButtonLook::Disabled, size), this);
        picture->move(x, 372 + (54 - size) / 2);
        x += size + 8;
    }

    // The batch plan while a batch runs, beside the buttons.
    lblPlan = new QLabel(this);
    lblPlan->setGeometry(x + 8, 392, ClientWidth - 17 - 64 - 8 - (x + 8), 18);
    lblPlan->setStyleSheet(QStringLiteral("color: #555"));

    btnLog = new QToolButton(this);
    btnLog->setText(QStringLiteral("日志"));
    btnLog->setToolTip(QStringLiteral("显示或隐藏转换日志"));
    btnLog->setCheckable(true);
    btnLog->setArrowType(Qt::DownArrow);
    btnLog->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnLog->setGeometry(ClientWidth - 17 - 64, 388, 64, 24);
    connect(btnLog, &QToolButton::toggled, this, &TfrmMain::ShowLog);

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setReadOnly(true);
    mmoLog->setMaximumBlockCount(MaxLogLines);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setGeometry(17, ClientHeight - 6, 630, LogPanelHeight - 12);
    mmoLog->hide();
}

void TfrmMain::ShowLog(bool visible)
{
    mmoLog->setVisible(visible);
    btnLog->setArrowType(visible ? Qt::UpArrow : Qt::DownArrow);
    setFixedSize(ClientWidth, ClientHeight + (visible ? LogPanelHeight : 0));
}

bool TfrmMain::LogVisible() const
{
    return !mmoLog->isHidden();
}

QString TfrmMain::LogText() const
{
    return mmoLog->toPlainText();
}

void TfrmMain::AppendLog(const QString& line)
{
    // An empty document has one empty block already; the first line, even
    // an empty one, goes there so that leading blank lines are kept.
    QTextCursor cursor(mmoLog->document());
    cursor.movePosition(QTextCursor::End);
    if (LogLineCount++ > 0)
        cursor.insertBlock();
    cursor.insertText(line);
    if (LogVisible())
        mmoLog->verticalScrollBar()->setValue(mmoLog->verticalScrollBar()->maximum());
}

void TfrmMain::ClearLog()
{
    mmoLog->clear();
    LogLineCount = 0;
}

void TfrmMain::AppendLogBlock(const QString& line)
{
    AppendLog({});
    AppendLog(line);
    AppendLog({});
}

TCommandFlags TfrmMain::CommandFlags() const
{
    return TCommandFlags { actAdd->isEnabled(), actRemove->isEnabled(), actClear->isEnabled(), actStart->isEnabled(),
        actStop->isEnabled(), actPause->isEnabled(), actResume->isEnabled() };
}

void TfrmMain::SetCommandState(TCommandState state)
{
    const TCommandFlags flags = EnterCommandState(CommandFlags(), state, Files->rowCount() > 0);
    actAdd->setEnabled(flags.Add);
    actRemove->setEnabled(flags.Remove);
    actClear->setEnabled(flags.Clear);
    actStart->setEnabled(flags.Start);
    actStop->setEnabled(flags.Stop);
    actPause->setEnabled(flags.Pause);
    actResume->setEnabled(flags.Resume);
}

void TfrmMain::AttachEvents()
{
    EventsAttached = true;
    // Runs on the worker that raised the event: copy, post, return.
    Zavic->SetPlanHandler([this](const std::string& text) {
        QMetaObject::invokeMethod(this, [this, plan = QString::fromStdString(text)] { lblPlan->setText(plan); },
            Qt::QueuedConnection);
    });
    Zavic->AttachEvents(
        [this](int index, int, int, int64_t currentDurationMs, float, float, int64_t currentSize, int64_t totalMs) {
            QMetaObject::invokeMethod(this, [=, this] { ZavicProgress(index, currentDurationMs, currentSize, totalMs); },
                Qt::QueuedConnection);
        },
        [this](int index, int logLevel, const std::string& message) {
            QMetaObject::invokeMethod(this,
                [this, index, logLevel, text = QString::fromStdString(message)] { ZavicLog(index, logLevel, text); },
                Qt::QueuedConnection);
        },
        [this](int index, bool finished, bool exception, const std::string& message) {
            QMetaObject::invokeMethod(this,
                [=, this, text = QString::fromStdString(message)] { ZavicTerminate(index, finished, exception, text); },
                Qt::QueuedConnection);
        });
}

void TfrmMain::actAddExecute()
{
    if (!Zavic->LoadLibraries(AppFile(QStringLiteral("LibAV")).toStdString(), true)) {
        AppendLog(QString::fromStdString(Zavic->LastErrMsg()));
        return;
    }
    Zavic->SetLogLevel(llInfoOrdinal);
    const QString fileName = ChooseInputFile(this);
    if (fileName.isEmpty())
        return;
    TProbeSummary probe;
    if (!Zavic->ProbeFile(fileName.toStdString(), probe)) {
        AppendLogBlock(QStringLiteral("***File load error: ") + QString::fromStdString(Zavic->ProbeError()));
        return;
    }
    {
        TfrmConvertOptions dialog(this);
        dialog.SetProbe(probe.Source);
        if (RunConvertOptions(dialog)) {
            const TOutputOptions output = dialog.GetOutputOptions(BatchFileNames());
            const TInputOptions input = dialog.GetInputOptions();
            AddTask(probe, input, output);
        }
    }
    Zavic->CloseProbe();
    vstFiles->show();
}

std::set<std::string> TfrmMain::BatchFileNames() const
{
    std::set<std::string> outputs;
    // The inputs too: an output must never replace a file another task reads.
    for (const TTaskFiles& task : TaskFiles) {
        outputs.insert(task.Output.toStdString());
        outputs.insert(task.Input.toStdString());
    }
    return outputs;
}

void TfrmMain::AddTask(const TProbeSummary& probe, const TInputOptions& input, const TOutputOptions& output)
{
    const int index = Zavic->AddInput(input.FileName, input);
    if (index < 0) {
        AppendLogBlock(QStringLiteral("***File open error: ") + QString::fromStdString(Zavic->LastErrMsg()));
        return;
    }
    const bool outputExisted = QFileInfo::exists(QString::fromStdString(output.FileName)); // the task creates it at its start
    if (!Zavic->SetOutput(index, output.FileName, output)) {
        Zavic->RemoveTask(index);
        AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") + QString::fromStdString(Zavic->LastErrMsg()));
        return;
    }
    TAvcRec row;
    row.SourceFile = FileNameOnly(input.FileName);
    row.TotalTime = FormatSeconds(probe.DurationUs / 1000000);
    row.SourceSize = FormatFileSize(probe.FileSize);
    row.OutputFile = FileNameOnly(output.FileName);
    Files->Append(row);
    TaskFiles.push_back(
        TTaskFiles { QString::fromStdString(input.FileName), QString::fromStdString(output.FileName), outputExisted });
    AppendLogBlock(QStringLiteral("***File has been added to convert list."));
    SetCommandState(csTaskAdded);
}

void TfrmMain::actRemoveExecute()
{
    const QModelIndexList selected = vstFiles->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    Zavic->RemoveTask(row);
    Files->Remove(row);
    TaskFiles.erase(TaskFiles.begin() + row);
    SetCommandState(csRowRemoved);
}

void TfrmMain::actClearExecute()
{
    Zavic->ClearTasks();
    Files->Clear();
    TaskFiles.clear();
    SetCommandState(csListCleared);
    ClearLog();
    vstFiles->hide();
}

void TfrmMain::actStartExecute()
{
    // A close request that only minimised the window detached them.
    if (!EventsAttached)
        AttachEvents();
    Zavic->SetLogLevel(llInfoOrdinal);
    Zavic->SetThreadPriority(2);
    Zavic->SetCodecThreads(AutoCount);
    SetCommandState(csBatchStarted);
    for (TTaskFiles& task : TaskFiles)
        task = TTaskFiles { task.Input, task.Output, task.OutputExisted };
    BatchStopped = false;
    BatchRunning = true;
    Zavic->StartConvert(LoadTaskCount(TIniFile(SettingsFile().toStdString())).value_or(AutoCount));
}

void TfrmMain::actStopExecute()
{
    SetCommandState(csStopPressed);
    BatchStopped = true;
    Zavic->StopConvert();
}

void TfrmMain::actPauseExecute()
{
    SetCommandState(csPaused);
    Zavic->PauseConvert();
}

void TfrmMain::actResumeExecute()
{
    SetCommandState(csResumed);
    Zavic->ResumeConvert();
}

void TfrmMain::actOptionsExecute()
{
    TfrmOptions options(this);
    auto* convertOptions = new TfrmConvertOptions; // owned by the options dialog once docked
    options.DockConvertOptions(convertOptions);
    options.exec();
}

void TfrmMain::actExitExecute()
{
    ReallyExit = true;
    close();
}

// The help is shipped as HTML: a CHM viewer is rare on Linux.
void TfrmMain::actHelpExecute()
{
    OpenDocument(QStringLiteral("Vidmorph.htm"));
}

void TfrmMain::actFaqExecute()
{
    OpenDocument(QStringLiteral("faq.htm"));
}

void TfrmMain::actLicenseExecute()
{
    OpenDocument(QStringLiteral("License.txt"));
}

void TfrmMain::actContactusExecute()
{
    MailSupport();
}

void TfrmMain::actHomeExecute()
{
    OpenHomePage();
}

void TfrmMain::actAboutExecute()
{
    TfrmAbout about(this);
    about.exec();
}

void TfrmMain::ZavicProgress(int index, int64_t currentDurationMs, int64_t currentSize, int64_t totalOutputDurationMs)
{
    if (!Files->HasRow(index))
        return;
    if (index < int(TaskFiles.size()))
        TaskFiles[index].Begun = true;
    vstFiles->selectionModel()->select(Files->index(index, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    vstFiles->scrollTo(Files->index(index, 0));
    TAvcRec row = Files->Row(index);
    row.Progress = FormatProgress(currentDurationMs, totalOutputDurationMs);
    row.CurrentTime = FormatSeconds(currentDurationMs / 1000);
    row.OutputSize = FormatFileSize(currentSize);
    Files->Update(index, row);
}

void TfrmMain::ZavicLog(int index, int logLevel, const QString& message)
{
    AppendLog(QStringLiteral("#%1.%2: %3").arg(index).arg(logLevel).arg(message));
}

void TfrmMain::ZavicTerminate(int index, bool finished, bool exception, const QString& message)
{
    if (index < 0) {
        BatchRunning = false;
        SetCommandState(csBatchEnded);
        lblPlan->clear();
        Zavic->ClearTasks();
        ActOnBatchEnd();
    } else {
        if (finished && Files->HasRow(index)) {
            TAvcRec row = Files->Row(index);
            row.Progress = QStringLiteral("100%");
            Files->Update(index, row);
        }
        ActOnTaskEnd(index, finished, exception);
    }
    if (exception)
        ShowMessage(QMessageBox::Warning, message);
}

void TfrmMain::ActOnTaskEnd(int index, bool finished, bool exception)
{
    if (!BatchRunning || index >= int(TaskFiles.size()))
        return;
    TTaskFiles& task = TaskFiles[index];
    if (task.Ended)
        return;
    task.Ended = true;
    task.Finished = finished && !exception;
    const TBehaviourOptions options = CurrentBehaviourOptions();
    if (task.Finished) {
        // Only a source whose conversion left a non-empty output behind.
        const QFileInfo output(task.Output);
        if (options.DeleteSourceWhenDone && output.isFile() && output.size() > 0 && !SameFile(task.Input, task.Output))
            DeleteFile(task.Input);
    } else if (!finished && !exception && BatchStopped && options.DelFileWhenCanceled) {
        // A file that was there before the batch may still be the user's,
        // untouched when the task never got going: that one stays.
        // Only a regular file: an output that is a device stays whatever it reads.
        if (QFileInfo(task.Output).isFile() && (!task.OutputExisted || task.Begun))
            DeleteFile(task.Output);
    }
}

void TfrmMain::ActOnBatchEnd()
{
    const TBehaviourOptions options = CurrentBehaviourOptions();
    QStringList finishedFolders; // each once, in the order of the list
    for (const TTaskFiles& task : TaskFiles)
        if (task.Finished) {
            const QString folder = QFileInfo(task.Output).absolutePath();
            if (!finishedFolders.contains(folder))
                finishedFolders << folder;
        }
    if (options.OpenFolderWhenDone)
        for (const QString& folder : finishedFolders)
            if (!SystemActions->OpenFolder(folder))
                AppendLogBlock(QStringLiteral("***Cannot open folder: ") + QDir::toNativeSeparators(folder));
    const bool anyFinished = !finishedFolders.isEmpty();
    if (options.ShunDownWhenDone && anyFinished && !BatchStopped && !SystemActions->PowerOff())
        AppendLogBlock(QStringLiteral("***Cannot power off the computer."));
}

// A close stops the batch with the window's events already detached: the
// tasks still running end here, as stopped by the user.
void TfrmMain::StopUnendedTasks()
{
    BatchStopped = true;
    for (int index = 0; index < int(TaskFiles.size()); ++index)
        if (!TaskFiles[index].Ended)
            ActOnTaskEnd(index, false, false);
}

void TfrmMain::DeleteFile(const QString& fileName)
{
    if (!SystemActions->DeleteFile(fileName))
        AppendLogBlock(QStringLiteral("***Cannot delete file: ") + QDir::toNativeSeparators(fileName));
}

void TfrmMain::ApplicationException(const std::exception& error)
{
    const bool engineError = dynamic_cast<const FFMpegException*>(&error) != nullptr;
    ShowMessage(engineError ? QMessageBox::Warning : QMessageBox::Critical,
        ExceptionText(QString::fromUtf8(error.what())));
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    Zavic->DetachEvents();
    EventsAttached = false;
    // Nothing is posted any more; what already was happened before the close
    // and is heard first, so a finished task is not taken for a stopped one
    // and a batch end already on its way does not end the batch twice.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    Zavic->StopConvert();
    if (BatchRunning)
        StopUnendedTasks();
    if (ReallyExit) {
        if (BatchRunning)
            ActOnBatchEnd();
        BatchRunning = false;
        event->accept();
        return;
    }
    // Detached, the window hears nothing of the stopped batch's end: it ends
    // the batch itself, so its commands and task list come back.
    if (BatchRunning)
        ZavicTerminate(-1, false, false, QString());
    event->ignore();
    showMinimized();
}

} // namespace vidmorph
