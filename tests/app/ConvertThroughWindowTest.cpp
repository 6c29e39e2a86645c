// The window on the real component: a generated file is added through the
// open and options dialogs, the batch runs, and the row reaches 100%.
#include "app/AppPaths.h"
#include "app/ComponentConverter.h"
#include "app/JobListModel.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "binding/AVFormatHlpr.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace vidmorph::test {

class ConvertThroughWindowTest : public QObject {
    Q_OBJECT
private slots:
    void rowReachesOneHundredPercent();
};

void ConvertThroughWindowTest::rowReachesOneHundredPercent()
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4"), source));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"), folder.filePath(QStringLiteral("Vidmorph.ini"))));
    SetAppPaths(folder.path(), folder.filePath(QStringLiteral("Vidmorph.ini")));

    TfrmMain window(std::make_unique<TComponentConverter>());
    QStringList messages;
    window.ChooseInputFile = [&](QWidget*) { return source; };
    window.RunConvertOptions = [](TfrmConvertOptions&) { return true; }; // the first shipped preset, MPEG-4 in MP4
    window.ShowMessage = [&](QMessageBox::Icon, const QString& text) { messages << text; };
    window.show();

    window.actAdd->trigger();
    QVERIFY2(window.Files->rowCount() == 1, qPrintable(window.LogText()));
    QCOMPARE(window.Files->Row(0).OutputFile, QStringLiteral("clip_(new).mp4"));
    QVERIFY(!window.Files->Row(0).TotalTime.isEmpty());

    window.actStart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window.CommandFlags().Clear && !window.CommandFlags().Stop, 120000);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n') + '\n' + window.LogText()));
    QCOMPARE(window.Files->Row(0).Progress, QStringLiteral("100%"));
    QVERIFY(!window.Files->Row(0).OutputSize.isEmpty());
    QVERIFY(window.LogText().contains(QStringLiteral("#0.")));

    // The output is a real MP4 with its video re-encoded as MPEG-4.
    AVFormatContext* output = nullptr;
    const QByteArray outputName = folder.filePath(QStringLiteral("clip_(new).mp4")).toUtf8();
    QCOMPARE(lib::avformat_open_input(&output, outputName.constData(), nullptr, nullptr), 0);
    QCOMPARE(lib::avformat_find_stream_info(output, nullptr) >= 0, true);
    bool mpeg4 = false;
    for (unsigned i = 0; i < output->nb_streams; ++i)
        mpeg4 |= output->streams[i]->codecpar->codec_id == AV_CODEC_ID_MPEG4;
    QVERIFY(output->duration > 0);
    lib::avformat_close_input(&output);
    QVERIFY(mpeg4);

    window.ReallyExit = true;
    window.close();
}

} // namespace vidmorph::test

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vidmorph::test::ConvertThroughWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ConvertThroughWindowTest.moc"
