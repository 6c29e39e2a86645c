#include "app/frm_ConvertOptions.h"

#include "app/AppPaths.h"
#include "app/OpticalDrive.h"
#include "app/presets/ChoiceLists.h"
#include "app/presets/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vidmorph {

namespace {

const QString SameAsSource = QString::fromUtf8(SameAsSourceFile.data(), SameAsSourceFile.size());

// Read by every dialog's preset change and by GetOutputOptions, so the
// preset and the lists describe the same choice when OK is pressed.
TVideoFormats VideoFormats;

template <size_t N>
void SetItems(QComboBox* list, const std::array<std::string_view, N>& items)
{
    list->clear();
    for (const auto item : items)
        list->addItem(QString::fromUtf8(item.data(), qsizetype(item.size())));
}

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

QString FolderWithDelimiter(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString DefaultChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, QDir(start).exists() ? start : QString(),
        QFileDialog::ShowDirsOnly);
}

} // namespace

std::function<QString(QWidget*, const QString&, const QString&)> TfrmConvertOptions::ChooseFolder
    = DefaultChooseFolder;
std::function<bool(const QString&)> TfrmConvertOptions::IsOptical = IsOnOpticalDrive;

const TVideoFormats& TfrmConvertOptions::CurrentPreset()
{
    return VideoFormats;
}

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
    layout->addLayout(preset);
    connect(cbxVideoFormat, &QComboBox::activated, this, &TfrmConvertOptions::cbxVideoFormatChange);

    grbWhat = new QGroupBox(QStringLiteral("视频相关(&V)"), this);
    auto* video = new QGridLayout(grbWhat);
    cbxFrameSize = PickList(grbWhat, 20);
    cbxVideoBitrate = PickList(grbWhat, 15);
    cbxFramerate = PickList(grbWhat, 10);
    btnRestoreVideo = new QPushButton(QStringLiteral("恢复默认参数(&R)"), grbWhat);
    video->addWidget(BuddyLabel(QStringLiteral("帧大小:"), cbxFrameSize), 0, 0);
    video->addWidget(cbxFrameSize, 0, 1);
    video->addWidget(BuddyLabel(QStringLiteral("比特率(&B):"), cbxVideoBitrate), 0, 3);
    video->addWidget(cbxVideoBitrate, 0, 4);
    video->addWidget(new QLabel(QStringLiteral("kbps"), grbWhat), 0, 5);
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
    audio->addWidget(BuddyLabel(QStringLiteral("比特率(&r):"), cbxAudioBitrate), 0, 0);
    audio->addWidget(cbxAudioBitrate, 0, 1);
    audio->addWidget(new QLabel(QStringLiteral("kbps"), GroupBox1), 0, 2);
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
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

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
    if (loaded.ConvertToSamePath) {
        rbtConvertToSamePath->setChecked(true);
        rbtConvertToSamePathClick(0);
        edtOutPath->setText(SameAsSource);
    } else {
        rbtConvertToPath->setChecked(true);
        rbtConvertToSamePathClick(1);
        edtOutPath->setText(QString::fromStdString(loaded.RecentOutputFolder));
    }

    cbxVideoFormat->clear();
    for (const auto& title : ReadPresetTitles(settings))
        cbxVideoFormat->addItem(QString::fromStdString(title));
    cbxVideoFormat->setCurrentIndex(loaded.OutputFormat < cbxVideoFormat->count() ? loaded.OutputFormat : -1);
    cbxVideoFormatChange();
}

void TfrmConvertOptions::cbxVideoFormatChange()
{
    VideoFormats = ReadVideoFormat(TIniFile(SettingsFile().toStdString()), cbxVideoFormat->currentIndex());
    const bool editable = VideoFormats.Edit != 0;
    for (QComboBox* list : { cbxFrameSize, cbxFramerate, cbxAudioBitrate, cbxSampleBitrate, cbxChannels })
        list->setEnabled(editable);
    SelectPresetValues();
}

void TfrmConvertOptions::SelectPresetValues()
{
    SelectText(cbxFrameSize, VideoFormats.FrameSize);
    SelectText(cbxVideoBitrate, VideoFormats.VideoBitrate);
    SelectText(cbxFramerate, VideoFormats.Framerate);
    SelectText(cbxAudioBitrate, VideoFormats.AudioBitrate);
    SelectText(cbxSampleBitrate, VideoFormats.SampleBitrate);
    cbxChannels->setCurrentIndex(VideoFormats.Channels < cbxChannels->count() ? VideoFormats.Channels : -1);
}

void TfrmConvertOptions::btnRestoreVideoClick()
{
    ReadVideoDefaults(TIniFile(AppFile(PresetDefaultsFileName).toStdString()), cbxVideoFormat->currentIndex(),
        VideoFormats);
    SelectText(cbxFrameSize, VideoFormats.FrameSize);
    SelectText(cbxVideoBitrate, VideoFormats.VideoBitrate);
    SelectText(cbxFramerate, VideoFormats.Framerate);
}

void TfrmConvertOptions::btnRestoreAudioClick()
{
    ReadAudioDefaults(TIniFile(AppFile(PresetDefaultsFileName).toStdString()), cbxVideoFormat->currentIndex(),
        VideoFormats);
    SelectText(cbxAudioBitrate, VideoFormats.AudioBitrate);
    SelectText(cbxSampleBitrate, VideoFormats.SampleBitrate);
    cbxChannels->setCurrentIndex(VideoFormats.Channels < cbxChannels->count() ? VideoFormats.Channels : -1);
}

void TfrmConvertOptions::rbtConvertToSamePathClick(int tag)
{
    const bool ownFolder = tag == 1;
    edtOutPath->setText(ownFolder
            ? QString::fromStdString(RecentOutputFolder(TIniFile(SettingsFile().toStdString())))
            : SameAsSource);
    edtOutPath->setEnabled(ownFolder);
    btnOutPath->setEnabled(ownFolder);
}

QString TfrmConvertOptions::SourceFolder() const
{
    return Source ? QFileInfo(QString::fromStdString(Source->FileName)).absolutePath() : QString();
}

void TfrmConvertOptions::btnOutPathClick()
{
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
    edtOutPath->setText(FolderWithDelimiter(chosen));
}

bool TfrmConvertOptions::OutputOnOpticalDrive() const
{
    if (edtOutPath->text() == SameAsSource)
        return Source && IsOptical(SourceFolder());
    return IsOptical(edtOutPath->text());
}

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

void TfrmConvertOptions::SetProbe(const TSourceInfo& source)
{
    Source = source;
}

TConvertChoices TfrmConvertOptions::Choices() const
{
    TConvertChoices choices;
    choices.FrameSize = ListText(cbxFrameSize);
    choices.VideoBitrate = ListText(cbxVideoBitrate);
    choices.Framerate = ListText(cbxFramerate);
    choices.AudioBitrate = ListText(cbxAudioBitrate);
    choices.SampleBitrate = ListText(cbxSampleBitrate);
    choices.ChannelIndex = cbxChannels->currentIndex();
    choices.ConvertToSamePath = rbtConvertToSamePath->isChecked();
    choices.Overwrite = chkOverwrite->isChecked();
    choices.OutPath = edtOutPath->text().toStdString();
    return choices;
}

TOutputOptions TfrmConvertOptions::GetOutputOptions(const std::set<std::string>& namesInUse) const
{
    return vidmorph::GetOutputOptions(VideoFormats, Choices(), Source.value_or(TSourceInfo {}), namesInUse);
}

TInputOptions TfrmConvertOptions::GetInputOptions() const
{
    return vidmorph::GetInputOptions(Source.value_or(TSourceInfo {}));
}

void TfrmConvertOptions::SaveSettings() const
{
    TIniFile settings(SettingsFile().toStdString());
    vidmorph::SaveSettings(settings, cbxVideoFormat->currentIndex(), Choices());
}

void TfrmConvertOptions::RemoveButtons()
{
    for (QPushButton* button : { btnOK, btnCancel, btnHelp }) {
        delete button;
    }
    btnOK = btnCancel = btnHelp = nullptr;
    setWindowFlags(Qt::Widget);
    // A page has less room than a dialog: tighter margins keep every group in view.
    layout()->setContentsMargins(4, 4, 4, 0);
    layout()->setSpacing(4);
    for (QGroupBox* group : { grbWhat, GroupBox1, grbWhere }) {
        group->layout()->setContentsMargins(8, 4, 8, 4);
        group->layout()->setSpacing(4);
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

} // namespace vidmorph
