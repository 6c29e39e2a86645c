/*
 * Lets the user pick a preset, adjust its values and choose the output folder, then turns the
 * result into conversion options. Picking a preset reads it from the settings file into the shared
 * VideoFormats, and the lists are set from there. The options are later built from VideoFormats
 * together with what the controls show and the probed source, so SetProbe should come before them.
 * The preset commands open the settings file, change it through TPresetStore and reload the list.
 * The same form serves as a dialog or, after RemoveButtons, as a page inside another window.
 */
#include "app/frm_ConvertOptions.h"

#include "app/AppPaths.h"
#include "app/OpticalDrive.h"
#include "app/presets/ChoiceLists.h"
#include "app/presets/PresetStore.h"
#include "app/presets/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vidmorph {

namespace {

// Both a text for the user and a marker: btnOutPathClick and OutputOnOpticalDrive compare the
// folder edit with it to learn that no folder of its own is set.
const QString SameAsSource = QString::fromUtf8(SameAsSourceFile.data(), SameAsSourceFile.size());

// Read by every dialog's preset change and by GetOutputOptions, so the
// preset and the lists describe the same choice when OK is pressed.
TVideoFormats VideoFormats;

// The array's length is deduced, so a choice list can grow without a change here. Old items are
// cleared first, which makes a second call harmless.
template <size_t N>
void SetItems(QComboBox* list, const std::array<std::string_view, N>& items)
{
    list->clear();
    for (const auto item : items)
        list->addItem(QString::fromUtf8(item.data(), qsizetype(item.size())));
}

// A text that is not in the list gives index -1, which leaves the list without a selection;
// ListText then returns an empty string for it.
void SelectText(QComboBox* list, const std::string& text)
{
    list->setCurrentIndex(list->findText(QString::fromStdString(text), Qt::MatchExactly));
}

QComboBox* PickList(QWidget* parent, int rows)
{
    auto* list = new QComboBox(parent);
    list->setMaxVisibleItems(rows);
    return list;
}

// The buddy must already have its parent, because the label is placed in the same one. The letter
// after & in the caption then moves the focus to the buddy.
QLabel* BuddyLabel(const QString& caption, QWidget* buddy)
{
    auto* label = new QLabel(caption, buddy->parentWidget());
    label->setBuddy(buddy);
    return label;
}

std::string ListText(const QComboBox* list)
{
    return list->currentText().toStdString();
}

// Adds the closing slash once: "/a/b" becomes "/a/b/", while "/" and an empty text stay as they
// are.
QString FolderWithDelimiter(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A start folder that no longer exists is replaced by an empty text, which leaves the starting
// place to Qt. Cancelling returns an empty string, which btnOutPathClick takes as no change.
QString DefaultChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, QDir(start).exists() ? start : QString(),
        QFileDialog::ShowDirsOnly);
}

QString DefaultAskText(QWidget* parent, const QString& title, const QString& label, const QString& text)
{
    // Cancelling returns an empty string, so the callers treat a cancelled and an emptied name
    // alike.
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text);
}

QString DefaultChooseFile(QWidget* parent, const QString& title, bool save)
{
    const QString filter = QStringLiteral("Presets (*.ini)");
    return save ? QFileDialog::getSaveFileName(parent, title, QString(), filter)
                : QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

bool DefaultConfirm(QWidget* parent, const QString& question)
{
    // Closing the box without an answer counts as No.
    return QMessageBox::question(parent, ApplicationTitle, question) == QMessageBox::Yes;
}

// Starts hidden because it shares a grid cell with a bit rate list; ShowOneOf decides which of the
// two is seen.
QSpinBox* QualityBox(QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->hide();
    return box;
}

// Shows the quality box in the bit rate list's place when the preset has a quality.
void ShowOneOf(const std::string& quality, const TQualityRange& range, QComboBox* bitrate, QSpinBox* box,
    QLabel* label, QLabel* unit, const QString& bitrateCaption, const QString& qualityCaption, const QString& qualityUnit)
{
    const bool useQuality = !quality.empty();
    bitrate->setVisible(!useQuality);
    box->setVisible(useQuality);
    label->setText(useQuality ? qualityCaption : bitrateCaption);
    // The buddy follows the visible control, otherwise the caption's shortcut would point to a
    // hidden one.
    label->setBuddy(useQuality ? static_cast<QWidget*>(box) : bitrate);
    unit->setText(useQuality ? qualityUnit : QStringLiteral("kbps"));
    if (!useQuality)
        return;
    // The range must be set before the value, because setValue clips to the range in force: with 0
    // to 10 left from another preset, a quality of 23 would end up as 10. A text that is not a
    // number reads as 0 and is then clipped the same way.
    box->setRange(static_cast<int>(range.Min), static_cast<int>(range.Max));
    box->setValue(QString::fromStdString(quality).toInt());
}

// An empty result means the bit rate applies, the same sign ShowOneOf reads from a preset.
// isVisibleTo asks whether the box would show once its group does; isVisible would be false while
// the form is not on screen, and the quality would be lost.
std::string QualityText(const QSpinBox* box)
{
    return box->isVisibleTo(box->parentWidget()) ? std::to_string(box->value()) : std::string();
}

} // namespace

// Static and replaceable, so another function assigned here takes effect in every instance. A
// replacement has to keep the convention that an empty string means cancelled.
std::function<QString(QWidget*, const QString&, const QString&)> TfrmConvertOptions::ChooseFolder
    = DefaultChooseFolder;
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> TfrmConvertOptions::AskText
    = DefaultAskText;
std::function<QString(QWidget*, const QString&, bool)> TfrmConvertOptions::ChooseFile = DefaultChooseFile;
std::function<bool(QWidget*, const QString&)> TfrmConvertOptions::Confirm = DefaultConfirm;
std::function<bool(const QString&)> TfrmConvertOptions::IsOptical = IsOnOpticalDrive;

// Returns a reference to the shared preset, not a copy: the next preset change or restore, in
// whichever instance, alters what the caller sees.
const TVideoFormats& TfrmConvertOptions::CurrentPreset()
{
    return VideoFormats;
}

// The order matters: the lists need their items before LoadSettings can select one by text, and
// the size is fixed last because the loaded preset decides which controls and messages are
// visible.
TfrmConvertOptions::TfrmConvertOptions(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("请选择您要输出的格式"));
    CreateControls();
    FillChoiceLists();
    edtOutPath->setText(SameAsSource);
    LoadSettings();
    setFixedSize(sizeHint());
}

void TfrmConvertOptions::CreateControls()
{
    auto* layout = new QVBoxLayout(this);

    cbxVideoFormat = PickList(this, 20);
    lblAVIFormat = BuddyLabel(QStringLiteral("输出格式(&O)"), cbxVideoFormat);
    auto* preset = new QHBoxLayout;
    preset->addWidget(lblAVIFormat);
    preset->addWidget(cbxVideoFormat, 1);
    // Creates btnPresets, so it has to run before the button is added to the row.
    CreatePresetCommands();
    preset->addWidget(btnPresets);
    layout->addLayout(preset);
    lblPresetProblem = new QLabel(this);
    lblPresetProblem->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    lblPresetProblem->setWordWrap(true);
    lblPresetProblem->hide();
    layout->addWidget(lblPresetProblem);
    // activated is sent for the user's picks and not for setCurrentIndex, which is why
    // LoadPresetList calls the handler itself.
    connect(cbxVideoFormat, &QComboBox::activated, this, &TfrmConvertOptions::cbxVideoFormatChange);

    grbWhat = new QGroupBox(QStringLiteral("视频相关(&V)"), this);
    auto* video = new QGridLayout(grbWhat);
    cbxFrameSize = PickList(grbWhat, 20);
    cbxVideoBitrate = PickList(grbWhat, 15);
    cbxFramerate = PickList(grbWhat, 10);
    btnRestoreVideo = new QPushButton(QStringLiteral("恢复默认参数(&R)"), grbWhat);
    video->addWidget(BuddyLabel(QStringLiteral("帧大小:"), cbxFrameSize), 0, 0);
    video->addWidget(cbxFrameSize, 0, 1);
    spnVideoQuality = QualityBox(grbWhat);
    lblVideoBitrate = BuddyLabel(QStringLiteral("比特率(&B):"), cbxVideoBitrate);
    lblVideoBitrateUnit = new QLabel(QStringLiteral("kbps"), grbWhat);
    video->addWidget(lblVideoBitrate, 0, 3);
    video->addWidget(cbxVideoBitrate, 0, 4);
    // Placed in the same cell as the bit rate list. One of the two is hidden at a time, so the row
    // keeps its layout when a preset switches between them.
    video->addWidget(spnVideoQuality, 0, 4);
    video->addWidget(lblVideoBitrateUnit, 0, 5);
    video->addWidget(BuddyLabel(QStringLiteral("帧率(&F):"), cbxFramerate), 1, 0);
    video->addWidget(cbxFramerate, 1, 1);
    video->addWidget(new QLabel(QStringLiteral("fps"), grbWhat), 1, 2);
    video->addWidget(btnRestoreVideo, 1, 3, 1, 3);
    layout->addWidget(grbWhat);
    connect(btnRestoreVideo, &QPushButton::clicked, this, &TfrmConvertOptions::btnRestoreVideoClick);

    GroupBox1 = new QGroupBox(QStringLiteral("音频相关(&A)"), this);
    auto* audio = new QGridLayout(GroupBox1);
    cbxAudioBitrate = PickList(GroupBox1, 20);
    cbxSampleBitrate = PickList(GroupBox1, 10);
    cbxChannels = PickList(GroupBox1, 10);
    btnRestoreAudio = new QPushButton(QStringLiteral("恢复默认参数(&D)"), GroupBox1);
    spnAudioQuality = QualityBox(GroupBox1);
    lblAudioBitrate = BuddyLabel(QStringLiteral("比特率(&r):"), cbxAudioBitrate);
    lblAudioBitrateUnit = new QLabel(QStringLiteral("kbps"), GroupBox1);
    audio->addWidget(lblAudioBitrate, 0, 0);
    audio->addWidget(cbxAudioBitrate, 0, 1);
    audio->addWidget(spnAudioQuality, 0, 1);
    audio->addWidget(lblAudioBitrateUnit, 0, 2);
    audio->addWidget(BuddyLabel(QStringLiteral("采样率:"), cbxSampleBitrate), 0, 3);
    audio->addWidget(cbxSampleBitrate, 0, 4);
    audio->addWidget(new QLabel(QStringLiteral("Hz"), GroupBox1), 0, 5);
    audio->addWidget(BuddyLabel(QStringLiteral("声道:"), cbxChannels), 1, 0);
    audio->addWidget(cbxChannels, 1, 1);
    audio->addWidget(btnRestoreAudio, 1, 3, 1, 3);
    layout->addWidget(GroupBox1);
    connect(btnRestoreAudio, &QPushButton::clicked, this, &TfrmConvertOptions::btnRestoreAudioClick);

    grbWhere = new QGroupBox(QStringLiteral("输出相关(&F)"), this);
    auto* where = new QGridLayout(grbWhere);
    rbtConvertToSamePath = new QRadioButton(QStringLiteral("转换到与源文件相同的文件夹(&C)"), grbWhere);
    rbtConvertToSamePath->setChecked(true);
    chkOverwrite = new QCheckBox(QStringLiteral("覆盖已经存在的文件"), grbWhere);
    rbtConvertToPath = new QRadioButton(QStringLiteral("输出目录:"), grbWhere);
    edtOutPath = new QLineEdit(grbWhere);
    // Read-only, so a folder chosen by the user comes through btnOutPathClick and its checks
    // instead of being typed past them.
    edtOutPath->setReadOnly(true);
    edtOutPath->setStyleSheet(QStringLiteral("QLineEdit { background: #e8e8e8; }"));
    btnOutPath = new QPushButton(QStringLiteral("..."), grbWhere);
    btnOutPath->setFixedWidth(32);
    where->addWidget(rbtConvertToSamePath, 0, 0, 1, 2);
    where->addWidget(chkOverwrite, 0, 2, 1, 2);
    where->addWidget(rbtConvertToPath, 1, 0);
    where->addWidget(edtOutPath, 1, 1, 1, 2);
    where->addWidget(btnOutPath, 1, 3);
    layout->addWidget(grbWhere);
    // The argument tells the shared handler which button was clicked: 0 for the source's folder, 1
    // for a folder of its own.
    connect(rbtConvertToSamePath, &QRadioButton::clicked, this, [this] { rbtConvertToSamePathClick(0); });
    connect(rbtConvertToPath, &QRadioButton::clicked, this, [this] { rbtConvertToSamePathClick(1); });
    connect(btnOutPath, &QPushButton::clicked, this, &TfrmConvertOptions::btnOutPathClick);

    auto* buttons = new QHBoxLayout;
    btnHelp = new QPushButton(QStringLiteral("帮助(&H)"), this);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // accept ends in done, which may refuse and keep the dialog open.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The items' order matters for the channels: that list is set and read by position, the others by
// their text.
void TfrmConvertOptions::FillChoiceLists()
{
    SetItems(cbxFrameSize, FrameSizeItems);
    SetItems(cbxVideoBitrate, VideoBitrateItems);
    SetItems(cbxFramerate, FramerateItems);
    SetItems(cbxAudioBitrate, AudioBitrateItems);
    SetItems(cbxSampleBitrate, SampleRateItems);
    SetItems(cbxChannels, ChannelItems);
}

void TfrmConvertOptions::LoadSettings()
{
    const TIniFile settings(SettingsFile().toStdString());
    const TConvertSettings loaded = LoadConvertSettings(settings);
    chkOverwrite->setChecked(loaded.OverwriteExistFile);
    edtOutPath->setText(QString::fromStdString(loaded.RecentOutputFolder));
    // setChecked does not send clicked, so the handler is called directly; it is what enables or
    // disables the folder edit and its button.
    if (loaded.ConvertToSamePath) {
        rbtConvertToSamePath->setChecked(true);
        rbtConvertToSamePathClick(0);
        edtOutPath->setText(SameAsSource);
    } else {
        rbtConvertToPath->setChecked(true);
        rbtConvertToSamePathClick(1);
        edtOutPath->setText(QString::fromStdString(loaded.RecentOutputFolder));
    }

    LoadPresetList(loaded.OutputFormat);
}

// Fills the list from the settings file again, so changes just made to the presets show up, and
// then applies the preset at index. An index past the end selects nothing: with 12 presets, 12
// becomes -1.
void TfrmConvertOptions::LoadPresetList(int index)
{
    cbxVideoFormat->clear();
    for (const auto& title : ReadPresetTitles(TIniFile(SettingsFile().toStdString())))
        cbxVideoFormat->addItem(QString::fromStdString(title));
    cbxVideoFormat->setCurrentIndex(index < cbxVideoFormat->count() ? index : -1);
    cbxVideoFormatChange();
}

// Brings everything that depends on the preset up to date: the shared VideoFormats, the lists, the
// menu commands, the problem line and the OK button. VideoFormats has to be read first, since the
// later steps work from it. Values the user had changed in the lists are replaced by the preset's.
void TfrmConvertOptions::cbxVideoFormatChange()
{
    TIniFile settings(SettingsFile().toStdString());
    const int index = cbxVideoFormat->currentIndex();
    VideoFormats = ReadVideoFormat(settings, index);
    const bool editable = VideoFormats.Edit != 0;
    // The video bit rate list and its quality box are not among these, so they stay adjustable for
    // a preset that is otherwise locked.
    for (QComboBox* list : { cbxFrameSize, cbxFramerate, cbxAudioBitrate, cbxSampleBitrate, cbxChannels })
        list->setEnabled(editable);
    spnAudioQuality->setEnabled(editable);
    SelectPresetValues();
    // The index is tested first, so the store is not asked about a preset when none is selected.
    const bool userPreset = index >= 0 && TPresetStore(settings).IsUserPreset(index);
    actRenamePreset->setEnabled(userPreset);
    actDeletePreset->setEnabled(userPreset);
    actSavePreset->setEnabled(index >= 0);
    actExportPreset->setEnabled(index >= 0);
    const std::string problem = index >= 0 ? PresetProblem(VideoFormats, cbxVideoFormat->currentText().toStdString())
                                           : std::string();
    ShowPresetProblem(QString::fromStdString(problem));
    // RemoveButtons sets btnOK to null, and presets can still be switched on the page after that.
    if (btnOK)
        btnOK->setEnabled(problem.empty());
}

// An empty text hides the line, so the same call both reports a problem and clears it.
void TfrmConvertOptions::ShowPresetProblem(const QString& problem)
{
    lblPresetProblem->setText(problem);
    lblPresetProblem->setVisible(!problem.isEmpty());
}

// The range belongs to the preset's video format, so this has to run again whenever VideoFormats
// is replaced or its quality changes.
void TfrmConvertOptions::ShowVideoQualityOrBitrate()
{
    ShowOneOf(VideoFormats.VideoQuality, VideoQualityRange(VideoFormats.VideoFormat), cbxVideoBitrate, spnVideoQuality,
        lblVideoBitrate, lblVideoBitrateUnit, QStringLiteral("比特率(&B):"), QStringLiteral("质量(&B):"),
        QStringLiteral("CRF"));
}

void TfrmConvertOptions::ShowAudioQualityOrBitrate()
{
    ShowOneOf(VideoFormats.AudioQuality, AudioQualityRange(VideoFormats.AudioFormat), cbxAudioBitrate, spnAudioQuality,
        lblAudioBitrate, lblAudioBitrateUnit, QStringLiteral("比特率(&r):"), QStringLiteral("质量(&r):"),
        QStringLiteral("VBR"));
}

// Must run before the first LoadPresetList, because cbxVideoFormatChange enables and disables the
// actions made here. The menu gets the button as its parent, since setMenu does not take
// ownership.
void TfrmConvertOptions::CreatePresetCommands()
{
    btnPresets = new QToolButton(this);
    btnPresets->setText(QStringLiteral("预设(&P)"));
    btnPresets->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(btnPresets);
    actSavePreset = menu->addAction(QStringLiteral("另存为新预设(&S)..."), this, &TfrmConvertOptions::actSavePresetExecute);
    actRenamePreset = menu->addAction(QStringLiteral("重命名(&R)..."), this, &TfrmConvertOptions::actRenamePresetExecute);
    actDeletePreset = menu->addAction(QStringLiteral("删除(&D)"), this, &TfrmConvertOptions::actDeletePresetExecute);
    menu->addSeparator();
    actImportPresets = menu->addAction(QStringLiteral("导入(&I)..."), this, &TfrmConvertOptions::actImportPresetsExecute);
    actExportPreset = menu->addAction(QStringLiteral("导出(&E)..."), this, &TfrmConvertOptions::actExportPresetExecute);
    menu->addSeparator();
    actResetPresets = menu->addAction(QStringLiteral("恢复出厂预设(&F)"), this, &TfrmConvertOptions::actResetPresetsExecute);
    btnPresets->setMenu(menu);
}

void TfrmConvertOptions::actSavePresetExecute()
{
    const QString title = AskText(this, QStringLiteral("另存为新预设"), QStringLiteral("预设名称:"),
        cbxVideoFormat->currentText());
    if (title.isEmpty())
        return;
    TIniFile settings(SettingsFile().toStdString());
    TPresetStore store(settings);
    // The selected preset is the base and the form's current choices are passed along with it. A
    // negative result means the store refused; its reason is shown, and the list and the user's
    // choices stay untouched.
    const int index = store.SaveAs(cbxVideoFormat->currentIndex(), Choices(), title.toStdString());
    if (index < 0) {
        ShowPresetProblem(QString::fromStdString(store.LastError()));
        return;
    }
    LoadPresetList(index);
}

void TfrmConvertOptions::actRenamePresetExecute()
{
    const int index = cbxVideoFormat->currentIndex();
    const QString title = AskText(this, QStringLiteral("重命名预设"), QStringLiteral("预设名称:"),
        cbxVideoFormat->currentText());
    if (title.isEmpty())
        return;
    TIniFile settings(SettingsFile().toStdString());
    TPresetStore store(settings);
    if (!store.Rename(index, title.toStdString())) {
        ShowPresetProblem(QString::fromStdString(store.LastError()));
        return;
    }
    // The list is reloaded at the index held before the question, so the renamed preset stays
    // selected.
    LoadPresetList(index);
}

void TfrmConvertOptions::actDeletePresetExecute()
{
    const int index = cbxVideoFormat->currentIndex();
    if (!Confirm(this, QStringLiteral("删除预设“%1”？").arg(cbxVideoFormat->currentText())))
        return;
    TIniFile settings(SettingsFile().toStdString());
    TPresetStore store(settings);
    if (!store.Delete(index)) {
        ShowPresetProblem(QString::fromStdString(store.LastError()));
        return;
    }
    // Keeps the position, which now holds the following preset, or steps back when the last one
    // was deleted. Of 5 presets, deleting index 2 selects 2 again, while deleting index 4 leaves a
    // count of 4 and selects 3. Deleting the sole preset gives -1, no selection.
    LoadPresetList(index < store.Count() ? index : index - 1);
}

void TfrmConvertOptions::actImportPresetsExecute()
{
    const QString file = ChooseFile(this, QStringLiteral("导入预设"), false);
    if (file.isEmpty())
        return;
    TIniFile settings(SettingsFile().toStdString());
    TPresetStore store(settings);
    // Counted before the import, because the old count is the index of the first preset added
    // behind the existing ones: with 10 presets, that is 10.
    const int first = store.Count();
    if (store.Import(file.toStdString()) < 0) {
        ShowPresetProblem(QString::fromStdString(store.LastError()));
        return;
    }
    LoadPresetList(first);
}

void TfrmConvertOptions::actExportPresetExecute()
{
    const QString file = ChooseFile(this, QStringLiteral("导出预设"), true);
    if (file.isEmpty())
        return;
    TIniFile settings(SettingsFile().toStdString());
    TPresetStore store(settings);
    // Exporting leaves the list as it is, so there is no reload, just a message on failure.
    if (!store.Export(cbxVideoFormat->currentIndex(), file.toStdString()))
        ShowPresetProblem(QString::fromStdString(store.LastError()));
}

void TfrmConvertOptions::actResetPresetsExecute()
{
    if (!Confirm(this, QStringLiteral("将所有内置预设恢复为出厂参数？您自己的预设将保留。")))
        return;
    const int index = cbxVideoFormat->currentIndex();
    TIniFile settings(SettingsFile().toStdString());
    try {
        // The factory values come from the file AppFile names, while the changes go to the one
        // SettingsFile names. A runtime_error on the way is shown in the problem line and the list
        // is not reloaded.
        TPresetStore(settings).ResetToFactory(TIniFile(AppFile(SettingsFileName).toStdString()));
    } catch (const std::runtime_error& e) {
        ShowPresetProblem(QString::fromUtf8(e.what()));
        return;
    }
    // Reloaded even though the index is the same, so that the lists show the restored values.
    LoadPresetList(index);
}

void TfrmConvertOptions::SelectPresetValues()
{
    SelectText(cbxFrameSize, VideoFormats.FrameSize);
    SelectText(cbxVideoBitrate, VideoFormats.VideoBitrate);
    SelectText(cbxFramerate, VideoFormats.Framerate);
    SelectText(cbxAudioBitrate, VideoFormats.AudioBitrate);
    SelectText(cbxSampleBitrate, VideoFormats.SampleBitrate);
    // Channels is a position in the list; one past the end clears the selection instead of picking
    // a wrong entry.
    cbxChannels->setCurrentIndex(VideoFormats.Channels < cbxChannels->count() ? VideoFormats.Channels : -1);
    ShowVideoQualityOrBitrate();
    ShowAudioQualityOrBitrate();
}

// Writes the defaults into the shared VideoFormats as well as the lists, because GetOutputOptions
// uses both. The audio lists are not set again, so the user's audio choices survive.
void TfrmConvertOptions::btnRestoreVideoClick()
{
    ReadVideoDefaults(TIniFile(AppFile(PresetDefaultsFileName).toStdString()), cbxVideoFormat->currentIndex(),
        VideoFormats);
    SelectText(cbxFrameSize, VideoFormats.FrameSize);
    SelectText(cbxVideoBitrate, VideoFormats.VideoBitrate);
    SelectText(cbxFramerate, VideoFormats.Framerate);
    ShowVideoQualityOrBitrate();
}

// The audio counterpart of btnRestoreVideoClick: it leaves the video lists alone.
void TfrmConvertOptions::btnRestoreAudioClick()
{
    ReadAudioDefaults(TIniFile(AppFile(PresetDefaultsFileName).toStdString()), cbxVideoFormat->currentIndex(),
        VideoFormats);
    SelectText(cbxAudioBitrate, VideoFormats.AudioBitrate);
    SelectText(cbxSampleBitrate, VideoFormats.SampleBitrate);
    cbxChannels->setCurrentIndex(VideoFormats.Channels < cbxChannels->count() ? VideoFormats.Channels : -1);
    ShowAudioQualityOrBitrate();
}

void TfrmConvertOptions::rbtConvertToSamePathClick(int tag)
{
    const bool ownFolder = tag == 1;
    // The folder is taken from the settings file, not from what the edit held before the switch.
    edtOutPath->setText(ownFolder
            ? QString::fromStdString(RecentOutputFolder(TIniFile(SettingsFile().toStdString())))
            : SameAsSource);
    edtOutPath->setEnabled(ownFolder);
    btnOutPath->setEnabled(ownFolder);
}

// Empty until SetProbe has supplied a source.
QString TfrmConvertOptions::SourceFolder() const
{
    return Source ? QFileInfo(QString::fromStdString(Source->FileName)).absolutePath() : QString();
}

void TfrmConvertOptions::btnOutPathClick()
{
    // The marker text is not a path, so the dialog starts in the source's folder instead.
    const QString start = edtOutPath->text() == SameAsSource ? SourceFolder() : edtOutPath->text();
    const QString chosen = ChooseFolder(this, QStringLiteral("请选择输出目录"), start);
    if (chosen.isEmpty())
        return;
    if (IsOptical(chosen)) {
        QMessageBox::information(this, ApplicationTitle, QStringLiteral("输出目录不能定位在光驱设备。"));
        return;
    }
    // The folder is kept in the settings file, one line per value.
    if (chosen.contains(QLatin1Char('\n')) || chosen.contains(QLatin1Char('\r'))) {
        QMessageBox::information(this, ApplicationTitle, QStringLiteral("The output folder's name must not hold a line break."));
        return;
    }
    // The text is stored with its closing slash, so "/home/out" is kept as "/home/out/".
    edtOutPath->setText(FolderWithDelimiter(chosen));
}

bool TfrmConvertOptions::OutputOnOpticalDrive() const
{
    // In same-folder mode the source's folder is what gets written to. Without a source there is
    // nothing to judge, and the answer is false.
    if (edtOutPath->text() == SameAsSource)
        return Source && IsOptical(SourceFolder());
    return IsOptical(edtOutPath->text());
}

// Both accept and reject pass through here, so testing the result checks OK and lets Cancel
// through. Returning without calling the base keeps the dialog open for another choice.
void TfrmConvertOptions::done(int result)
{
    if (result == QDialog::Accepted && OutputOnOpticalDrive()) {
        QMessageBox::information(this, ApplicationTitle,
            QStringLiteral("Input folder is located in CD-ROM, please select output folder."));
        btnOutPath->setFocus();
        return;
    }
    QDialog::done(result);
}

// Keeps its own copy, so the caller's object may go away. Until this is called, the option getters
// work with a default TSourceInfo.
void TfrmConvertOptions::SetProbe(const TSourceInfo& source)
{
    Source = source;
}

// A plain snapshot of the controls with no checks. A list without a selection gives an empty text,
// or -1 for the channels. The bit rate text is filled in even while its list is hidden; a
// non-empty quality tells that the quality box was showing. OutPath may hold the marker text, so
// ConvertToSamePath has to be read with it.
TConvertChoices TfrmConvertOptions::Choices() const
{
    TConvertChoices choices;
    choices.FrameSize = ListText(cbxFrameSize);
    choices.VideoBitrate = ListText(cbxVideoBitrate);
    choices.Framerate = ListText(cbxFramerate);
    choices.AudioBitrate = ListText(cbxAudioBitrate);
    choices.SampleBitrate = ListText(cbxSampleBitrate);
    choices.ChannelIndex = cbxChannels->currentIndex();
    choices.VideoQuality = QualityText(spnVideoQuality);
    choices.AudioQuality = QualityText(spnAudioQuality);
    choices.ConvertToSamePath = rbtConvertToSamePath->isChecked();
    choices.Overwrite = chkOverwrite->isChecked();
    choices.OutPath = edtOutPath->text().toStdString();
    return choices;
}

TOutputOptions TfrmConvertOptions::GetOutputOptions(const std::set<std::string>& namesInUse) const
{
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return vidmorph::GetOutputOptions(VideoFormats, Choices(), Source.value_or(TSourceInfo {}), namesInUse);
}

TInputOptions TfrmConvertOptions::GetInputOptions() const
{
    return vidmorph::GetInputOptions(Source.value_or(TSourceInfo {}));
}

void TfrmConvertOptions::SaveSettings() const
{
    TIniFile settings(SettingsFile().toStdString());
    // Stores the selected preset by its index, the value LoadSettings hands to LoadPresetList next
    // time.
    vidmorph::SaveSettings(settings, cbxVideoFormat->currentIndex(), Choices());
}

// Turns the dialog into a page for another window. Deleting the buttons also takes them out of
// their layout and drops their connections.
void TfrmConvertOptions::RemoveButtons()
{
    for (QPushButton* button : { btnOK, btnCancel, btnHelp }) {
        delete button;
    }
    // Must be null from here on: cbxVideoFormatChange tests btnOK before using it.
    btnOK = btnCancel = btnHelp = nullptr;
    // Drops the dialog's window flag so the form can sit inside its parent. Changing the flags
    // hides a widget, so it has to be shown again afterwards.
    setWindowFlags(Qt::Widget);
    // A page has less room than a dialog: tighter margins keep every group in view.
    layout()->setContentsMargins(4, 4, 4, 0);
    layout()->setSpacing(4);
    for (QGroupBox* group : { grbWhat, GroupBox1, grbWhere }) {
        group->layout()->setContentsMargins(8, 4, 8, 4);
        group->layout()->setSpacing(4);
    }
    // Lifts the fixed size set by the constructor, so that the page can follow the size of its
    // surroundings.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

} // namespace vidmorph
