/*
 * Checks that the options dialog and its docked conversion page load from the settings file and
 * write back to it at the right moments. Each test writes a settings file into a temporary folder
 * with UseSettings, which has to happen before the dialog is built, then edits controls, presses a
 * button and reads the file again with SettingsText.
 */
#include "tests/app/WindowTests.h"

#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace vidmorph::test {

namespace {

// Keys must be spelled as the dialog uses them, ShunDownWhenDone included, or the value is not
// found. Options left out here, such as DelFileWhenCanceled, load as switched off.
const QByteArray Settings = "[Options]\nFormatNum=1\nOutputFormat=0\nShunDownWhenDone=1\n"
                            "[VideoFormat0]\nTitle=DivX Video Format (*.avi)\nVideoFormat=divx\nFileType=.avi\n"
                            "FrameSize=640 x 480\nVideoBitrate=1200\nFramerate=25\nAudioBitrate=128\n"
                            "SampleBitrate=44100\nChannels=1\n";

// An options dialog with its docked conversion options, as the window builds it.
struct OptionsHarness {
    OptionsHarness()
    {
        // There is no delete for this page: docking places it under the dialog's first tab, and Qt
        // destroys child widgets with their parent.
        Convert = new TfrmConvertOptions;
        Dialog.DockConvertOptions(Convert);
        Dialog.show();
    }
    TfrmOptions Dialog;
    TfrmConvertOptions* Convert;
};

} // namespace

void OptionsDialogTest::layoutAndLoadedOptions()
{
    QTemporaryDir folder;
    UseSettings(folder, Settings);
    OptionsHarness h;
    QCOMPARE(h.Dialog.size(), QSize(478, 390));
    QCOMPARE(h.Dialog.windowTitle(), QStringLiteral("选项"));
    QCOMPARE(h.Dialog.PageControl1->currentIndex(), 0);
    QCOMPARE(h.Dialog.PageControl1->tabText(0), QStringLiteral("转换参数"));
    QCOMPARE(h.Dialog.PageControl1->tabText(1), QStringLiteral("高级"));
    QVERIFY(h.Dialog.chkShutdown->isChecked());
    QVERIFY(!h.Dialog.ckbDelWhenCanceled->isChecked());
    // A docked page has no buttons of its own; those of the dialog act for both pages.
    QVERIFY(h.Convert->btnOK == nullptr && h.Convert->btnCancel == nullptr && h.Convert->btnHelp == nullptr);
    QVERIFY(h.Convert->isVisible());
    QVERIFY(h.Dialog.TabSheet1->isAncestorOf(h.Convert));
    // The docked page fits its tab without being cut.
    QVERIFY2(h.Convert->sizeHint().height() <= h.Dialog.TabSheet1->height(),
        qPrintable(QStringLiteral("%1 > %2").arg(h.Convert->sizeHint().height()).arg(h.Dialog.TabSheet1->height())));
}

void OptionsDialogTest::applyThenCancelKeepsWhatApplyWrote()
{
    QTemporaryDir folder;
    UseSettings(folder, Settings);
    OptionsHarness h;
    h.Dialog.chkOpenFolder->setChecked(true);
    h.Convert->cbxVideoBitrate->setCurrentText(QStringLiteral("2000"));
    h.Dialog.btnApply->click();
    QVERIFY(h.Dialog.isVisible());
    // Changed after Apply, so Cancel must drop it: the file keeps the 0 that Apply wrote.
    h.Dialog.chkDeleteSource->setChecked(true);
    h.Dialog.btnCancel->click();
    const QString saved = SettingsText(folder);
    QVERIFY(saved.contains(QStringLiteral("OpenFolderWhenDone=1")));
    QVERIFY(saved.contains(QStringLiteral("DeleteSourceWhenDone=0")));
    QVERIFY(saved.contains(QStringLiteral("VideoBitrate=2000")));
    QVERIFY(saved.contains(QStringLiteral("Title=DivX Video Format (*.avi)")));
}

void OptionsDialogTest::cancelLeavesTheFileUnchanged()
{
    QTemporaryDir folder;
    UseSettings(folder, Settings);
    OptionsHarness h;
    h.Dialog.chkOpenFolder->setChecked(true);
    h.Convert->cbxVideoBitrate->setCurrentText(QStringLiteral("2000"));
    h.Dialog.btnCancel->click();
    // The whole text is compared, so even adding a missing key with its default value would fail.
    QCOMPARE(SettingsText(folder), QString::fromUtf8(Settings));
}

void OptionsDialogTest::okWritesBothPages()
{
    QTemporaryDir folder;
    UseSettings(folder, Settings);
    OptionsHarness h;
    h.Dialog.ckbDelWhenCanceled->setChecked(true);
    h.Convert->cbxFrameSize->setCurrentText(QStringLiteral("320 x 240"));
    h.Convert->chkOverwrite->setChecked(true);
    h.Dialog.btnOK->click();
    QCOMPARE(h.Dialog.result(), int(QDialog::Accepted));
    const QString saved = SettingsText(folder);
    // The expected lines mix three origins: values edited above, such as FrameSize; values loaded
    // and kept, such as Channels=1; and defaults absent from the initial file, such as
    // ConvertToSamePath=1.
    for (const char* line : { "DelFileWhenCanceled=1", "ShunDownWhenDone=1", "FrameSize=320 x 240",
             "OverwriteExistFile=1", "ConvertToSamePath=1", "RecentOutputFolder=Same as source file",
             "OutputFormat=0", "Channels=1" })
        QVERIFY2(saved.contains(QString::fromUtf8(line)), line);
}

} // namespace vidmorph::test
