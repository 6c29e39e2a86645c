/*
 * Builds the main window's commands, menus, layout and log, and brings the converter's
 * worker-thread events over to the window's thread. The actions come first, because the menus, the
 * picture buttons and the command state all refer to them. Their enabled flags are themselves the
 * stored command state: CommandFlags reads them and SetCommandState writes the next state back.
 * Converter callbacks only copy their arguments and post a queued call, so the progress, log and
 * end handlers run from the event loop. Closing relies on that queue: it drains posted events,
 * detaches the converter, stops a running batch, saves the queue, and then either exits or
 * minimises.
 */
#include "app/frm_Main.h"

#include "app/AppPaths.h"
#include "app/Artwork.h"
#include "app/BatchStatusBar.h"
#include "app/Formatting.h"
#include "app/JobListModel.h"
#include "app/PictureButton.h"
#include "app/frm_About.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"
#include "engine/FFmpeg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace vidmorph {

namespace {

constexpr int ClientWidth = 664;
constexpr int ClientHeight = 449;
// The window grows and shrinks by this much when the log is shown or hidden. The text box itself
// gets 12 less, 168.
constexpr int LogPanelHeight = 180;
constexpr int MaxLogLines = 10000;
constexpr int HeaderHeight = 60;

// One entry of the open dialog: the text to show and a semicolon-separated pattern list, which
// OpenDialogFilters turns into Qt's form. The two are independent, so a description may name fewer
// patterns than are applied.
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

// Returns the chosen paths, or an empty list when the dialog is cancelled.
QStringList DefaultChooseInputFiles(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("请选择需要转换的文件"));
    // Qt reads a filter's patterns from its last parentheses, blank-separated,
    // and with HideNameFilterDetails shows only what precedes them: the
    // description as written. Qt's own dialog, so this holds on every desktop.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    // Allows several files to be picked at once, and only files that exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(TfrmMain::OpenDialogFilters());
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString DefaultChooseInputFolder(QWidget* parent)
{
    // Cancelling gives an empty string, which callers must tell apart from a folder.
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("请选择需要转换的文件夹"), QString(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

// Counts milliseconds from its own first call, which starts the static timer, so that call returns
// about 0. Only differences between two readings mean anything. Unlike the time of day, the count
// does not jump when the system clock is set.
int64_t MonotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

// Joins each description and its patterns into one Qt name filter. For example, the WMV entry
// becomes "WMV files (*.wmv;*.asf;*.wma) (*.wmv *asf *.wma)": the first parentheses are text to
// show, the last are what Qt matches. Both arguments go into a single arg() call, so a percent
// sign in the description could not be taken for a placeholder.
QStringList TfrmMain::OpenDialogFilters()
{
    QStringList filters;
    for (const TFilter& filter : OpenFilters)
        filters << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(filter.Description),
            QString::fromUtf8(filter.Patterns).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return filters;
}

// The order of the calls in the body matters. Files must exist before CreateLayout sets it as the
// view's model and before SetCommandState counts its rows. CreateMenus copies shortcuts and states
// from the actions, and CreateLayout uses both actions and menus. ClearLog needs the log box, and
// AttachEvents comes after all of these so that events find a finished window. The converter must
// not be null, since it is used unchecked.
TfrmMain::TfrmMain(std::unique_ptr<TConverter> zavic, QWidget* parent)
    : QWidget(parent)
    , ChooseInputFiles(DefaultChooseInputFiles)
    , ChooseInputFolder(DefaultChooseInputFolder)
    , RunConvertOptions([](TfrmConvertOptions& dialog) { return dialog.exec() == QDialog::Accepted; })
    , ShowMessage([this](QMessageBox::Icon icon, const QString& text) {
        // The window's caption, so the box reads as this window's.
        QMessageBox box(icon, ProductName, text, QMessageBox::Ok, this);
        box.exec();
    })
    , Confirm([this](const QString& question) {
        // No is the default button, so pressing Enter straight away declines.
        return QMessageBox::question(this, ProductName, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    })
    , NowMs(MonotonicMs)
    , SystemActions(std::make_unique<TQtSystemActions>())
    , Zavic(std::move(zavic))
{
    QApplication::setApplicationName(ApplicationTitle);
    setWindowTitle(ProductName);
    Files = new TJobListModel(this);
    CreateActions();
    CreateMenus();
    CreateLayout();
    SetCommandState(csCreated);
    ClearLog();
    AttachEvents();
    setAcceptDrops(true);
    // There may be no screen at all, in which case the window system places the window.
    // CreateLayout has already set the size, so rect() is final here: with 1920 x 1080 available
    // at the origin, the centre (959, 539) less the window's own (331, 224) puts the window at
    // (628, 315).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The converter's callbacks capture this window, so they are detached before any member is
// destroyed.
TfrmMain::~TfrmMain()
{
    Zavic->DetachEvents();
}

// Makes an action owned by the window and wired to a member handler. An empty hint leaves the
// status tip empty, while the tool tip falls back to the caption.
QAction* TfrmMain::NewAction(const QString& caption, const QString& hint, void (TfrmMain::*handler)())
{
    auto* action = new QAction(caption, this);
    action->setToolTip(hint.isEmpty() ? caption : hint);
    action->setStatusTip(hint);
    connect(action, &QAction::triggered, this, handler);
    addAction(action); // shortcuts work without a visible menu entry
    return action;
}

// Shortcuts have to be set here, before CreateMenus runs, because the menu entries copy them once
// and do not follow later changes.
void TfrmMain::CreateActions()
{
    actAdd = NewAction(QStringLiteral("Add"), QStringLiteral("增加需要转换的文件"), &TfrmMain::actAddExecute);
    actAdd->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    actAddFolder = NewAction(QStringLiteral("添加文件夹"), QStringLiteral("增加文件夹中所有的媒体文件"),
        &TfrmMain::actAddFolderExecute);
    actAddFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    actRemove = NewAction(QStringLiteral("Remove"), QStringLiteral("移除当前选择的文件"), &TfrmMain::actRemoveExecute);
    actRemove->setShortcut(QKeySequence::Delete);
    actClear = NewAction(QStringLiteral("Clear"), QStringLiteral("从列表中清除所有文件"), &TfrmMain::actClearExecute);
    actStart = NewAction(QStringLiteral("Start"), QStringLiteral("开始转换"), &TfrmMain::actStartExecute);
    actStart->setShortcut(Qt::Key_F9);
    actStop = NewAction(QStringLiteral("Stop"), QStringLiteral("停止转换"), &TfrmMain::actStopExecute);
    actPause = NewAction(QStringLiteral("Pause"), QStringLiteral("暂停"), &TfrmMain::actPauseExecute);
    actResume = NewAction(QStringLiteral("Resume"), QStringLiteral("继续"), &TfrmMain::actResumeExecute);
    // Made without NewAction because its handler is a lambda, so it is added to the window by hand
    // below; otherwise its key would depend on a menu. The lambda reads vstFiles only when
    // triggered, by which time CreateLayout has set it.
    actSelectAll = new QAction(QStringLiteral("全选"), this);
    actSelectAll->setShortcut(QKeySequence::SelectAll);
    connect(actSelectAll, &QAction::triggered, this, [this] { vstFiles->selectAll(); });
    addAction(actSelectAll);
    actRetry = NewAction(QStringLiteral("重试"), QStringLiteral("重新转换失败或停止的文件"), &TfrmMain::actRetryExecute);
    actOpenOutputFolder = NewAction(QStringLiteral("打开输出文件夹"), {}, &TfrmMain::actOpenOutputFolderExecute);
    actPlayOutput = NewAction(QStringLiteral("播放输出文件"), {}, &TfrmMain::actPlayOutputExecute);
    actCopyError = NewAction(QStringLiteral("复制错误信息"), {}, &TfrmMain::actCopyErrorExecute);
    actPreview = new QAction(QStringLiteral("预览"), this);
    actPreview->setCheckable(true);
    // Listens to toggled rather than triggered, so a change of the check mark made from code
    // reaches the converter too.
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
    // A menu entry with its own caption that runs, and is enabled with, a
    // command. It shows the command's shortcut; the command, not the entry,
    // answers the key, so the entry's copy never fires outside its menu.
    const auto entry = [this](QMenu* menu, const QString& caption, QAction* action) {
        QAction* item = menu->addAction(caption, action, &QAction::trigger);
        // The changed signal reports only later changes, so the state at this moment is copied
        // first.
        item->setEnabled(action->isEnabled());
        item->setShortcut(action->shortcut());
        item->setShortcutContext(Qt::WidgetShortcut);
        // The entry is the connection's context object, so the connection goes away with it. Only
        // the enabled state is followed; a new caption or shortcut on the command would not show
        // here.
        connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
    };
    FileMenu = new QMenu(this);
    entry(FileMenu, QStringLiteral("添加文件"), actAdd);
    FileMenu->addAction(actAddFolder);
    entry(FileMenu, QStringLiteral("移除文件"), actRemove);
    entry(FileMenu, QStringLiteral("清除转换列表"), actClear);
    FileMenu->addAction(actSelectAll);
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
    // These entries are created but not shown. The commands themselves stay enabled, and F1 still
    // works because NewAction added the help action to the window.
    for (QAction* hidden : { actHelp, actFaq, actLicense }) {
        QAction* item = HelpMenu->addAction(hidden->text(), hidden, &QAction::trigger);
        item->setVisible(false);
    }
    HelpMenu->addAction(actContactus);
    HelpMenu->addAction(actHome);
    HelpMenu->addSeparator();
    HelpMenu->addAction(actAbout);

    RowMenu = new QMenu(this);
    entry(RowMenu, QStringLiteral("移除"), actRemove);
    RowMenu->addAction(actRetry);
    RowMenu->addSeparator();
    RowMenu->addAction(actOpenOutputFolder);
    RowMenu->addAction(actPlayOutput);
    RowMenu->addAction(actCopyError);
}

// Stacks the window from top to bottom: header, menu labels, job list or drop hint, command
// buttons, log, status bar. CreateActions and CreateMenus must have run, as their pointers are
// handed out here.
void TfrmMain::CreateLayout()
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0xf2, 0xf4, 0xf7));
    setPalette(background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header picture keeps its designed width; a narrower window cuts it.
    auto* header = new QLabel(this);
    header->setPixmap(HeaderPicture(ClientWidth, HeaderHeight, ProductName));
    header->setFixedHeight(HeaderHeight);
    // With any other horizontal policy the label would ask for the picture's full width and keep
    // the window from getting narrower.
    header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    header->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(header);
    auto* minimise = new QToolButton(header);
    minimise->setText(QStringLiteral("_"));
    minimise->setToolTip(QStringLiteral("最小化"));
    connect(minimise, &QToolButton::clicked, this, &QWidget::showMinimized);
    auto* close = new QToolButton(header);
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("退出"));
    connect(close, &QToolButton::clicked, this, [this] {
        // Set before close(), because closeEvent reads it to choose between exiting and
        // minimising. A plain close of the window leaves it false and only minimises.
        ReallyExit = true;
        this->close();
    });
    auto* corner = new QHBoxLayout(header);
    corner->setContentsMargins(0, 4, 4, 0);
    corner->addStretch();
    corner->addWidget(minimise, 0, Qt::AlignTop);
    corner->addWidget(close, 0, Qt::AlignTop);

    auto* menuBar = new QHBoxLayout;
    menuBar->setContentsMargins(14, 4, 14, 4);
    menuBar->setSpacing(10);
    // A null menu marks the label that runs the options command directly instead of opening a
    // menu.
    for (const auto& [caption, menu] : { std::pair { QStringLiteral("文件"), FileMenu },
             { QStringLiteral("转换"), ConvertMenu }, { QStringLiteral("选项"), nullptr },
             { QStringLiteral("帮助"), HelpMenu } }) {
        auto* label = new TMenuLabel(caption, this);
        label->setFixedSize(label->sizeHint());
        menuBar->addWidget(label);
        if (menu == nullptr)
            connect(label, &TMenuLabel::clicked, actOptions, &QAction::trigger);
        else
            connect(label, &TMenuLabel::clicked, this, [label, menu = menu] {
                // Opens 2 pixels below the label's lower left corner. popup() returns at once,
                // unlike exec(). The capture copies the pointer under its own name, since the loop
                // variable is gone by the time of the click.
                menu->popup(label->mapToGlobal(QPoint(0, label->height() + 2)));
            });
    }
    menuBar->addStretch();
    outer->addLayout(menuBar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(17, 0, 17, 6);
    outer->addLayout(body, 1);
    vstFiles = new QTreeView(this);
    // The model has to be set before the header is configured: the header has no sections to size
    // or move until the model supplies its columns.
    vstFiles->setModel(Files);
    vstFiles->setRootIsDecorated(false);
    // Lets the view measure one row and reuse the height, which keeps long lists quick.
    vstFiles->setUniformRowHeights(true);
    vstFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstFiles->setTextElideMode(Qt::ElideMiddle); // a name's start and its numbered end both matter
    vstFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vstFiles, &QWidget::customContextMenuRequested, this, &TfrmMain::ShowRowMenu);
    vstFiles->header()->setSectionsMovable(true);
    // Leaves spare width to the two file name columns, which are set to stretch below, rather than
    // to whichever column is last.
    vstFiles->header()->setStretchLastSection(false);
    for (int column = 0; column < JobColumnCount; ++column) {
        const bool name = column == jcSourceFile || column == jcOutputFile;
        vstFiles->header()->setSectionResizeMode(column, name ? QHeaderView::Stretch : QHeaderView::Interactive);
        vstFiles->setColumnWidth(column, TJobListModel::ColumnWidth(column));
    }
    // The state matters most at a glance: shown beside the name, though the
    // model keeps it after the designed seven columns.
    vstFiles->header()->moveSection(jcState, jcSourceFile + 1);
    // The list starts hidden with the hint in its place. Both have stretch 1 in the same layout,
    // so whichever is visible fills the area; ShowJobList swaps them.
    vstFiles->hide();
    body->addWidget(vstFiles, 1);
    auto* dropHint = new QLabel(QStringLiteral("将文件或文件夹拖放到这里，或按 Ctrl+O 添加文件"), this);
    dropHint->setAlignment(Qt::AlignCenter);
    dropHint->setStyleSheet(QStringLiteral("color: #8a8f98; border: 1px dashed #b8bec8;"));
    body->addWidget(dropHint, 1);
    DropHint = dropHint;

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    struct TButton {
        QAction* Action;
        TButtonGlyph Glyph;
    };
    for (const TButton& button : { TButton { actAdd, TButtonGlyph::Add }, { actRemove, TButtonGlyph::Remove },
             { actClear, TButtonGlyph::Clear }, { actStart, TButtonGlyph::Start }, { actStop, TButtonGlyph::Stop },
             { actPause, TButtonGlyph::Pause }, { actResume, TButtonGlyph::Resume } }) {
        const int size = button.Glyph == TButtonGlyph::Start ? 54 : 36;
        buttons->addWidget(new TPictureButton(button.Action, ButtonPicture(button.Glyph, TButtonLook::Normal, size),
            ButtonPicture(button.Glyph, TButtonLook::Hover, size),
            ButtonPicture(button.Glyph, TButtonLook::Disabled, size), this));
    }
    buttons->addStretch();
    btnLog = new QToolButton(this);
    btnLog->setText(QStringLiteral("日志"));
    btnLog->setToolTip(QStringLiteral("显示或隐藏转换日志"));
    btnLog->setCheckable(true);
    btnLog->setArrowType(Qt::DownArrow);
    btnLog->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnLog->setFixedSize(64, 24);
    connect(btnLog, &QToolButton::toggled, this, &TfrmMain::ShowLog);
    buttons->addWidget(btnLog);
    body->addLayout(buttons);

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setReadOnly(true);
    // Past this many lines Qt drops the oldest from the top, so a long batch cannot grow the log
    // without bound.
    mmoLog->setMaximumBlockCount(MaxLogLines);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setFixedHeight(LogPanelHeight - 12);
    // Hidden explicitly, because LogVisible and the first ShowLog call go by this state.
    mmoLog->hide();
    body->addWidget(mmoLog);

    StatusBar = new TBatchStatusBar(this);
    // The batch plan while a batch runs.
    lblPlan = new QLabel(StatusBar);
    StatusBar->AddField(lblPlan);
    outer->addWidget(StatusBar);
    resize(ClientWidth, ClientHeight);
}

// Exactly one of the list and the hint is left visible.
void TfrmMain::ShowJobList(bool visible)
{
    vstFiles->setVisible(visible);
    DropHint->setVisible(!visible);
}

void TfrmMain::ShowLog(bool visible)
{
    // Without this return, a repeated call with the same value would resize the window again.
    if (visible == LogVisible())
        return;
    mmoLog->setVisible(visible);
    btnLog->setArrowType(visible ? Qt::UpArrow : Qt::DownArrow);
    // Showing the log takes the initial height of 449 to 629, and hiding it brings back 449, so
    // the job list keeps its height. A maximised or full-screen window keeps its size and the log
    // takes its room from the list.
    if (!isMaximized() && !isFullScreen())
        resize(width(), height() + (visible ? LogPanelHeight : -LogPanelHeight));
}

bool TfrmMain::LogVisible() const
{
    // Asks for the widget's own hidden flag. isVisible() would also be false whenever the window
    // itself is not shown, and ShowLog would then misjudge the state.
    return !mmoLog->isHidden();
}

QString TfrmMain::LogText() const
{
    return mmoLog->toPlainText();
}

// Writes through a cursor of its own at the end of the document, leaving the text box's cursor out
// of it.
void TfrmMain::AppendLog(const QString& line)
{
    // An empty document has one empty block already; the first line, even
    // an empty one, goes there so that leading blank lines are kept.
    QTextCursor cursor(mmoLog->document());
    cursor.movePosition(QTextCursor::End);
    // The count only separates the first line from later ones. At 0 the text goes into the block
    // that is already there; from 1 on a new block is opened first. It is not lowered when old
    // lines are dropped.
    if (LogLineCount++ > 0)
        cursor.insertBlock();
    cursor.insertText(line);
    // Scrolls to the newest line, but only while the log is showing.
    if (LogVisible())
        mmoLog->verticalScrollBar()->setValue(mmoLog->verticalScrollBar()->maximum());
}

// The count must go back to 0 together with the text: clearing leaves one empty block, which the
// next line has to fill.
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

// The values are positional and must stay in the member order of TCommandFlags. Add folder and
// retry are left out because they follow Add and Remove.
TCommandFlags TfrmMain::CommandFlags() const
{
    return TCommandFlags { actAdd->isEnabled(), actRemove->isEnabled(), actClear->isEnabled(), actStart->isEnabled(),
        actStop->isEnabled(), actPause->isEnabled(), actResume->isEnabled() };
}

// Works out the next flags from the current ones, the state being entered and whether the list has
// rows. Since the current flags are read from the actions, a Start turned off here is also what
// the next call begins with.
void TfrmMain::SetCommandState(TCommandState state)
{
    TCommandFlags flags = EnterCommandState(CommandFlags(), state, Files->rowCount() > 0);
    // Start runs what is not done; with every row done there is nothing to run.
    flags.Start = flags.Start && AnyUnfinished();
    actAdd->setEnabled(flags.Add);
    actAddFolder->setEnabled(flags.Add);
    actRemove->setEnabled(flags.Remove);
    actClear->setEnabled(flags.Clear);
    actStart->setEnabled(flags.Start);
    actStop->setEnabled(flags.Stop);
    actPause->setEnabled(flags.Pause);
    actResume->setEnabled(flags.Resume);
    // Retry has no flag of its own and is enabled together with Remove.
    actRetry->setEnabled(flags.Remove);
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
        [this](int index, int, int fps, int64_t currentDurationMs, float, float, int64_t currentSize, int64_t totalMs) {
            // The queued connection puts the call on the window's event queue even if the callback
            // happens to run on the window's thread. Values are captured by copy, as the
            // callback's frame is gone when the call runs.
            QMetaObject::invokeMethod(this,
                [=, this] { ZavicProgress(index, fps, currentDurationMs, currentSize, totalMs); },
                Qt::QueuedConnection);
        },
        [this](int index, int logLevel, const std::string& message) {
            // The message is a reference that need not outlive the callback, so it is converted to
            // a QString while still on the worker.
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

// The help is shipped as HTML: a CHM viewer is rare on Linux. Without a
// program to show it, the user is told so rather than left guessing.
void TfrmMain::OpenDocument(const QString& name)
{
    const QString file = AppFile(name);
    // Checked first so that a missing document and a missing viewer give different messages. A
    // folder of that name counts as missing too.
    if (!QFileInfo(file).isFile()) {
        ShowMessage(QMessageBox::Warning, QStringLiteral("找不到文档：%1").arg(QDir::toNativeSeparators(file)));
        return;
    }
    if (!SystemActions->OpenFile(file))
        ShowMessage(QMessageBox::Warning,
            QStringLiteral("没有可以打开此文档的程序（例如网页浏览器）：%1").arg(QDir::toNativeSeparators(file)));
}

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

void TfrmMain::ShowSettingsNotice()
{
    if (const QString notice = SettingsNotice(); !notice.isEmpty())
        ShowMessage(QMessageBox::Warning, notice);
}

// Shows an uncaught exception: engine errors as a warning, others as critical. The type is found
// by dynamic_cast, so callers must pass the caught object by reference; a copy made as
// std::exception would lose it.
void TfrmMain::ApplicationException(const std::exception& error)
{
    const bool engineError = dynamic_cast<const FFMpegException*>(&error) != nullptr;
    ShowMessage(engineError ? QMessageBox::Warning : QMessageBox::Critical,
        ExceptionText(QString::fromUtf8(error.what())));
}

// Handles both a real exit and a plain close, which only minimises. A running batch is stopped in
// either case, after asking. BatchRunning is tested again after each step that can deliver events,
// because a queued batch end may clear it in between.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Events already posted happened before the close and are heard first,
    // so a batch that has in fact ended is not asked about.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (BatchRunning && !Confirm(QStringLiteral("正在转换，要停止转换吗？"))) {
        // The exit command and the header's close button set this before calling close(). Left
        // true after a refusal, it would turn the next plain close into an exit.
        ReallyExit = false;
        event->ignore();
        return;
    }
    // Detaching has to come before the second drain below: while callbacks were still attached,
    // workers could post more events behind it.
    Zavic->DetachEvents();
    EventsAttached = false;
    // Nothing is posted any more; what already was is heard first, so a
    // finished task is not taken for a stopped one and a batch end already
    // on its way does not end the batch twice.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    Zavic->StopConvert();
    // The batch may have ended by itself while the question was open or in the drain above; then
    // there is nothing left to end here.
    if (BatchRunning) {
        // A second stop ends the children at once, and clearing waits for
        // them: no task is left writing once the window has moved on.
        Zavic->StopConvert();
        Zavic->ClearTasks();
        // The converter's task list was just cleared and no longer matches the rows, so the next
        // start has to rebuild it.
        ComponentStale = true;
        StopUnendedTasks();
    }
    // Saved after the stop, so the file holds the rows as the stop left them, and before either
    // way out below.
    SaveQueueNow();
    if (ReallyExit) {
        // Still true only when this close cut the batch short. Its end will not arrive as an event
        // any more, so the batch-end options are acted on directly before the flag is cleared.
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
    // Ignoring the event keeps the window and its job list alive. The converter's events stay
    // detached until a later start attaches them.
    event->ignore();
    showMinimized();
}

} // namespace vidmorph
