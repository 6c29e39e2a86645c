// The window on the real component: a generated file is added through the
// open and options dialogs, the batch runs, and the row reaches 100%; in a
// child process of its own, a task that crashes or hangs fails alone.
#include "app/AppPaths.h"
#include "app/ComponentConverter.h"
#include "app/JobListModel.h"
#include "app/ProcessConverter.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "binding/AVFormatHlpr.h"
#include "tests/app/FakeSystemActions.h"
#include "tests/support/TestMedia.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>

namespace vidmorph::test {

// Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once for each row. As the class with Q_OBJECT is defined in a .cpp file, the .moc include at the
// end is needed to link it.
class ConvertThroughWindowTest : public QObject {
    Q_OBJECT
private slots:
    void rowReachesOneHundredPercent_data();
    void rowReachesOneHundredPercent();
    void aCrashOrHangFailsOnlyItsRow_data();
    void aCrashOrHangFailsOnlyItsRow();
    void thePreviewSwitchReachesTasksAlreadyAdded();
    void aNameThatIsNotUtf8IsProbedAsItself();
};

// Gives the window one of two real converters. The two times, in seconds, matter only for child
// processes; the converter in this process takes neither.
std::unique_ptr<TConverter> MakeConverter(bool inChildren, int taskTimeoutS = 0, int stopGraceS = 10)
{
    if (inChildren)
        return std::make_unique<TProcessConverter>(VIDMORPH_CLI_PATH, taskTimeoutS, stopGraceS);
    return std::make_unique<TComponentConverter>();
}

void ConvertThroughWindowTest::rowReachesOneHundredPercent_data()
{
    QTest::addColumn<bool>("inChildren");
    QTest::newRow("in this process") << false;
    QTest::newRow("in a child process") << true;
}

void ConvertThroughWindowTest::rowReachesOneHundredPercent()
{
    QFETCH(bool, inChildren);
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4"), source));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"), folder.filePath(QStringLiteral("Vidmorph.ini"))));
    // Points the program at the temporary copy of the settings, so a run neither depends on the
    // user's own file nor changes it.
    SetAppPaths(folder.path(), folder.filePath(QStringLiteral("Vidmorph.ini")));

    TfrmMain window(MakeConverter(inChildren));
    QStringList messages;
    // The hooks stand in for the dialogs, which would otherwise wait for a person.
    window.ChooseInputFiles = [&](QWidget*) { return QStringList { source }; };
    window.SystemActions = std::make_unique<FakeSystemActions>();
    window.RunConvertOptions = [](TfrmConvertOptions&) { return true; }; // the first shipped preset, MPEG-4 in MP4
    window.ShowMessage = [&](QMessageBox::Icon, const QString& text) { messages << text; };
    window.show();

    window.actAdd->trigger();
    QVERIFY2(window.Files->rowCount() == 1, qPrintable(window.LogText()));
    // The row shows the bare name, while the file itself is written beside the source, where it is
    // opened further down.
    QCOMPARE(window.Files->Row(0).OutputFile, QStringLiteral("clip_(new).mp4"));
    QVERIFY(!window.Files->Row(0).TotalTime.isEmpty());

    window.actStart->trigger();
    // The batch is over when clearing is allowed again and stopping is not. The macro keeps the
    // event loop running while it waits, which lets the converter's reports reach the window.
    QTRY_VERIFY_WITH_TIMEOUT(window.CommandFlags().Clear && !window.CommandFlags().Stop, 120000);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n') + '\n' + window.LogText()));
    QCOMPARE(window.Files->Row(0).Progress, QStringLiteral("100%"));
    QVERIFY(!window.Files->Row(0).OutputSize.isEmpty());
    QVERIFY(window.LogText().contains(QStringLiteral("#0.")));

    // The output is a real MP4 with its video re-encoded as MPEG-4.
    AVFormatContext* output = nullptr;
    const QByteArray outputName = folder.filePath(QStringLiteral("clip_(new).mp4")).toUtf8();
    QCOMPARE(lib::avformat_open_input(&output, outputName.constData(), nullptr, nullptr), 0);
    // An MP4 is opened from its header; this call completes the stream parameters and the duration
    // that are checked next.
    QCOMPARE(lib::avformat_find_stream_info(output, nullptr) >= 0, true);
    // Any stream may be the video, so all are looked at. The result is checked after the context
    // is closed, so a wrong codec does not leave the file open.
    bool mpeg4 = false;
    for (unsigned i = 0; i < output->nb_streams; ++i)
        mpeg4 |= output->streams[i]->codecpar->codec_id == AV_CODEC_ID_MPEG4;
    QVERIFY(output->duration > 0);
    lib::avformat_close_input(&output);
    QVERIFY(mpeg4);

    window.ReallyExit = true;
    window.close();
}

void ConvertThroughWindowTest::aCrashOrHangFailsOnlyItsRow_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("taskTimeoutS");
    QTest::addColumn<bool>("pressStop");
    QTest::addColumn<QString>("message");
    // Signal 6 is SIGABRT, what abort raises; the last row's 9 is SIGKILL, which a process cannot
    // catch. The rows with a limit of 0 expect no end by the time limit.
    QTest::newRow("abort") << QByteArray("abort") << 0 << false
                           << QStringLiteral("the conversion process ended unexpectedly (signal 6)");
    // The limit is far above a busy machine's pause between two reports of
    // a task that goes on.
    QTest::newRow("hang, no progress for the time limit") << QByteArray("hang") << 20 << false
        << QStringLiteral("no progress for 20 s: the conversion process was stopped");
    // The stop cannot reach a child that hangs: it is killed after the grace.
    QTest::newRow("hang, stopped") << QByteArray("hang") << 0 << true
                                   << QStringLiteral("the conversion process ended unexpectedly (signal 9)");
}

// Three rows, the middle one's child aborting or hanging: its row fails with
// the reason and leaves no output; the rows beside it convert.
void ConvertThroughWindowTest::aCrashOrHangFailsOnlyItsRow()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, taskTimeoutS);
    QFETCH(bool, pressStop);
    QFETCH(QString, message);
    QTemporaryDir folder;
    // A stop is meant for the whole batch, so neighbours could not be expected to reach 100%. That
    // case therefore runs with the faulty file alone.
    const QStringList names = pressStop ? QStringList {QStringLiteral("middle.mp4")}
                                        : QStringList {QStringLiteral("first.mp4"), QStringLiteral("middle.mp4"),
                                              QStringLiteral("last.mp4")};
    for (const QString& name : names)
        QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4"), folder.filePath(name)));
    QVERIFY(QFile::copy(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"), folder.filePath(QStringLiteral("Vidmorph.ini"))));
    SetAppPaths(folder.path(), folder.filePath(QStringLiteral("Vidmorph.ini")));
    // The child inherits this variable, so it has to be set before the batch starts. With the
    // fault "abort" it reads "abort:middle.mp4", which leaves the other files alone.
    qputenv("VIDMORPH_TEST_TASK_FAULT", fault + ":middle.mp4");

    // A grace of one second instead of the default ten keeps the case with the stop short.
    TfrmMain window(MakeConverter(true, taskTimeoutS, 1));
    QStringList messages;
    QString next;
    // Reads next at the time of the call, so each trigger in the loop below adds another file and
    // the rows follow the order of names.
    window.ChooseInputFiles = [&](QWidget*) { return QStringList { next }; };
    window.SystemActions = std::make_unique<FakeSystemActions>();
    window.RunConvertOptions = [](TfrmConvertOptions&) { return true; };
    window.ShowMessage = [&](QMessageBox::Icon, const QString& text) { messages << text; };
    window.show();
    for (const QString& name : names) {
        next = folder.filePath(name);
        window.actAdd->trigger();
    }
    QCOMPARE(window.Files->rowCount(), int(names.size()));

    window.actStart->trigger();
    if (pressStop) {
        // Waits until the child reports that it hangs. A stop pressed earlier could end the task
        // in the normal way, without the kill this row is about.
        QTRY_VERIFY_WITH_TIMEOUT(window.LogText().contains(QStringLiteral("test fault: hang")), 60000);
        window.actStop->trigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.CommandFlags().Clear && !window.CommandFlags().Stop, 120000);
    // Cleared before the checks below, which leave the function on a failure and would otherwise
    // pass the fault on to later tests.
    qunsetenv("VIDMORPH_TEST_TASK_FAULT");
    // Exactly one message is expected, so the rows beside the faulty one must not have complained
    // either.
    QVERIFY2(messages == QStringList {message}, qPrintable(messages.join(QLatin1Char('\n')) + window.LogText()));
    for (int row = 0; row < names.size(); ++row) {
        const bool crashed = names[row] == QStringLiteral("middle.mp4");
        QCOMPARE(window.Files->Row(row).Progress == QStringLiteral("100%"), !crashed);
        const QString output = folder.filePath(QFileInfo(names[row]).completeBaseName() + QStringLiteral("_(new).mp4"));
        // QFileInfo gives size 0 for a file that does not exist, so one comparison covers both a
        // missing and an empty output.
        QCOMPARE(QFileInfo(output).size() > 0, !crashed);
    }
    // Hidden entries are asked for by name, because entryList leaves them out otherwise and a
    // leftover .part file could go unseen.
    QVERIFY2(QDir(folder.path()).entryList({QStringLiteral("*.part")}, QDir::AllEntries | QDir::Hidden).isEmpty(),
        qPrintable(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden).join(' ')));

    window.ReallyExit = true;
    window.close();
}

// Switched after the tasks were added, the preview applies to them too.
void ConvertThroughWindowTest::thePreviewSwitchReachesTasksAlreadyAdded()
{
    TComponentConverter converter;
    QVERIFY(converter.LoadLibraries("", true));
    QTemporaryDir folder;
    TInputOptions input;
    TOutputOptions output;
    for (int i = 0; i < 2; ++i) {
        // Tasks are numbered from 0 in the order they are added, and the number is what SetOutput
        // and PreviewOnFor take.
        const int index = converter.AddInput(VIDMORPH_TEST_MEDIA_DIR "/h264_aac.mp4", input);
        QCOMPARE(index, i);
        QVERIFY(converter.SetOutput(index, folder.filePath(QStringLiteral("out%1.mp4").arg(i)).toStdString(), output));
    }
    QVERIFY(!converter.PreviewOnFor(0) && !converter.PreviewOnFor(1));
    // Both tasks already have their outputs here, so a switch that was only copied into new tasks
    // would fail the next check.
    converter.SetPreviewOn(true);
    QVERIFY(converter.PreviewOnFor(0) && converter.PreviewOnFor(1));
    converter.SetPreviewOn(false);
    QVERIFY(!converter.PreviewOnFor(1));
}

// The probe process gets the name's bytes, beside a neighbour whose name is
// what a lossy writer would have made of it.
void ConvertThroughWindowTest::aNameThatIsNotUtf8IsProbedAsItself()
{
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    // QTemporaryDir cannot name these files to remove them.
    const struct TRemoved {
        // Declared after folder, so it is destroyed before it, and its destructor also runs when a
        // failed check returns early.
        fs::path Folder;
        ~TRemoved() { fs::remove_all(Folder); }
    } names {fs::path(folder.path().toStdString()) / "names"};
    fs::create_directory(names.Folder);
    // The byte 0xff never occurs in UTF-8, so a trip through QString would lose it.
    const fs::path own = names.Folder / "clip\xff.avi";
    fs::copy_file(MediaPath(kAviMpeg4Mp3), own); // 3 s
    // The three bytes are U+FFFD, which decoders put in place of a bad byte. A converted name
    // would thus open this neighbour and not simply fail, and its length and missing picture give
    // it away.
    fs::copy_file(MediaPath(kWavMono), own.parent_path() / "clip\xef\xbf\xbd.avi"); // 2 s, no pictures
    TProcessConverter converter(VIDMORPH_CLI_PATH);
    TProbeSummary summary;
    QVERIFY2(converter.ProbeFile(own.string(), summary), converter.ProbeError().c_str());
    QCOMPARE(summary.Source.FileName, own.string());
    // Allows 0.1 s either way around 3 s; the neighbour's 2 s would be off by ten times that.
    QVERIFY2(std::abs(summary.DurationUs - 3000000) < 100000, std::to_string(summary.DurationUs).c_str());
    QCOMPARE(summary.Source.Width, 320);
}

} // namespace vidmorph::test

int main(int argc, char** argv)
{
    // Qt picks its platform when the application object is built, so this comes first. The
    // offscreen platform lets the windows run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vidmorph::test::ConvertThroughWindowTest test;
    // qExec returns the number of failed tests, so the process ends with 0 only when all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "ConvertThroughWindowTest.moc"
