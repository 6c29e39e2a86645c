/*
 * Drives the convert options window without a person at it. Each test writes a settings file into
 * a temporary folder, builds a TfrmConvertOptions on it, works the widgets, and checks what they
 * show, the option records they give or the file they save. The settings have to be written first,
 * because the lists are already filled when the constructor returns. Questions to the user go
 * through static hooks of the dialog class, which the tests replace with fixed answers. One test
 * goes further and runs the command line program on a preset saved in the window.
 */
#include "tests/app/WindowTests.h"

#include "app/frm_ConvertOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace vidmorph::test {

namespace {

// OutputFormat counts from zero, so a dialog on these settings opens on VideoFormat1, the iPod
// preset. Only that one carries Edit=0; the first has no Edit key and its lists stay open. The two
// differ in every value the lists show, so a test can tell which of them was read.
const QByteArray TwoPresets = "[Options]\nFormatNum=2\nOutputFormat=1\n"
                              "[VideoFormat0]\nTitle=MP4 MPEG-4 Video (*.mp4)\nVideoFormat=mp4\nAudioFormat=aac\n"
                              "FileType=.mp4\nFrameSize=640 x 480\nVideoBitrate=768\nFramerate=25\n"
                              "AudioBitrate=128\nSampleBitrate=44100\nChannels=1\n"
                              "[VideoFormat1]\nTitle=iPod MPEG-4 Video (320x240, 4:3) - High Quanlity\n"
                              "VideoFormat=DivX\nAudioFormat=mp3\nEdit=0\nFileType=.psp\nFrameSize=368 x 208\n"
                              "VideoBitrate=512\nFramerate=15\nAudioBitrate=96\nSampleBitrate=24000\nChannels=0\n";

} // namespace

// The second title holds a comma. A reader such as QSettings, which takes an unquoted comma as a
// list separator, would not give it back as one text.
void ConvertOptionsTest::presetListKeepsCommaTitlesAndSelectsValues()
{
    QTemporaryDir folder;
    UseSettings(folder, TwoPresets);
    TfrmConvertOptions dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("请选择您要输出的格式"));
    QCOMPARE(dialog.cbxVideoFormat->count(), 2);
    QCOMPARE(dialog.cbxVideoFormat->currentText(), QStringLiteral("iPod MPEG-4 Video (320x240, 4:3) - High Quanlity"));
    QCOMPARE(dialog.cbxFrameSize->currentText(), QStringLiteral("368 x 208"));
    QCOMPARE(dialog.cbxVideoBitrate->currentText(), QStringLiteral("512"));
    QCOMPARE(dialog.cbxFramerate->currentText(), QStringLiteral("15"));
    // The preset's Channels=0 shows as Mono, so the key is not a count of channels; 1 stands for
    // Stereo.
    QCOMPARE(dialog.cbxChannels->currentText(), QStringLiteral("Mono"));
    QCOMPARE(dialog.cbxFramerate->itemText(5), QStringLiteral("29.976"));
    // These counts pin the offered choices: a value added to or taken from a list has to be
    // followed here.
    QCOMPARE(dialog.cbxFrameSize->count(), 12);
    QCOMPARE(dialog.cbxVideoBitrate->count(), 17);
    QCOMPARE(dialog.cbxAudioBitrate->count(), 13);
    QCOMPARE(dialog.cbxSampleBitrate->count(), 8);
    QCOMPARE(dialog.cbxVideoFormat->maxVisibleItems(), 20);
    QCOMPARE(dialog.cbxVideoBitrate->maxVisibleItems(), 15);
}

void ConvertOptionsTest::editZeroFixesFiveLists()
{
    QTemporaryDir folder;
    UseSettings(folder, TwoPresets);
    TfrmConvertOptions dialog;
    // Edit=0 locks these five lists together. The video bit rate is not among them and stays open
    // to the user, which the check after the loop holds.
    for (QComboBox* list : { dialog.cbxFrameSize, dialog.cbxFramerate, dialog.cbxAudioBitrate, dialog.cbxSampleBitrate,
             dialog.cbxChannels })
        QVERIFY(!list->isEnabled());
    QVERIFY(dialog.cbxVideoBitrate->isEnabled());

    // Qt emits activated only when a person picks an entry, not when code sets the index. The
    // signal is therefore raised by hand, so that what hangs on it runs as it does after a click.
    dialog.cbxVideoFormat->setCurrentIndex(0);
    emit dialog.cbxVideoFormat->activated(0);
    QVERIFY(dialog.cbxFrameSize->isEnabled() && dialog.cbxChannels->isEnabled());
    QCOMPARE(dialog.cbxFrameSize->currentText(), QStringLiteral("640 x 480"));
    // CurrentPreset is asked of the class and not of this dialog, so it has to have followed the
    // selection just made.
    QCOMPARE(TfrmConvertOptions::CurrentPreset().FileType, std::string(".mp4"));
}

void ConvertOptionsTest::missingSettingsGiveDefaults()
{
    QTemporaryDir folder;
    // An empty file holds no preset and no option, so whatever shows below comes from the dialog's
    // own defaults.
    UseSettings(folder, {});
    TfrmConvertOptions dialog;
    dialog.SetProbe(TSourceInfo { "/v/clip.avi", "", 0, 0 });
    QCOMPARE(dialog.cbxVideoFormat->count(), 0);
    // Without a preset no frame size is selected at all, while the channels still fall back to an
    // entry.
    QCOMPARE(dialog.cbxFrameSize->currentIndex(), -1);
    QCOMPARE(dialog.cbxChannels->currentText(), QStringLiteral("Stereo"));
    QVERIFY(dialog.rbtConvertToSamePath->isChecked());
    QVERIFY(!dialog.chkOverwrite->isChecked());
    QCOMPARE(dialog.edtOutPath->text(), QStringLiteral("Same as source file"));
    QVERIFY(!dialog.btnOutPath->isEnabled());
    const TOutputOptions output = dialog.GetOutputOptions();
    // The record holds bits per second where the lists show kbps, so 64000 here is 64 kbps.
    // Without a preset the record still gets usable numbers.
    QCOMPARE(output.AudioBitrate, 64000);
    QCOMPARE(output.AudioSampleRate, 22050);
    QCOMPARE(output.VideoBitrate, 200000);
    QCOMPARE(output.AudioChannels, 2);
    // The source's extension is dropped and "_(new)" added: /v/clip.avi gives /v/clip_(new). No
    // preset supplies a file type, so no extension follows.
    QCOMPARE(output.FileName, std::string("/v/clip_(new)"));
}

void ConvertOptionsTest::ownFolderWithoutRecentFolderShowsSameAsSource()
{
    QTemporaryDir folder;
    // The own folder is chosen but none was ever stored, so the edit falls back to the same text
    // as the other choice. Only the enabled button tells the two apart.
    UseSettings(folder, "[Options]\nConvertToSamePath=0\n");
    TfrmConvertOptions dialog;
    QVERIFY(dialog.rbtConvertToPath->isChecked());
    QCOMPARE(dialog.edtOutPath->text(), QStringLiteral("Same as source file"));
    QVERIFY(dialog.btnOutPath->isEnabled());

    // The folder's name has a comma and a blank in it and must come back whole. The file is
    // written anew for a second dialog; the first one keeps what it read.
    UseSettings(folder, "[Options]\nConvertToSamePath=0\nRecentOutputFolder=/data/out, 2/\nOverwriteExistFile=1\n");
    TfrmConvertOptions withFolder;
    QCOMPARE(withFolder.edtOutPath->text(), QStringLiteral("/data/out, 2/"));
    QVERIFY(withFolder.chkOverwrite->isChecked());
    // Switching to the source's folder replaces only the text shown. The chosen folder is
    // remembered behind it, as the click back proves by bringing "/data/out, 2/" up again.
    withFolder.rbtConvertToSamePath->click();
    QCOMPARE(withFolder.edtOutPath->text(), QStringLiteral("Same as source file"));
    QVERIFY(!withFolder.edtOutPath->isEnabled());
    withFolder.rbtConvertToPath->click();
    QCOMPARE(withFolder.edtOutPath->text(), QStringLiteral("/data/out, 2/"));
}

void ConvertOptionsTest::restoreButtonsReadTheFactoryValues()
{
    QTemporaryDir folder;
    UseSettings(folder, TwoPresets); // VideoFormat.dat is the shipped one: preset 1 is 320 x 240, 768, 25
    TfrmConvertOptions dialog;
    // Taken after the dialog is built, so the comparison at the end covers just what the two
    // restore buttons do.
    const QString settingsBefore = SettingsText(folder);
    // The video button moves the size from 368 x 208 to 320 x 240, the bit rate from 512 to 768
    // and the frame rate from 15 to 25. The audio lists wait for their own button.
    dialog.btnRestoreVideo->click();
    QCOMPARE(dialog.cbxFrameSize->currentText(), QStringLiteral("320 x 240"));
    QCOMPARE(dialog.cbxVideoBitrate->currentText(), QStringLiteral("768"));
    QCOMPARE(dialog.cbxFramerate->currentText(), QStringLiteral("25"));
    QCOMPARE(dialog.cbxAudioBitrate->currentText(), QStringLiteral("96")); // audio untouched
    dialog.btnRestoreAudio->click();
    QCOMPARE(dialog.cbxAudioBitrate->currentText(), QStringLiteral("128"));
    QCOMPARE(dialog.cbxSampleBitrate->currentText(), QStringLiteral("44100"));
    QCOMPARE(dialog.cbxChannels->currentText(), QStringLiteral("Stereo"));
    // Restoring changes the lists and not the file, so the factory values are not stored by the
    // click alone.
    QCOMPARE(SettingsText(folder), settingsBefore);
}

void ConvertOptionsTest::outputRecordFollowsTheLists()
{
    QTemporaryDir folder;
    UseSettings(folder, TwoPresets);
    TfrmConvertOptions dialog;
    // The source's format name, "avi", is handed through to the input options, as the last check
    // shows.
    dialog.SetProbe(TSourceInfo { folder.filePath(QStringLiteral("clip.avi")).toStdString(), "avi", 0, 0 });
    dialog.cbxVideoBitrate->setCurrentText(QStringLiteral("1000"));
    const TOutputOptions output = dialog.GetOutputOptions();
    // The list's 1000 is in kbps and becomes 1000 * 1000 bits per second. The preset's own 512
    // must not show through once the list was changed.
    QCOMPARE(output.VideoBitrate, 1000000);
    QCOMPARE(output.VideoCodec, std::string("mpeg4")); // .psp wins over the DivX code
    // The list's whole 15 becomes the fraction 15000/1001, about 14.985 frames a second, and is
    // passed on as text.
    QCOMPARE(output.FrameRate, std::string("15000/1001"));
    QCOMPARE(output.FrameSize, std::string("368x208"));
    // The type .psp is not used as an extension: it turns into a mark in the name, and the file
    // itself ends in .mp4.
    QCOMPARE(QString::fromStdString(output.FileName), folder.filePath(QStringLiteral("clip_(new)_psp.mp4")));
    QCOMPARE(dialog.GetInputOptions().FileFormat, std::string("avi"));
}

void ConvertOptionsTest::opticalFoldersAreRefused()
{
    QTemporaryDir folder;
    UseSettings(folder, "[Options]\nConvertToSamePath=0\nRecentOutputFolder=/home/me/\n");
    // The hooks are static and so shared by every dialog in the program. The old ones are kept
    // here and put back at the end, or later tests would go on with these answers.
    const auto savedChoose = TfrmConvertOptions::ChooseFolder;
    const auto savedOptical = TfrmConvertOptions::IsOptical;
    TfrmConvertOptions::ChooseFolder = [](QWidget*, const QString&, const QString&) { return QStringLiteral("/media/cdrom"); };
    // Any path under /media/cdrom counts as optical, so the test needs no such drive.
    TfrmConvertOptions::IsOptical = [](const QString& path) { return path.startsWith(QStringLiteral("/media/cdrom")); };
    {
        TfrmConvertOptions dialog;
        QString shown;
        // This has to be set up before the click: the message box is modal and holds the click
        // until something closes it. The text of the box ends up in shown.
        CloseNextModal(&shown);
        dialog.btnOutPath->click();
        QCOMPARE(shown, QStringLiteral("输出目录不能定位在光驱设备。"));
        QCOMPARE(dialog.edtOutPath->text(), QStringLiteral("/home/me/"));

        // A line break would split the folder's line in the settings file.
        for (const QString& folder : { QStringLiteral("/srv/two\nlines"), QStringLiteral("/srv/two\rlines") }) {
            // The lambda copies the name, since the hook stays installed after this pass of the
            // loop is over.
            TfrmConvertOptions::ChooseFolder = [folder](QWidget*, const QString&, const QString&) { return folder; };
            // Both passes expect the same message, so a text left from the first would hide that
            // the second showed none.
            shown.clear();
            CloseNextModal(&shown);
            dialog.btnOutPath->click();
            QCOMPARE(shown, QStringLiteral("The output folder's name must not hold a line break."));
            // A refused choice leaves the folder that was there before.
            QCOMPARE(dialog.edtOutPath->text(), QStringLiteral("/home/me/"));
        }

        TfrmConvertOptions::ChooseFolder = [](QWidget*, const QString&, const QString&) { return QStringLiteral("/srv/out"); };
        dialog.btnOutPath->click();
        // An accepted folder gets a closing slash: /srv/out is shown as /srv/out/.
        QCOMPARE(dialog.edtOutPath->text(), QStringLiteral("/srv/out/"));
    }
    {
        TfrmConvertOptions dialog;
        // This time the source lies on the optical drive, so converting into its own folder would
        // write there. That is found when the dialog is confirmed and not at the click on the
        // radio button.
        dialog.SetProbe(TSourceInfo { "/media/cdrom/video/clip.vob", "", 0, 0 });
        dialog.rbtConvertToSamePath->click();
        // The dialog has to be on show, or the visibility checks below could not tell a refused OK
        // from one that closed it.
        dialog.show();
        QString shown;
        CloseNextModal(&shown);
        dialog.done(QDialog::Accepted);
        QCOMPARE(shown, QStringLiteral("Input folder is located in CD-ROM, please select output folder."));
        QVERIFY(dialog.isVisible());
        dialog.done(QDialog::Rejected); // only OK is checked
        QVERIFY(!dialog.isVisible());
    }
    TfrmConvertOptions::ChooseFolder = savedChoose;
    TfrmConvertOptions::IsOptical = savedOptical;
}

namespace {

// The first preset has quality keys beside its bit rates, the second has bit rates alone, and both
// have the same rates. What differs between them in the window is thus due to the quality keys.
const QByteArray QualityPresets = "[Options]\nFormatNum=2\nOutputFormat=0\n"
                                  "[VideoFormat0]\nTitle=Quality\nVideoFormat=h264\nAudioFormat=mp3\nFileType=.mp4\n"
                                  "FrameSize=640 x 480\nVideoBitrate=768\nFramerate=25\nAudioBitrate=128\n"
                                  "SampleBitrate=44100\nChannels=1\nVideoQuality=23\nAudioQuality=2\n"
                                  "[VideoFormat1]\nTitle=Rate\nVideoFormat=h264\nAudioFormat=aac\nFileType=.mp4\n"
                                  "FrameSize=640 x 480\nVideoBitrate=768\nFramerate=25\nAudioBitrate=128\n"
                                  "SampleBitrate=44100\nChannels=1\n";

// Picks a preset as a person would: the index first, then the activated signal, which Qt does not
// send for a change made by code.
void SelectPreset(TfrmConvertOptions& dialog, int index)
{
    dialog.cbxVideoFormat->setCurrentIndex(index);
    emit dialog.cbxVideoFormat->activated(index);
}

// The shipped presets as a user's settings file.
void UseShippedSettings(const QTemporaryDir& folder)
{
    // The shipped file is only read; the tests change the copy in their temporary folder.
    QFile shipped(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"));
    shipped.open(QIODevice::ReadOnly);
    UseSettings(folder, shipped.readAll());
}

} // namespace

void ConvertOptionsTest::aQualityBoxTakesTheBitRatesPlace()
{
    QTemporaryDir folder;
    UseSettings(folder, QualityPresets);
    TfrmConvertOptions dialog;
    // The dialog is never shown here, so isVisible would be false for every widget. isVisibleTo
    // asks whether the widget would appear if the dialog did.
    QVERIFY(dialog.spnVideoQuality->isVisibleTo(&dialog));
    QVERIFY(!dialog.cbxVideoBitrate->isVisibleTo(&dialog));
    QCOMPARE(dialog.spnVideoQuality->value(), 23);
    // 51 is the highest CRF of 8-bit H.264; the box takes its range from the preset's codec.
    QCOMPARE(dialog.spnVideoQuality->maximum(), 51);
    QCOMPARE(dialog.spnAudioQuality->value(), 2);
    QCOMPARE(dialog.lblVideoBitrateUnit->text(), QStringLiteral("CRF"));
    dialog.spnVideoQuality->setValue(30);
    // The quality travels as a line of its own in the extra options, and the bit rate is given as
    // -1, although the preset also names 768.
    QVERIFY(dialog.GetOutputOptions().ExtOptions.find("crf=30\n") != std::string::npos);
    QCOMPARE(dialog.GetOutputOptions().VideoBitrate, -1);
    dialog.SaveSettings();
    QVERIFY(SettingsText(folder).contains(QStringLiteral("VideoQuality=30")));

    SelectPreset(dialog, 1);
    QVERIFY(!dialog.spnVideoQuality->isVisibleTo(&dialog));
    QVERIFY(dialog.cbxVideoBitrate->isVisibleTo(&dialog));
    QCOMPARE(dialog.lblAudioBitrateUnit->text(), QStringLiteral("kbps"));
    // Without a quality key the rate counts again: 768 kbps become 768000.
    QCOMPARE(dialog.GetOutputOptions().VideoBitrate, 768000);
}

void ConvertOptionsTest::anUnusablePresetIsNamedAndCannotBeConfirmed()
{
    QTemporaryDir folder;
    // FormatNum is raised along with the added section, so that the third preset is counted. Its
    // video code is one the program does not know.
    UseSettings(folder, QByteArray(QualityPresets).replace("FormatNum=2", "FormatNum=3")
            + "[VideoFormat2]\nTitle=Future\nVideoFormat=vvc\nAudioFormat=aac\n");
    TfrmConvertOptions dialog;
    QVERIFY(dialog.btnOK->isEnabled());
    // An unusable preset can still be selected. The window then names the preset, the code and the
    // key, and locks OK until another one is chosen.
    SelectPreset(dialog, 2);
    QCOMPARE(dialog.lblPresetProblem->text(),
        QStringLiteral("Preset \"Future\": unknown video code \"vvc\" in key \"VideoFormat\""));
    QVERIFY(!dialog.lblPresetProblem->isHidden());
    QVERIFY(!dialog.btnOK->isEnabled());
    SelectPreset(dialog, 0);
    QVERIFY(dialog.btnOK->isEnabled());
    QVERIFY(dialog.lblPresetProblem->isHidden());
}

// Saved in the window, found by the command line under its title: both read
// the same settings file and the same preset logic.
void ConvertOptionsTest::aPresetSavedHereConvertsFromTheCommandLineByItsTitle()
{
    QTemporaryDir folder;
    UseShippedSettings(folder);
    TfrmConvertOptions dialog;
    // The output name expected below relies on this shipped preset writing .mp4.
    SelectPreset(dialog, 10);
    // The size changed here is the one measured in the converted file, which shows that the edited
    // lists were saved and not the preset as shipped.
    dialog.cbxFrameSize->setCurrentText(QStringLiteral("320 x 180"));
    TfrmConvertOptions::AskText = [](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("Small AVC, mine");
    };
    // The new preset goes to the end of the list and is selected at once. SaveSettings is not
    // called in this test, so the action itself has to write the file the command line reads next.
    dialog.actSavePreset->trigger();
    const int index = dialog.cbxVideoFormat->count() - 1;
    QCOMPARE(dialog.cbxVideoFormat->currentIndex(), index);
    QCOMPARE(dialog.cbxVideoFormat->currentText(), QStringLiteral("Small AVC, mine"));
    QVERIFY(dialog.actDeletePreset->isEnabled());

    const QString out = folder.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    QProcess cli;
    cli.start(QStringLiteral(VIDMORPH_CLI_PATH),
        { QStringLiteral("--settings"), folder.filePath(QStringLiteral("Vidmorph.ini")), QStringLiteral("--preset"),
            QStringLiteral("Small AVC, mine"), QStringLiteral("--out"), out, QStringLiteral("--log-level"),
            QStringLiteral("error"), QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4") });
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitCode(), 0);
    const QString output = QDir(out).filePath(QStringLiteral("h264_aac_(new).mp4"));
    QVERIFY(QFile::exists(output));
    QProcess mediainfo;
    // The mediainfo program has to be installed and on the path. It measures the picture
    // independently of the libraries that wrote it.
    mediainfo.start(QStringLiteral("mediainfo"), { QStringLiteral("--Inform=Video;%Width%x%Height%"), output });
    QVERIFY(mediainfo.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(mediainfo.readAllStandardOutput()).trimmed(), QStringLiteral("320x180"));
}

void ConvertOptionsTest::onlyUserPresetsCanBeRenamedOrDeleted()
{
    QTemporaryDir folder;
    UseShippedSettings(folder);
    TfrmConvertOptions dialog;
    SelectPreset(dialog, 3);
    QVERIFY(!dialog.actRenamePreset->isEnabled());
    QVERIFY(!dialog.actDeletePreset->isEnabled());
    // The count of shipped presets is also the index that the first added preset gets, which is
    // how it is found after the renaming.
    const int shipped = dialog.cbxVideoFormat->count();

    TfrmConvertOptions::AskText = [](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("Mine");
    };
    // Answers every request for confirmation with yes, so no modal question stops the test.
    TfrmConvertOptions::Confirm = [](QWidget*, const QString&) { return true; };
    dialog.actSavePreset->trigger();
    TfrmConvertOptions::AskText = [](QWidget*, const QString&, const QString&, const QString&) {
        return QStringLiteral("Mine, renamed");
    };
    dialog.actRenamePreset->trigger();
    QCOMPARE(dialog.cbxVideoFormat->itemText(shipped), QStringLiteral("Mine, renamed"));

    // Exported, then taken in again once it is gone.
    const QString file = folder.filePath(QStringLiteral("mine.ini"));
    // One hook serves both the export and the import, so the same file is written and then read
    // back.
    TfrmConvertOptions::ChooseFile = [file](QWidget*, const QString&, bool) { return file; };
    dialog.actExportPreset->trigger();
    dialog.actDeletePreset->trigger();
    QCOMPARE(dialog.cbxVideoFormat->count(), shipped);
    dialog.actImportPresets->trigger();
    QCOMPARE(dialog.cbxVideoFormat->count(), shipped + 1);
    QCOMPARE(dialog.cbxVideoFormat->currentText(), QStringLiteral("Mine, renamed"));
    // The title is in the list by now, so a second import must be refused: the reason appears in
    // the label and the count stays.
    dialog.actImportPresets->trigger();
    QVERIFY(dialog.lblPresetProblem->text().contains(QStringLiteral("already a preset named")));
    QCOMPARE(dialog.cbxVideoFormat->count(), shipped + 1);
}

} // namespace vidmorph::test
