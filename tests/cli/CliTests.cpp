// vidmorph-cli: its command line, output names and JSON text, and a real
// batch of generated files whose event stream must parse line by line.
#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "component/Json.h"
#include "cli/PresetChoice.h"
#include "probe/AVProbe.h"
#include "binding/LibAV.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <variant>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;
using namespace vidmorph::cli;

// Each row holds an argument list and the exact error it must give. Two rows are parsed again
// below by their index to check the values stored, so a row inserted ahead of them would shift
// what those checks read.
TEST(CliOptions, CommandLines)
{
    const struct {
        std::vector<std::string> Args;
        const char* Error; // empty: accepted
    } cases[] = {
        {{"a.mp4"}, ""},
        {{"--jobs", "2", "--json", "--opt", "vcodec=copy", "--opt=acodec=copy", "a.mp4", "b.avi"}, ""},
        {{"--size", "640x360", "--vbitrate", "1000", "--channels", "2", "--log-level", "debug", "a"}, ""},
        {{"--list-presets"}, ""},
        {{}, "no input files"},
        {{"--json"}, "no input files"},
        {{"--frobnicate", "a"}, "unknown option --frobnicate"},
        {{"a", "--jobs"}, "option --jobs needs a value"},
        {{"--jobs", "x", "a"}, "invalid value for --jobs: x"},
        {{"--size", "640", "a"}, "invalid value for --size: 640"},
        {{"--channels", "6", "a"}, "invalid value for --channels: 6"},
        {{"--log-level", "loud", "a"}, "invalid value for --log-level: loud"},
        {{"--opt", "novalue", "a"}, "invalid value for --opt: novalue"},
        {{"--task-timeout", "-1", "a"}, "invalid value for --task-timeout: -1"},
        {{"--task-output", "o.mp4", "a", "b"}, "--task-output converts exactly one file"},
        {{"--jobs", "auto", "--threads=auto", "a"}, ""},
        {{"--threads", "many", "a"}, "invalid value for --threads: many"},
        {{"--crf", "18.5", "a"}, ""},
        {{"--crf", "high", "a"}, "invalid value for --crf: high"},
        {{"--crf", "-1", "a"}, "invalid value for --crf: -1"},
        // A task child started ahead has no file until its task comes.
        {{"--task-wait", "copy"}, ""},
        {{"--task-wait", "most"}, "invalid value for --task-wait: most"},
    };
    for (const auto& c : cases) {
        const TParseResult result = ParseCommandLine(c.Args);
        EXPECT_EQ(result.Error, c.Error) << ::testing::PrintToString(c.Args);
        // Options and error exclude each other: a result has options exactly when its error is
        // empty.
        EXPECT_EQ(result.Options.has_value(), std::string(c.Error).empty());
    }
    // This row mixes both spellings of an option, "--opt vcodec=copy" and "--opt=acodec=copy",
    // which must come out alike.
    const TCliOptions options = *ParseCommandLine(cases[1].Args).Options;
    EXPECT_EQ(options.Jobs, 2);
    EXPECT_TRUE(options.Json);
    EXPECT_EQ(options.Files, (std::vector<std::string> {"a.mp4", "b.avi"}));
    // A task's child gets every option in order, and no other file.
    EXPECT_EQ(options.OptionArgs,
        (std::vector<std::string> {"--jobs=2", "--json", "--opt=vcodec=copy", "--opt=acodec=copy"}));
    // Each --opt adds one line to ExtOptions, in the order given on the command line.
    EXPECT_EQ(OutputOptionsOf(TPresetRun {}, TSourceInfo {"/v/a.mp4", "", 0, 0}, options).ExtOptions,
        "vcodec=copy\nacodec=copy");
    const TCliOptions sized = *ParseCommandLine(cases[2].Args).Options;
    EXPECT_EQ(sized.Size, "640x360");
    EXPECT_EQ(sized.VideoKbps, 1000);
    EXPECT_EQ(sized.LogLevel, llDebug);
    // Unless the user gives a number, the batch plan chooses both.
    EXPECT_FALSE(sized.Jobs);
    EXPECT_FALSE(sized.Threads);
    // The last --jobs wins, so "auto" after "3" takes the number away again. An explicit --threads
    // 0 is kept as a value and is not the same as leaving the option unset.
    const TCliOptions automatic = *ParseCommandLine({"--jobs", "3", "--threads", "0", "--jobs", "auto", "a"}).Options;
    EXPECT_FALSE(automatic.Jobs);
    EXPECT_EQ(automatic.Threads, 0);
}

// A settings file of three presets: an editable one whose stored texts are
// partly not items of their lists, one with fixed lists, and a title that
// reads like a number.
class CliPresets : public ::testing::Test {
protected:
    // Writes the settings anew for each test, so a test may change them freely. The process id in
    // the name keeps test processes that run side by side off each other's file. OutputFormat=1
    // makes "Fixed VCD" the last choice.
    void SetUp() override
    {
        path = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("presets_" + std::to_string(::getpid()) + ".ini");
        std::ofstream(path) << "[Options]\nFormatNum=3\nOutputFormat=1\n"
                               "[VideoFormat0]\nTitle=Editable, MP4\nVideoFormat=h264\nAudioFormat=aac\n"
                               "FileType=.mp4\nFrameSize=640 x 360\nVideoBitrate=999\nFramerate=Same as source file\n"
                               "AudioBitrate=128\nSampleBitrate=44100\nChannels=1\n"
                               "[VideoFormat1]\nTitle=Fixed VCD\nVideoFormat=mpg1\nAudioFormat=mp2\nEdit=0\n"
                               "FileType=.vcd\nFrameSize=352 x 288\nVideoBitrate=1150\nFramerate=25\n"
                               "AudioBitrate=224\nSampleBitrate=44100\nChannels=5\n"
                               "[VideoFormat2]\nTitle=0\nFileType=.avi\n";
    }
    void TearDown() override { fs::remove(path); }

    // Parses the arguments, then resolves the preset against the settings as they are on disk at
    // that moment, so a test can edit the file between calls. The file name is appended because a
    // command line without one gives no options to dereference; for the same reason args must be
    // valid.
    TPresetResult Resolve(std::vector<std::string> args)
    {
        args.push_back("a.mp4");
        return ResolvePreset(TIniFile(path.string()), *ParseCommandLine(args).Options);
    }
    fs::path path;
};

// An index goes before a title: "0" gives preset 0 although preset 2 is titled "0". Without
// --preset the OutputFormat key decides, here 1.
TEST_F(CliPresets, NamedByIndexOrTitleDefaultingToTheLastChoice)
{
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 1}, {{"--preset", "0"}, 0}, {{"--preset", "2"}, 2}, {{"--preset", "Editable, MP4"}, 0},
        {{"--preset", "Fixed VCD"}, 1},
    };
    for (const auto& [args, index] : cases) {
        const TPresetResult result = Resolve(args);
        ASSERT_TRUE(result.Run) << ::testing::PrintToString(args) << result.Error;
        EXPECT_EQ(result.Run->Index, index) << ::testing::PrintToString(args);
    }
    // One past the last index, a negative index, a title in other case and the beginning of a
    // title: titles have to match exactly and whole.
    for (const char* unknown : {"3", "-1", "fixed vcd", "Editable"}) {
        const TPresetResult result = Resolve({"--preset", unknown});
        EXPECT_FALSE(result.Run) << unknown;
        EXPECT_NE(result.Error.find(std::string("no preset \"") + unknown + "\""), std::string::npos) << result.Error;
    }
}

TEST_F(CliPresets, ChoicesAreWhatTheListsWouldShowWithTheOptionsOverThem)
{
    // The stored texts alone, with no option over them. A text that its list does not offer comes
    // out empty instead of being passed on.
    const TConvertChoices stored = Resolve({"--preset", "0"}).Run->Choices;
    EXPECT_EQ(stored.FrameSize, "640 x 360");
    EXPECT_EQ(stored.VideoBitrate, ""); // 999 is not an item
    EXPECT_EQ(stored.Framerate, "Same as source file");
    EXPECT_EQ(stored.AudioBitrate, "128");
    EXPECT_EQ(stored.SampleBitrate, "44100");
    // The Channels key is a position in the list, not a number of channels: the stored 1 stays
    // index 1, while --channels 1 further down selects index 0.
    EXPECT_EQ(stored.ChannelIndex, 1);
    EXPECT_EQ(stored.OutPath, "Same as source file");
    EXPECT_FALSE(stored.Overwrite);

    // The same preset with an option over each stored choice. The size is rewritten from
    // "1000x500" to the spaced form of the lists, and naming a folder with --out switches off
    // converting into the source's own folder.
    const TConvertChoices given = Resolve({"--preset", "0", "--size", "1000x500", "--vbitrate", "700", "--rate",
                                        "24", "--abitrate", "96", "--samplerate", "22050", "--channels", "1",
                                        "--out", "/elsewhere", "--overwrite"})
                                      .Run->Choices;
    EXPECT_EQ(given.FrameSize, "1000 x 500");
    EXPECT_EQ(given.VideoBitrate, "700");
    EXPECT_EQ(given.Framerate, "24");
    EXPECT_EQ(given.AudioBitrate, "96");
    EXPECT_EQ(given.SampleBitrate, "22050");
    EXPECT_EQ(given.ChannelIndex, 0);
    EXPECT_FALSE(given.ConvertToSamePath);
    EXPECT_EQ(given.OutPath, "/elsewhere");
    EXPECT_TRUE(given.Overwrite);

    // Turns the choices into the record for the engine: the size loses its spaces again, the code
    // h264 becomes libx264, and the name is the source's stem, "_(new)" and the preset's extension
    // in the chosen folder. The sn=1 comes from the options passed here, not from those the preset
    // was resolved with.
    TPresetRun run = *Resolve({"--preset", "0", "--size", "1000x500", "--out", "/elsewhere"}).Run;
    const TOutputOptions record = OutputOptionsOf(run, TSourceInfo {"/v/clip.avi", "", 64000, 800000},
        *ParseCommandLine({"--opt", "sn=1", "a"}).Options);
    EXPECT_EQ(record.FrameSize, "1000x500");
    EXPECT_EQ(record.VideoBitrate, 200000); // the window's value for an empty list
    EXPECT_EQ(record.VideoCodec, "libx264");
    EXPECT_EQ(record.FileName, "/elsewhere/clip_(new).mp4");
    EXPECT_EQ(record.ExtOptions, "sn=1");
}

// Edit=0 in the settings makes this preset a fixed one. The other options are refused even where
// they ask for what is stored already, as --rate 25 and --samplerate 44100 do.
TEST_F(CliPresets, AFixedPresetTakesOnlyAVideoBitRate)
{
    const TPresetResult bitrate = Resolve({"--preset", "1", "--vbitrate", "1000"});
    ASSERT_TRUE(bitrate.Run) << bitrate.Error;
    EXPECT_EQ(bitrate.Run->Choices.VideoBitrate, "1000");
    EXPECT_EQ(bitrate.Run->Choices.ChannelIndex, -1); // 5 names no channel item
    for (const std::vector<std::string>& args : {std::vector<std::string> {"--size", "320x240"}, {"--rate", "25"},
             {"--abitrate", "128"}, {"--samplerate", "44100"}, {"--channels", "2"}}) {
        const TPresetResult result = Resolve(args);
        EXPECT_FALSE(result.Run) << args[0];
        EXPECT_NE(result.Error.find("only --vbitrate can change"), std::string::npos) << result.Error;
    }
}

// --crf is the preset's video quality where its encoder takes one: the
// record then asks for that quality and no bit rate. Elsewhere the run is
// refused, saying why.
TEST_F(CliPresets, CrfReplacesTheBitRateOfAnEncoderThatTakesAQuality)
{
    // No --vbitrate beside it, since the two together are refused further down; 18 lies inside the
    // encoder's range of 0 to 51.
    const TPresetResult quality = Resolve({"--preset", "0", "--crf", "18"});
    ASSERT_TRUE(quality.Run) << quality.Error;
    const TOutputOptions record = OutputOptionsOf(*quality.Run, TSourceInfo {"/v/clip.avi", "", 64000, 800000},
        *ParseCommandLine({"a"}).Options);
    // The bit rate field is -1, and the quality travels as lines of ExtOptions instead. The search
    // text also pins their order: "crf=18" directly followed by "b=0".
    EXPECT_EQ(record.VideoBitrate, -1);
    EXPECT_NE(record.ExtOptions.find("crf=18\nb=0\n"), std::string::npos) << record.ExtOptions;

    // Appends a preset that copies and one that makes only sound, as numbers 3 and 4. The
    // temporary stream is closed at the end of this statement, so its text is on disk before
    // TIniFile opens the same file to raise FormatNum from 3 to 5.
    std::ofstream(path, std::ios::app) << "[VideoFormat3]\nTitle=Remux\nVideoFormat=copy\nAudioFormat=copy\n"
                                          "FileType=.mkv\n[VideoFormat4]\nTitle=Sound\nVideoFormat=none\n"
                                          "AudioFormat=mp3\nFileType=.mp3\n";
    TIniFile(path.string()).WriteInteger("Options", "FormatNum", 5);
    // The messages are compared whole. Preset 2 has no VideoFormat key, which is why its message
    // speaks of the container's encoder and not of a codec by name; the "0" quoted there is its
    // title.
    const struct {
        std::vector<std::string> Args;
        const char* Error;
    } refused[] = {
        {{"--preset", "0", "--crf", "52"}, "--crf 52 is not one that libx264 takes (0 to 51)"},
        {{"--preset", "0", "--crf", "20", "--vbitrate", "900"},
            "--crf and --vbitrate exclude each other: a constant quality takes the bit rate's place"},
        {{"--preset", "1", "--crf", "20"}, "preset \"Fixed VCD\" encodes its video with mpeg1video, which takes no --crf"},
        {{"--preset", "2", "--crf", "20"}, "preset \"0\" encodes its video with its container's encoder, which takes no --crf"},
        {{"--preset", "3", "--crf", "20"}, "preset \"Remux\" copies its video: --crf has nothing to encode"},
        {{"--preset", "4", "--crf", "20"}, "preset \"Sound\" makes no video: --crf has nothing to encode"},
    };
    for (const auto& c : refused) {
        const TPresetResult result = Resolve(c.Args);
        EXPECT_FALSE(result.Run) << ::testing::PrintToString(c.Args);
        EXPECT_EQ(result.Error, c.Error);
    }
}

// What the user typed with --opt wins over the preset's record, whose
// fields and target would otherwise overwrite it, and still applies to the
// file the task opens. Read from the task's engine once it has opened its
// files, as its start does.
TEST_F(CliPresets, ExtraOptionsWinOverThePresetsRecord)
{
    ASSERT_TRUE(LoadLibAV("", true));
    // A folder of this process's own for whatever opening the task writes; it is removed at the
    // end.
    const fs::path outDir = path.parent_path() / ("opts_" + std::to_string(::getpid()));
    fs::create_directories(outDir);
    // Nearly every choice of the preset meets a rival here: mpeg4 against h264, mp2 against aac,
    // matroska against .mp4, 160x120 against 640 x 360, and 10 pictures a second against the
    // source's rate. The input has a subtitle stream, so slang and scodec have something to act
    // on.
    const TCliOptions options = *ParseCommandLine({"--in-process", "--preset", "0", "--out", outDir.string(), "--opt", "vsync=2",
        "--opt", "async=1", "--opt", "padcolor=255", "--opt", "copyts=1", "--opt", "alang=fra", "--opt", "slang=ger",
        "--opt", "scodec=copy", "--opt", "vcodec=mpeg4", "--opt", "acodec=mp2", "--opt", "f=matroska", "--opt",
        "s=160x120", "--opt", "r=10", MediaPath(kMkvH264AacSrt)})
                                    .Options;
    const TPresetRun preset = *ResolvePreset(TIniFile(path.string()), options).Run;
    // Swallows what the batch prints. Declared outside the block below, so the stream outlives the
    // batch that writes to it.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> discard(std::fopen("/dev/null", "w"), &std::fclose);
    ASSERT_NE(discard, nullptr);
    {
        // The inner block ends the batch before its output folder is deleted.
        TBatch batch(options, preset, TBehaviourOptions {}, discard.get(), discard.get());
        ASSERT_TRUE(batch.AddFile(options.Files[0]));
        ASSERT_TRUE(batch.Component().OpenFilesNow(0)) << batch.Component().LastErrMsg();
        const TFFmpeg& task = batch.Component().Tasks(0);
        EXPECT_EQ(task.VideoSyncMethod, 2);
        EXPECT_EQ(task.AudioSyncMethod, 1);
        // The number 255 is read with red in its lowest byte and stored as Y, U and V: luma is
        // 0.299 * 255, about 76.
        EXPECT_EQ(task.PadColor, (std::array<int, 3> {76, 85, 255})); // red
        EXPECT_EQ(task.CopyTs, 1);

        // The preset's type only names the file; the muxer has to be the one that --opt f asked
        // for.
        const AVFormatContext* output = task.OutputFiles[0].get();
        ASSERT_NE(output, nullptr);
        EXPECT_STREQ(output->oformat->name, "matroska");
        // Video, audio and subtitles, in that order: the codec contexts and languages below are
        // read by these positions, so a different count has to stop the test here.
        ASSERT_EQ(output->nb_streams, 3u);
        const AVCodecContext* video = task.OutputCodecContexts[0][0].get();
        EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(video->width, 160);
        EXPECT_EQ(video->height, 120);
        EXPECT_EQ(av_q2d(video->framerate), 10.0);
        EXPECT_EQ(task.OutputCodecContexts[0][1]->codec_id, AV_CODEC_ID_MP2);
        // Gives a stream's language tag, or an empty text where there is none, so a missing tag
        // fails the comparison instead of dereferencing a null entry.
        const auto language = [&](int stream) {
            const AVDictionaryEntry* entry = lib::av_dict_get(output->streams[stream]->metadata, "language", nullptr, 0);
            return std::string(entry ? entry->value : "");
        };
        EXPECT_EQ(language(1), "fra");
        EXPECT_EQ(language(2), "ger");
    }
    fs::remove_all(outDir);
}

// Texts cross between processes and into manifests byte for byte: UTF-8 as
// it is, anything else in a form that reads back to the same bytes.
TEST(CliJson, TextsComeBackByteForByte)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\n\t\x01", "\"line\\r\\n\\t\\u0001\""},
        {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},
        {"clip\xEF\xBF\xBD.avi", "\"clip\xEF\xBF\xBD.avi\""},
        {"clip\xFF.avi", "{\"bytes\":\"clip%FF.avi\"}"},
        {"100%\xC3", "{\"bytes\":\"100%25%C3\"}"},
        // A surrogate and an overlong '/' are no UTF-8 either.
        {"\xED\xA0\x80/\xC0\xAF", "{\"bytes\":\"%ED%A0%80/%C0%AF\"}"},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(JsonLineText(JsonText(text)), json);
        // The way back: the text is put into an object, written as a line, parsed and read again,
        // and has to equal the original bytes.
        EXPECT_EQ(FieldOf<std::string>(ParseJsonLine(TJsonObject().Add("s", text).Text()), "s"), text);
    }
    // 0.0 / 0.0 is not a number, and JSON has no notation for that; null keeps the line parsable.
    // Members appear in the order they were added.
    EXPECT_EQ(TJsonObject().Add("n", 1).Add("q", 0.0 / 0.0).Add("ok", true).Text(), "{\"n\":1,\"q\":null,\"ok\":true}");
}

// Status is the exit code, or -1 when the pipe could not be opened or the shell did not exit
// normally. Lines holds the output without its line ends.
struct TRunResult {
    int Status;
    std::vector<std::string> Lines;
};

// Single quotes keep the shell from interpreting spaces and the parentheses of names such as
// "clip_(new).mp4". The text must hold no single quote of its own, as none is escaped.
std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

// Standard output only, or with the error output mixed in; run in folder when given.
TRunResult RunCli(const std::string& args, bool withErrors = false, const fs::path& folder = {})
{
    // The folder is entered inside the shell, so the working directory of the test process stays
    // as it is. Error output is dropped unless asked for, which keeps plain messages out of a JSON
    // stream.
    const std::string command = (folder.empty() ? "" : "cd " + Quote(folder.string()) + " && ")
        + std::string(VIDMORPH_CLI_PATH) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    TRunResult result {-1, {}};
    if (!pipe)
        return result;
    char buffer[65536];
    // fgets stops at a line end or when the buffer is full: a line of up to 65534 characters
    // arrives whole, a longer one would become several entries.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        result.Lines.push_back(line);
    }
    // pclose waits for the shell and returns a wait status, from which the exit code still has to
    // be extracted.
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Gives each test a folder of its own, named after the process id, and deletes it afterwards with
// all that the run left there.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        outDir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("cli_" + std::to_string(::getpid()));
        fs::create_directories(outDir);
    }
    void TearDown() override { fs::remove_all(outDir); }
    fs::path outDir;
};

// Three files run two at a time, and each line of standard output has to parse as one JSON object.
// The events are first collected by kind and index, then the counts and the order of the endings
// are checked, and last the files themselves.
TEST_F(CliRun, ABatchWithTwoJobsGivesAParsableEventStream)
{
    const char* inputs[] = {kMp4H264Aac, kAviMpeg4Mp3, kMkvH264AacSrt};
    std::string args = "--jobs 2 --json --preset 0 --opt sn=1 --out " + Quote(outDir.string());
    for (const char* input : inputs)
        args += " " + Quote(MediaPath(input));
    const TRunResult run = RunCli(args);
    ASSERT_EQ(run.Status, 0);

    std::map<std::string, int> counts;
    std::map<int, std::string> outputs;
    std::vector<int> terminations;
    for (const auto& line : run.Lines) {
        TJson event;
        ASSERT_NO_THROW(event = ParseJsonLine(line)) << line;
        const std::string kind = FieldOf<std::string>(event, "event");
        ++counts[kind];
        const int index = static_cast<int>(FieldOf<double>(event, "index"));
        if (kind == "added")
            outputs[index] = FieldOf<std::string>(event, "output");
        if (kind == "terminate") {
            terminations.push_back(index);
            EXPECT_TRUE(FieldOf<bool>(event, "finished")) << line;
            EXPECT_FALSE(FieldOf<bool>(event, "error")) << line;
        }
        if (kind == "progress") {
            for (const char* key : {"frame", "fps", "time_ms", "q", "kbps", "size", "total_ms"})
                EXPECT_TRUE(event.count(key)) << key;
        }
        if (kind == "log") {
            EXPECT_TRUE(event.at("level").is_string()) << line;
        }
    }
    EXPECT_EQ(counts["added"], 3);
    EXPECT_GE(counts["progress"], 3);
    // One ending for each task and a closing one for the whole batch with index -1, which has to
    // come last. Two jobs may finish their tasks in any order, so everything before that last
    // entry is sorted for the comparison.
    ASSERT_EQ(terminations.size(), 4u);
    EXPECT_EQ(terminations.back(), -1);
    std::sort(terminations.begin(), terminations.end() - 1);
    EXPECT_EQ(terminations, (std::vector<int> {0, 1, 2, -1}));

    // The conversion ran in a process of its own; the test process needs the libraries only from
    // here on, for probing.
    ASSERT_TRUE(LoadLibAV("", true));
    for (const auto& [index, output] : outputs) {
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(output, "")) << probe.LastErrMsg;
        EXPECT_EQ(probe.VideoStreamCount, 1) << output;
        EXPECT_EQ(probe.AudioStreamCount, 1) << output;
        TFormatInfo info {};
        probe.GetFormatInfo(info);
        // Durations are in microseconds: three seconds, give or take 0.2.
        EXPECT_NEAR(static_cast<double>(info.Duration), 3000000.0, 200000.0) << output;
    }
}

// Without --jobs and --threads the batch plan chooses both and says so once
// the tasks start; each task still finishes as with fixed numbers.
TEST_F(CliRun, ABatchWithDefaultNumbersRunsAsPlanned)
{
    // t=1 limits each output to one second; this test looks at the plan and the endings, not at
    // the files.
    std::string args = "--preset 0 --opt t=1 --out " + Quote(outDir.string());
    for (const char* input : {kMp4H264Aac, kAviMpeg4Mp3, kMkvH264AacSrt})
        args += " " + Quote(MediaPath(input));
    // Run without --json and with both outputs mixed, as the plan and the endings are looked for
    // as plain text lines.
    const TRunResult run = RunCli(args, true);
    ASSERT_EQ(run.Status, 0);
    const auto plan = std::find_if(run.Lines.begin(), run.Lines.end(),
        [](const std::string& line) { return line.starts_with("plan: Auto: "); });
    ASSERT_NE(plan, run.Lines.end());
    EXPECT_NE(plan->find(" at once, "), std::string::npos) << *plan;
    EXPECT_NE(plan->find("codec thread"), std::string::npos) << *plan;
    // One such line for each of the three inputs.
    EXPECT_EQ(std::count_if(run.Lines.begin(), run.Lines.end(),
                  [](const std::string& line) { return line.find("] finished: ") != std::string::npos; }),
        3);
}

TEST_F(CliRun, ListsTheShippedPresets)
{
    // The first 18 titles, pinned letter for letter because --preset also accepts a title and
    // matches it exactly. Their positions count as well: other tests pick the PSP presets as 7 and
    // 8 and the AVC one as 10.
    const char* titles[] = {"MP4 MPEG-4 Video (*.mp4)", "iPod MPEG-4 Video (320x240, 4:3) - High Quanlity",
        "iPod MPEG-4 Video (320x180, 16:9) - High Quanlity", "iPod MPEG-4 Video (320x240, 4:3)",
        "iPod MPEG-4 Video (320x180, 16:9)", "iPod MPEG-4 Video (320x240, 4:3) - Low Quanlity, Less File Size",
        "iPod MPEG-4 Video (320x180, 16:9) - Low Quanlity, Less File Size", "PSP MPEG-4 Video (368x208)",
        "PSP MPEG-4 Video (368x208) - High Quanlity", "PSP AVC Video (368x208)", "MP4 MPEG-4 AVC Video (*.mp4)",
        "DivX Video Format (*.avi)", "XviD Video Format (*.avi)", "Archor Video (*.avi)",
        "Creative Zen Vision (*.avi)", "iRiver PMP-100 (*.avi)", "MPEG-1/VCD Video (*.mpg)",
        "MPEG-2/SVCD/DVD Video (*.mpg)"};
    // A first start: the user's settings are made from the shipped file.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string before the variable is changed, because the pointer that getenv
    // returned need not stay valid after setenv.
    const std::string savedConfig = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (outDir / "config").c_str(), 1);
    const TRunResult run = RunCli("--list-presets");
    // Restored before the first check, so that no failure can leave the changed folder to later
    // tests. A variable that was not set is removed again, not left empty.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(fs::exists(outDir / "config" / "Vidmorph" / "Vidmorph.ini"));
    EXPECT_EQ(run.Status, ExitAllFinished);
    // The design's come first; every later shipped one follows.
    const std::vector<std::string> shipped = vidmorph::ReadPresetTitles(vidmorph::TIniFile(VIDMORPH_SHIPPED_SETTINGS));
    ASSERT_GT(shipped.size(), std::size(titles));
    // Guards the loop below, which indexes the printed lines by the number of shipped presets.
    ASSERT_EQ(run.Lines.size(), shipped.size());
    // Each line is the index, a tab and the title, so the eighth reads "7", a tab, "PSP MPEG-4
    // Video (368x208)".
    for (size_t i = 0; i < shipped.size(); ++i)
        EXPECT_EQ(run.Lines[i], std::to_string(i) + "\t" + (i < std::size(titles) ? titles[i] : shipped[i]));
}

// Something else written over the user's settings: the listing comes from
// the factory file, with one line on the error output that says where the
// old file went; the old bytes are kept there as they were.
TEST_F(CliRun, ASettingsFileThatIsNotOneIsKeptAsideWithOneMessage)
{
    const fs::path folder = outDir / "config" / "Vidmorph";
    fs::create_directories(folder);
    // 64 KiB from a generator with a fixed seed: the same bytes in every run, and nothing that
    // reads as settings. Writing and reading in binary mode lets them be compared exactly.
    std::string noise(64 * 1024, '\0');
    std::mt19937 random(8);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    std::ofstream(folder / "Vidmorph.ini", std::ios::binary) << noise;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (outDir / "config").c_str(), 1);
    const TRunResult run = RunCli("--list-presets", true);
    // A second start in the same configuration folder, to see that the message does not come
    // again.
    const TRunResult again = RunCli("--list-presets", true);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(run.Status, ExitAllFinished);
    const std::vector<std::string> shipped = vidmorph::ReadPresetTitles(vidmorph::TIniFile(VIDMORPH_SHIPPED_SETTINGS));
    // The whole listing and one message. With both outputs merged the message has no fixed place,
    // so it is found by its prefix.
    ASSERT_EQ(run.Lines.size(), shipped.size() + 1);
    const auto message = std::find_if(run.Lines.begin(), run.Lines.end(),
        [](const std::string& line) { return line.starts_with("vidmorph-cli: "); });
    ASSERT_NE(message, run.Lines.end());
    // The rest of the kept file's name is not known in advance, so the folder is searched for it.
    // Exactly one may be there, although the program has started twice by now.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("Vidmorph.ini.broken-"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(message->find(kept[0].string()), std::string::npos) << *message;
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), noise);
    // Told once: the next start finds the factory file and says nothing.
    EXPECT_EQ(again.Lines.size(), shipped.size());
}

// The first video and the first audio stream of a file. A kind the file lacks keeps its initial
// values.
struct TStreams {
    TVideoStreamInfo Video {};
    TAudioStreamInfo Audio {};
};

// Reports a failed probe with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller's own comparisons then run on the initial values. A negative index means that
// the file has no stream of that kind.
TStreams ReadStreams(const fs::path& file)
{
    TAVProbe probe;
    TStreams streams;
    EXPECT_TRUE(probe.LoadFile(file.string(), "")) << probe.LastErrMsg;
    if (probe.FirstVideoStreamIndex >= 0)
        probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, streams.Video);
    if (probe.FirstAudioStreamIndex >= 0)
        probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, streams.Audio);
    return streams;
}

TEST_F(CliRun, PresetsConvertAndNameTheOutputsAsTheWindow)
{
    // Takes the first output's natural name. Without --overwrite the run has to move on to
    // "h264_aac_(new_1).mp4", while the second input still gets the plain "_(new)".
    std::ofstream((outDir / "h264_aac_(new).mp4").string()) << "taken";
    const TRunResult avc = RunCli("--preset 10 --size 320x180 --samplerate 22050 --channels 1 --out "
        + Quote(outDir.string()) + " " + Quote(MediaPath(kMp4H264Aac)) + " " + Quote(MediaPath(kAviMpeg4Mp3)));
    ASSERT_EQ(avc.Status, ExitAllFinished);
    const TRunResult divx = RunCli("--preset 'DivX Video Format (*.avi)' --out " + Quote(outDir.string()) + " "
        + Quote(MediaPath(kMp4H264Aac)));
    ASSERT_EQ(divx.Status, ExitAllFinished);

    ASSERT_TRUE(LoadLibAV("", true));
    // Width 0 leaves the width unchecked: the DivX run asks for no size, whereas the other two
    // were given 320x180.
    const struct {
        const char* Name;
        const char* Video;
        int Width;
        const char* Audio;
        int SampleRate;
        int Channels;
    } outputs[] = {
        {"h264_aac_(new_1).mp4", "h264", 320, "aac", 22050, 1},
        {"mpeg4_mp3_(new).mp4", "h264", 320, "aac", 22050, 1},
        {"h264_aac_(new).avi", "mpeg4", 0, "mp3", 44100, 2},
    };
    for (const auto& output : outputs) {
        ASSERT_TRUE(fs::exists(outDir / output.Name)) << output.Name;
        const TStreams streams = ReadStreams(outDir / output.Name);
        EXPECT_STREQ(streams.Video.CodecName, output.Video) << output.Name;
        if (output.Width > 0) {
            EXPECT_EQ(streams.Video.Width, output.Width) << output.Name;
        }
        EXPECT_STREQ(streams.Audio.CodecName, output.Audio) << output.Name;
        EXPECT_EQ(streams.Audio.SampleRate, output.SampleRate) << output.Name;
        EXPECT_EQ(streams.Audio.Channels, output.Channels) << output.Name;
    }
}

// The shipped AVC preset's format, codecs, size and rate, each replaced by
// the user's --opt in the file written.
TEST_F(CliRun, ExtraOptionsReachTheOutputOverThePreset)
{
    const TRunResult run = RunCli("--preset 10 --opt f=avi --opt vcodec=mpeg4 --opt acodec=mp2 --opt s=160x120 "
                                  "--opt r=10 --out "
        + Quote(outDir.string()) + " " + Quote(MediaPath(kMp4H264Aac)));
    ASSERT_EQ(run.Status, ExitAllFinished);
    ASSERT_TRUE(LoadLibAV("", true));
    // The name still follows the preset: f=avi changes what is inside the file, not its .mp4
    // extension, so the container has to be read from the probe.
    const fs::path output = outDir / "h264_aac_(new).mp4";
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(output.string(), "")) << probe.LastErrMsg;
    EXPECT_STREQ(probe.FormatContext->iformat->name, "avi");
    const TStreams streams = ReadStreams(output);
    EXPECT_STREQ(streams.Video.CodecName, "mpeg4");
    EXPECT_EQ(streams.Video.Width, 160);
    EXPECT_EQ(streams.Video.Height, 120);
    // The factor 1.0 makes this a floating-point division; an integer one would let 10.9 pass as
    // 10.
    EXPECT_EQ(streams.Video.FrameRateNum * 1.0 / streams.Video.FrameRateDen, 10.0);
    EXPECT_STREQ(streams.Audio.CodecName, "mp2");
}

// One line of mediainfo, the independent reader, for an --Inform template
// such as "Video;%FrameCount%".
std::string MediaInfo(const fs::path& file, const std::string& inform)
{
    // The template needs the single quotes: its semicolon would otherwise end the shell command.
    FILE* pipe = ::popen(("mediainfo '--Inform=" + inform + "' " + Quote(file.string())).c_str(), "r");
    if (!pipe)
        return {};
    char buffer[4096] = {};
    const std::string line = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    ::pclose(pipe);
    // Cuts the line end. For a line of nothing else find_last_not_of returns npos, and npos + 1
    // wraps to 0, so the result is empty, as it is when mediainfo prints nothing.
    return line.substr(0, line.find_last_not_of("\r\n") + 1);
}

// mediainfo gives milliseconds: "3000" becomes 3.0. A missing track gives -1.0, which is near no
// real length and so fails the caller's check.
double MediaInfoSeconds(const fs::path& file, const char* track)
{
    const std::string ms = MediaInfo(file, std::string(track) + ";%Duration%");
    return ms.empty() ? -1.0 : std::stod(ms) / 1000.0;
}

// Outputs whose container needs what the source lacks: subtitles only its
// own encoder can write, an audio track for a video-only source, DV's fixed
// NTSC rate for film. Each converts, with audio as long as the source; where
// the rate is the point, the pictures cover the source's time at that rate.
TEST_F(CliRun, ContainersGetWhatTheSourceLacks)
{
    // A rate of {0, 1} ends a case after its audio check; only the film case goes on to compare
    // the rate, the length of the video and the number of pictures.
    const struct {
        const char* Name;
        const char* Fixture;
        const char* Args;
        const char* Output;
        double Seconds;   // the source's video
        AVRational Rate;  // of the output; {0, 1}: left to other tests
        const char* Text; // the output's subtitle format as mediainfo names it; empty: none
    } cases[] = {
        {"text subtitles to Matroska", "srt_subtitles.mkv", "--preset 0 --opt f=matroska",
            "srt_subtitles_(new).mp4", 4.0, {0, 1}, "ASS"},
        {"video only to PSP", "h264_video_only.mp4", "--preset 7", "h264_video_only_(new)_psp.mp4", 3.0, {0, 1}, ""},
        {"video only to PSP, high quality", "h264_video_only.mp4", "--preset 8", "h264_video_only_(new)_psp.mp4", 3.0,
            {0, 1}, ""},
        {"film to NTSC DV", "film_23976.mkv", "--preset 0 --opt target=film-dv", "film_23976_(new).mp4", 4.004,
            {30000, 1001}, ""},
    };
    ASSERT_TRUE(LoadLibAV("", true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both PSP rows write "h264_video_only_(new)_psp.mp4"; without --overwrite the second
        // would get another name and the probe would read the first one's file. Errors are mixed
        // in so that a failed run can show its last line.
        const TRunResult run = RunCli(std::string(c.Args) + " --overwrite --out " + Quote(outDir.string()) + " "
            + Quote(GstMediaPath(c.Fixture)), true);
        ASSERT_EQ(run.Status, ExitAllFinished) << (run.Lines.empty() ? "" : run.Lines.back());
        const fs::path output = outDir / c.Output;
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(output.string(), "")) << probe.LastErrMsg;
        // The first character of an empty text is the terminating zero, so one subtitle stream is
        // expected exactly where the row names a format.
        EXPECT_EQ(probe.SubtitleStreamCount, *c.Text ? 1 : 0);
        EXPECT_EQ(MediaInfo(output, "Text;%Format%"), c.Text);
        ASSERT_EQ(probe.AudioStreamCount, 1);
        const TStreams streams = ReadStreams(output);
        // The length of one picture in seconds, the inverse of the rate: 1001 / 30000 is about
        // 0.033.
        const double frame = 1.0 * streams.Video.FrameRateDen / streams.Video.FrameRateNum;
        // One picture or a hundredth of the length, whichever is more. For the film it is 0.040 s,
        // as 4.004 / 100 exceeds 0.033.
        const double tolerance = std::max(frame, c.Seconds / 100);
        EXPECT_NEAR(MediaInfoSeconds(output, "Audio"), c.Seconds, tolerance);
        if (c.Rate.num == 0)
            continue;
        EXPECT_EQ(frame, 1 / av_q2d(c.Rate));
        EXPECT_NEAR(MediaInfoSeconds(output, "Video"), c.Seconds, tolerance);
        // 4.004 s at 30000/1001 pictures a second makes 120 pictures, give or take one.
        EXPECT_NEAR(std::stod(MediaInfo(output, "Video;%FrameCount%")), c.Seconds / frame, 1.0);
    }
}

// The container's duration in microseconds, as a double for EXPECT_NEAR. A file that cannot be
// opened is recorded as a failure here, with the probe's message.
double DurationOf(const fs::path& file)
{
    TAVProbe probe;
    EXPECT_TRUE(probe.LoadFile(file.string(), "")) << probe.LastErrMsg;
    TFormatInfo info {};
    probe.GetFormatInfo(info);
    return static_cast<double>(info.Duration);
}

// The output of every task the JSON event lines announce, in order.
std::vector<std::string> AddedOutputs(const TRunResult& run)
{
    // Every line is parsed, so the run must have used --json and must not have the error output
    // mixed in.
    std::vector<std::string> outputs;
    for (const auto& line : run.Lines) {
        const TJson event = ParseJsonLine(line);
        if (FieldOf<std::string>(event, "event") == "added")
            outputs.push_back(FieldOf<std::string>(event, "output"));
    }
    return outputs;
}

// The engine truncates a task's output as the task is added: a second task
// given the same name would destroy the first one's result.
TEST_F(CliRun, OverwritingNeverGivesTwoTasksOneOutput)
{
    for (const char* folder : {"a", "b", "o"})
        fs::create_directories(outDir / folder);
    // Two inputs of the same name from different folders: both would be written to
    // "clip_(new).mp4" in the folder o.
    fs::copy_file(MediaPath(kAviMpeg4Mp3), outDir / "a" / "clip.avi");
    fs::copy_file(MediaPath(kAviMpeg4Mp3), outDir / "b" / "clip.avi");
    std::ofstream((outDir / "o" / "clip_(new).mp4").string()) << "old";
    const TRunResult run = RunCli("--json --preset 0 --overwrite --out " + Quote((outDir / "o").string()) + " "
        + Quote((outDir / "b" / "clip.avi").string()) + " " + Quote((outDir / "a" / "clip.avi").string()));
    ASSERT_EQ(run.Status, ExitAllFinished);

    // The input from b comes first and takes the existing file, as --overwrite allows. The one
    // from a has to step aside to "_(new_1)" although overwriting is on, because that name now
    // belongs to a task of the same batch.
    const std::vector<std::string> outputs = AddedOutputs(run);
    EXPECT_EQ(outputs, (std::vector<std::string> {(outDir / "o" / "clip_(new).mp4").string(),
                           (outDir / "o" / "clip_(new_1).mp4").string()}));
    ASSERT_TRUE(LoadLibAV("", true));
    for (const auto& output : outputs)
        EXPECT_NEAR(DurationOf(output), 3000000.0, 200000.0) << output;
}

// One task's input named like another's output: overwriting must not
// replace the source before (or after) it is read.
TEST_F(CliRun, OverwritingNeverReplacesAnInputOfTheBatch)
{
    // This is the name that converting y.mp4 would naturally write to, and it is itself the first
    // input.
    fs::copy_file(MediaPath(kMp4H264Aac), outDir / "y_(new).mp4");
    fs::copy_file(MediaPath(kMp4H264Aac), outDir / "y.mp4");
    const auto before = fs::file_size(outDir / "y_(new).mp4");
    // The inputs are bare names and the output folder is ".", so the clash has to be noticed even
    // though "./y_(new).mp4" and "y_(new).mp4" are spelled differently.
    const TRunResult run = RunCli("--json --preset 0 --overwrite --out . 'y_(new).mp4' y.mp4", false, outDir);
    EXPECT_EQ(run.Status, ExitAllFinished);
    const std::vector<std::string> outputs = AddedOutputs(run);
    ASSERT_EQ(outputs.size(), 2u);
    // equivalent compares the files themselves, not their paths, so another spelling of an input's
    // name would not slip through.
    for (const auto& output : outputs)
        EXPECT_FALSE(fs::equivalent(output, outDir / "y_(new).mp4") || fs::equivalent(output, outDir / "y.mp4"))
            << output;
    EXPECT_EQ(fs::file_size(outDir / "y_(new).mp4"), before);
}

// A batch run with --json that gets signal at its first progress report:
// its events by kind and index, and its exit status.
struct TSignalledRun {
    // Set once the signal has really been sent. Tests assert it first, because a batch that ended
    // before that would prove nothing about stopping.
    bool Signalled = false;
    // Taken from the status line the shell prints; it stays -1 if that line never comes.
    int Status = -1;
    std::map<int, std::string> Outputs;
    std::map<int, bool> Finished; // by the tasks that ended without an error
};

TSignalledRun RunAndSignal(const std::string& args, int signal)
{
    // The program runs in the background so that the shell can print its process id, then wait for
    // it and print its exit status. Both lines share the pipe with the JSON events.
    const std::string command =
        std::string(VIDMORPH_CLI_PATH) + " --json " + args + " 2>/dev/null & echo pid=$!; wait $!; echo status=$?";
    TSignalledRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    pid_t pid = 0;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line = std::string(buffer).substr(0, std::strcspn(buffer, "\n"));
        // The conditional picks the variable to assign: "pid=4242" sets pid, and a status line
        // sets run.Status. These lines are the shell's and no JSON, so they are handled before the
        // parser sees them.
        if (line.starts_with("pid=") || line.starts_with("status=")) {
            (line[0] == 'p' ? pid : run.Status) = std::stoi(line.substr(line.find('=') + 1));
            continue;
        }
        const TJson event = ParseJsonLine(line);
        const std::string kind = FieldOf<std::string>(event, "event");
        const int index = static_cast<int>(FieldOf<double>(event, "index"));
        if (kind == "added")
            run.Outputs[index] = FieldOf<std::string>(event, "output");
        // Sent once, and not before the process id is known. Should a progress event arrive ahead
        // of the pid line, a later one triggers the signal. A failed kill leaves the flag false,
        // so the next progress event tries again.
        if (kind == "progress" && pid > 0 && !run.Signalled)
            run.Signalled = ::kill(pid, signal) == 0;
        // Leaves out the batch's own closing event, whose index is -1, and tasks that ended with
        // an error.
        if (kind == "terminate" && index >= 0 && !FieldOf<bool>(event, "error"))
            run.Finished[index] = FieldOf<bool>(event, "finished");
    }
    ::pclose(pipe);
    return run;
}

// "NAME_(未完成).EXT" beside output.
fs::path PartialOf(const std::string& output)
{
    const fs::path path(output);
    // The marker goes between stem and extension: "clip_(new).mp4" becomes "clip_(new)_(未完成).mp4".
    return path.parent_path() / (path.stem().string() + "_(未完成)" + path.extension().string());
}

// SIGTERM and SIGHUP stop the batch as Ctrl-C does: the running task ends
// with its trailer written, beside its final name as NAME_(未完成).EXT, and
// no temporary file stays.
TEST_F(CliRun, TerminationSignalsStopTheBatchCleanly)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A folder for each signal, so that the second round cannot find files left by the first.
        const fs::path folder = outDir / std::to_string(signal);
        fs::create_directories(folder);
        // A minute-long input: the task is still running when the first
        // progress report has come through its child process.
        const TSignalledRun run = RunAndSignal(
            "--preset 0 --out " + Quote(folder.string()) + " " + Quote(GstMediaPath("long_small.mp4")), signal);
        ASSERT_TRUE(run.Signalled);
        // A stopped task is no finished one, so the batch reports failure even though it ended in
        // good order.
        EXPECT_EQ(run.Status, ExitSomeFailed);
        ASSERT_EQ(run.Outputs.size(), 1u);
        // Nothing may stand under the final name, where an incomplete file would look like a
        // finished result; what was written is found under the marked name instead.
        EXPECT_FALSE(fs::exists(run.Outputs.at(0))) << run.Outputs.at(0);
        EXPECT_TRUE(fs::exists(PartialOf(run.Outputs.at(0)))) << PartialOf(run.Outputs.at(0));
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
}

// Relative names with a colon are files, never protocols of the libraries.
TEST_F(CliRun, NamesWithAColonAreFiles)
{
    fs::copy_file(MediaPath(kMp4H264Aac), outDir / "a:b.mp4");
    fs::copy_file(MediaPath(kMp4H264Aac), outDir / "plain.mp4");
    fs::create_directories(outDir / "x:y");
    // Run inside the folder, because only relative names raise the question: in an absolute path a
    // slash comes before the colon, while "a:b.mp4" and "x:y" could be read as a protocol and its
    // argument.
    EXPECT_EQ(RunCli("--preset 0 --out x:y a:b.mp4", false, outDir).Status, ExitAllFinished);
    ASSERT_TRUE(LoadLibAV("", true));
    EXPECT_NEAR(DurationOf(outDir / "x:y" / "a:b_(new).mp4"), 3000000.0, 200000.0);

    // The libraries have protocols called concat and file, and either would open the existing
    // plain.mp4. Taken as file names, both are missing, which the second and third lines have to
    // say.
    const TRunResult probe = RunCli("--probe a:b.mp4 concat:plain.mp4 file:plain.mp4", false, outDir);
    EXPECT_EQ(probe.Status, ExitSomeFailed);
    ASSERT_EQ(probe.Lines.size(), 3u);
    EXPECT_NE(probe.Lines[0].find("\"VideoStreamCount\":1"), std::string::npos) << probe.Lines[0];
    for (size_t i = 1; i < 3; ++i)
        EXPECT_NE(probe.Lines[i].find("no such file or directory"), std::string::npos) << probe.Lines[i];
}

// Ctrl-C with "DelFileWhenCanceled" set: every task the interrupt cut short
// (running or not yet started) leaves no output; finished ones keep theirs.
TEST_F(CliRun, AnInterruptRemovesCanceledOutputsWhenTheSettingsSaySo)
{
    const fs::path settings = outDir / "settings.ini";
    std::ofstream(settings.string()) << "[Options]\nFormatNum=1\nOutputFormat=0\nDelFileWhenCanceled=1\n"
                                        "[VideoFormat0]\nTitle=AVC\nVideoFormat=h264\nAudioFormat=aac\n"
                                        "FileType=.mp4\nFrameSize=1280 x 720\nVideoBitrate=2000\n";
    // With one job the later tasks wait while the first one runs, so the interrupt can meet a
    // running task as well as tasks that have not begun.
    std::string args = "--json --jobs 1 --settings " + Quote(settings.string()) + " --out " + Quote(outDir.string());
    for (const char* input : {kMp4H264Aac, kAviMpeg4Mp3, kMkvH264AacSrt})
        args += " " + Quote(MediaPath(input));
    // The shell reports the converter's process id so it can be interrupted.
    const std::string command = std::string(VIDMORPH_CLI_PATH) + " " + args + " 2>/dev/null & echo pid=$!; wait $!";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    pid_t pid = 0;
    bool interrupted = false;
    std::map<int, std::string> outputs;
    std::map<int, bool> finished;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line = buffer;
        if (line.starts_with("pid=")) {
            pid = std::stoi(line.substr(4));
            continue;
        }
        const TJson event = ParseJsonLine(line.substr(0, line.find_last_not_of('\n') + 1));
        const std::string kind = FieldOf<std::string>(event, "event");
        const int index = static_cast<int>(FieldOf<double>(event, "index"));
        if (kind == "added")
            outputs[index] = FieldOf<std::string>(event, "output");
        // The interrupt is sent once, at the first progress event after the process id is known,
        // when a task is certainly under way.
        if (kind == "progress" && pid > 0 && !interrupted)
            interrupted = ::kill(pid, SIGINT) == 0;
        if (kind == "terminate" && index >= 0 && !FieldOf<bool>(event, "error"))
            finished[index] = FieldOf<bool>(event, "finished");
    }
    ::pclose(pipe);
    ASSERT_TRUE(interrupted);
    ASSERT_EQ(outputs.size(), 3u);
    // Every task has to report its end without an error, also one that never started.
    ASSERT_EQ(finished.size(), 3u);
    int canceled = 0;
    for (const auto& [index, done] : finished) {
        // Both directions at once: a finished task must have its file, and a canceled one must
        // not.
        EXPECT_EQ(fs::exists(outputs[index]), done) << outputs[index];
        canceled += done ? 0 : 1;
    }
    // Had all three finished before the interrupt took effect, the loop above would have shown
    // nothing about removal.
    EXPECT_GT(canceled, 0);
}

// A stop removes only what the stopped task wrote: with "DelFileWhenCanceled"
// and --overwrite, the files already under the names of the tasks that never
// started, and under the stopped one's own, stay as they were.
TEST_F(CliRun, AStopRemovesNoFileTheBatchDidNotWrite)
{
    const fs::path settings = outDir / "settings.ini";
    std::ofstream(settings.string()) << "[Options]\nFormatNum=1\nOutputFormat=0\nDelFileWhenCanceled=1\n"
                                        "[VideoFormat0]\nTitle=MPEG-4\nVideoFormat=mp4\nAudioFormat=aac\n"
                                        "FileType=.mp4\nFrameSize=320 x 240\nVideoBitrate=500\n";
    const fs::path in = outDir / "in";
    const fs::path out = outDir / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    // One job, so that b to f are still waiting while a runs. --overwrite lets each task keep the
    // name under which a file stands already.
    std::string args = "--jobs 1 --overwrite --settings " + Quote(settings.string()) + " --out " + Quote(out.string());
    for (const char name : std::string("abcdef")) {
        const fs::path input = in / (std::string(1, name) + ".mp4");
        // The first runs for a minute: the stop comes while it runs.
        fs::copy_file(name == 'a' ? GstMediaPath("long_small.mp4") : MediaPath(kMp4H264Aac), input);
        // A recognisable text under each output name. Comparing it afterwards shows that the file
        // was neither removed nor replaced, not merely that something is there.
        std::ofstream((out / (std::string(1, name) + "_(new).mp4")).string()) << "the user's " << name;
        args += " " + Quote(input.string());
    }
    const TSignalledRun run = RunAndSignal(args, SIGTERM);
    ASSERT_TRUE(run.Signalled);
    EXPECT_EQ(run.Status, ExitSomeFailed);
    ASSERT_EQ(run.Outputs.size(), 6u);
    for (const char name : std::string("abcdef")) {
        const fs::path output = out / (std::string(1, name) + "_(new).mp4");
        std::ifstream file(output);
        // Reads the whole file. One that was removed gives an empty text, which fails the
        // comparison as well.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string("the user's ") + name) << output;
    }
    // Here the unfinished file must be gone too, because the settings ask for it; without
    // DelFileWhenCanceled the stopped task's file stays under this name.
    EXPECT_FALSE(fs::exists(PartialOf((out / "a_(new).mp4").string())));
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

// Phone and camera clips whose rates have time bases above 16 bits: the
// default preset's MPEG-4 video takes the nearest rate it can code.
TEST_F(CliRun, TheDefaultPresetConvertsOddSourceRates)
{
    // 90000 / 2999 is about 30.01 pictures a second and 500000 / 33333 about 15. Frames is the
    // number of pictures the output must have, so that a slightly different rate may neither drop
    // nor repeat one.
    const struct {
        const char* Name;
        double Rate;
        int Frames;
    } sources[] = {{"rate_90000_2999.mp4", 90000.0 / 2999, 60}, {"mjpeg_500000_33333.avi", 500000.0 / 33333, 30}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.Name);
        const TRunResult run = RunCli("--json --preset 0 --out " + Quote(outDir.string()) + " "
            + Quote(GstMediaPath(source.Name)));
        EXPECT_EQ(run.Status, ExitAllFinished);
        const std::vector<std::string> outputs = AddedOutputs(run);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_TRUE(LoadLibAV("", true));
        const TStreams streams = ReadStreams(outputs[0]);
        EXPECT_STREQ(streams.Video.CodecName, "mpeg4");
        // Checked first because it is the divisor of the next comparison.
        ASSERT_GT(streams.Video.FrameRateDen, 0);
        // The coded rate may be off by a thousandth: about 0.03 for the source of 30.01.
        EXPECT_NEAR(static_cast<double>(streams.Video.FrameRateNum) / streams.Video.FrameRateDen, source.Rate,
            0.001 * source.Rate);
        EXPECT_EQ(MediaInfo(outputs[0], "Video;%FrameCount%"), std::to_string(source.Frames)) << "mediainfo";
    }
}

// The whole of the source's audio, and nothing else, as our probe and
// mediainfo read the output.
void ExpectTheAudioAlone(const std::string& output, const TAudioStreamInfo& source)
{
    // Checks one output with both readers. The probe's stream counts come first, since the audio
    // stream is then read by its index.
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(output, "")) << probe.LastErrMsg;
    EXPECT_EQ(probe.VideoStreamCount, 0);
    ASSERT_EQ(probe.AudioStreamCount, 1);
    TAudioStreamInfo audio {};
    probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, audio);
    // Matroska and FLV keep no duration per stream: the file's is the sound's.
    if (audio.DurationUs < 0) {
        // A negative duration means that the stream has none of its own, so the file's duration is
        // used; with a single stream the two mean the same.
        TFormatInfo format {};
        probe.GetFormatInfo(format);
        audio.DurationUs = format.Duration;
    }
    // An MPEG system stream of sound alone keeps no times the libraries'
    // estimate finds a start for: its length is read by mediainfo alone.
    if (!output.ends_with(".mpg"))
        EXPECT_NEAR(static_cast<double>(audio.DurationUs), static_cast<double>(source.DurationUs), 60000.0);
    // The source's microseconds are divided by 1000 to match mediainfo's milliseconds, so both
    // length checks allow 60 ms. An empty answer counts as 0 and fails for any source longer than
    // that.
    EXPECT_NEAR(std::atof(MediaInfo(output, "Audio;%Duration%").c_str()), source.DurationUs / 1000.0, 60.0)
        << "mediainfo";
    // Without a video track mediainfo prints nothing for this count, not a zero.
    EXPECT_EQ(MediaInfo(output, "General;%VideoCount%"), "") << "mediainfo";
}

// An MP3's cover picture is no video to convert: every shipped preset makes
// a file of the audio alone.
TEST_F(CliRun, EveryPresetConvertsAnMp3WithCoverArtAsItsAudio)
{
    const std::string input = GstMediaPath("cover_art.mp3");
    ASSERT_TRUE(LoadLibAV("", true));
    const TStreams source = ReadStreams(input);
    // The presets come from the program's own listing, so a newly shipped one is covered without a
    // change here. A line's position is the index passed to --preset.
    const TRunResult presets = RunCli("--list-presets");
    ASSERT_FALSE(presets.Lines.empty());
    for (size_t preset = 0; preset < presets.Lines.size(); ++preset) {
        SCOPED_TRACE(presets.Lines[preset]);
        // Several presets can lead to the same output name in this one folder; with --overwrite
        // each run may write it again. The name is read from the events, as it depends on the
        // preset.
        const TRunResult run = RunCli("--json --overwrite --preset " + std::to_string(preset) + " --out "
            + Quote(outDir.string()) + " " + Quote(input));
        EXPECT_EQ(run.Status, ExitAllFinished);
        const std::vector<std::string> outputs = AddedOutputs(run);
        ASSERT_EQ(outputs.size(), 1u);
        ExpectTheAudioAlone(outputs[0], source.Audio);
    }
}

// Problems with the preset or the settings have to end the run with ExitUsage, which tells them
// apart from a task that failed. Where the message is checked it must name the culprit, and it is
// read from the first line with the error output mixed in.
TEST_F(CliRun, PresetProblemsAreUsageErrors)
{
    const std::string input = " " + Quote(MediaPath(kMp4H264Aac));
    const TRunResult unknown = RunCli("--preset 'No Such Preset'" + input, true);
    EXPECT_EQ(unknown.Status, ExitUsage);
    ASSERT_FALSE(unknown.Lines.empty());
    EXPECT_NE(unknown.Lines[0].find("no preset \"No Such Preset\""), std::string::npos) << unknown.Lines[0];
    EXPECT_EQ(RunCli("--preset 999" + input).Status, ExitUsage);
    // A known preset, but one that does not let its size be changed.
    EXPECT_EQ(RunCli("--preset 7 --size 640x360" + input).Status, ExitUsage);
    const fs::path bad = outDir / "bad.ini";
    // A settings file that can be read, but whose only preset names a video code the program does
    // not know. The message has to give the preset's title, the code and the key.
    std::ofstream(bad.string()) << "[Options]\nFormatNum=1\n[VideoFormat0]\nTitle=Future\nVideoFormat=vvc\n";
    const TRunResult refused = RunCli("--settings " + Quote(bad.string()) + input, true);
    EXPECT_EQ(refused.Status, ExitUsage);
    ASSERT_FALSE(refused.Lines.empty());
    EXPECT_NE(refused.Lines[0].find("Preset \"Future\": unknown video code \"vvc\" in key \"VideoFormat\""),
        std::string::npos) << refused.Lines[0];
    // Removed because the last check expects an empty folder, and this file is the test's own.
    fs::remove(bad);
    const TRunResult missing = RunCli("--settings " + Quote((outDir / "none.ini").string()) + input, true);
    EXPECT_EQ(missing.Status, ExitUsage);
    ASSERT_FALSE(missing.Lines.empty());
    EXPECT_NE(missing.Lines[0].find("cannot read settings file"), std::string::npos) << missing.Lines[0];
    EXPECT_TRUE(fs::is_empty(outDir));
}

TEST_F(CliRun, ExitStatusAndProbeLines)
{
    // An option without its value is a mistake in the command line, while an input that does not
    // exist is a task that failed: the two end with different statuses.
    EXPECT_EQ(RunCli("--jobs").Status, ExitUsage);
    EXPECT_EQ(RunCli("--out " + Quote(outDir.string()) + " " + Quote((outDir / "none.mp4").string()))
                  .Status,
        ExitSomeFailed);

    // One readable file and one that is missing. Each gets a line, in the order given, so the
    // failure of one does not hide the result of the other, and the exit status still reports it.
    const TRunResult probe = RunCli("--probe " + Quote(MediaPath(kMp4H264Aac)) + " "
        + Quote((outDir / "none.mp4").string()));
    EXPECT_EQ(probe.Status, ExitSomeFailed);
    ASSERT_EQ(probe.Lines.size(), 2u);
    EXPECT_NE(probe.Lines[0].find("\"VideoStreamCount\":1"), std::string::npos) << probe.Lines[0];
    EXPECT_NE(probe.Lines[0].find("\"video\":{"), std::string::npos) << probe.Lines[0];
    // The line of the failed file is JSON like the others, with the reason in its error field.
    const TJson failed = ParseJsonLine(probe.Lines[1]);
    EXPECT_NE(FieldOf<std::string>(failed, "error").find("no such file or directory"), std::string::npos);
}

} // namespace
} // namespace vidmorph::test
