// vidmorph-cli: its command line, output names and JSON text, and a real
// batch of generated files whose event stream must parse line by line.
#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "cli/Json.h"
#include "probe/AVProbe.h"
#include "binding/LibAV.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;
using namespace vidmorph::cli;

// A JSON value as the event lines use them: flat objects of strings,
// numbers, booleans and null.
using TJsonValue = std::variant<std::nullptr_t, bool, double, std::string>;
using TJsonFlat = std::map<std::string, TJsonValue>;

class TFlatJsonReader {
public:
    explicit TFlatJsonReader(const std::string& text) : text_(text) { }

    // Throws on anything that is not one flat object filling the whole text.
    TJsonFlat Object()
    {
        TJsonFlat object;
        Expect('{');
        if (Peek() == '}') {
            ++pos_;
        } else {
            do {
                std::string key = String();
                Expect(':');
                object[key] = Value();
            } while (Accept(','));
            Expect('}');
        }
        if (pos_ != text_.size())
            throw std::runtime_error("text after the object");
        return object;
    }

private:
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Accept(char c)
    {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }
    void Expect(char c)
    {
        if (!Accept(c))
            throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(pos_));
    }
    std::string String()
    {
        Expect('"');
        std::string value;
        while (Peek() != '"') {
            char c = text_.at(pos_++);
            if (static_cast<unsigned char>(c) < 0x20)
                throw std::runtime_error("raw control character");
            if (c == '\\') {
                c = text_.at(pos_++);
                static const std::map<char, char> escapes = {
                    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
                if (c == 'u') {
                    value += "\\u" + text_.substr(pos_, 4);
                    pos_ += 4;
                    continue;
                }
                c = escapes.at(c);
            }
            value += c;
        }
        ++pos_;
        return value;
    }
    TJsonValue Value()
    {
        if (Peek() == '"')
            return String();
        for (const auto& [word, value] : {std::pair<const char*, TJsonValue> {"true", true},
                 {"false", false}, {"null", nullptr}}) {
            if (text_.compare(pos_, std::strlen(word), word) == 0) {
                pos_ += std::strlen(word);
                return value;
            }
        }
        size_t used = 0;
        const double number = std::stod(text_.substr(pos_), &used);
        pos_ += used;
        return number;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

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
    };
    for (const auto& c : cases) {
        const TParseResult result = ParseCommandLine(c.Args);
        EXPECT_EQ(result.Error, c.Error) << ::testing::PrintToString(c.Args);
        EXPECT_EQ(result.Options.has_value(), std::string(c.Error).empty());
    }
    const TCliOptions options = *ParseCommandLine(cases[1].Args).Options;
    EXPECT_EQ(options.Jobs, 2);
    EXPECT_TRUE(options.Json);
    EXPECT_EQ(options.Files, (std::vector<std::string> {"a.mp4", "b.avi"}));
    EXPECT_EQ(OutputOptionsOf(options).ExtOptions, "vcodec=copy\nacodec=copy");
    const TCliOptions sized = *ParseCommandLine(cases[2].Args).Options;
    const TOutputOptions record = OutputOptionsOf(sized);
    EXPECT_EQ(record.FrameSize, "640x360");
    EXPECT_EQ(record.VideoBitrate, 1000000);
    EXPECT_EQ(record.AudioBitrate, -1);
    EXPECT_EQ(sized.LogLevel, llDebug);
}

TEST(CliOptions, OutputNamesAreNumberedUnlessOverwriting)
{
    const fs::path dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("names_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string source = (dir / "clip.avi").string();
    EXPECT_EQ(OutputFileName(source, "", ".mp4", false), (dir / "clip_(new).mp4").string());
    std::ofstream((dir / "clip_(new).mp4").string()) << "x";
    std::ofstream((dir / "clip_(new_1).mp4").string()) << "x";
    EXPECT_EQ(OutputFileName(source, "", ".mp4", false), (dir / "clip_(new_2).mp4").string());
    EXPECT_EQ(OutputFileName(source, "", ".mp4", true), (dir / "clip_(new).mp4").string());
    EXPECT_EQ(OutputFileName(source, "/elsewhere", ".mp4", true), "/elsewhere/clip_(new).mp4");
    fs::remove_all(dir);
}

TEST(CliJson, StringsStayValidJson)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\n\t\x01", "\"line\\r\\n\\t\\u0001\""},
        {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},
        {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(JsonString(text), json);
    EXPECT_EQ(TJsonObject().Add("n", 1).Add("q", 0.0 / 0.0).Add("ok", true).Text(), "{\"n\":1,\"q\":null,\"ok\":true}");
}

struct TRunResult {
    int Status;
    std::vector<std::string> Lines;
};

TRunResult RunCli(const std::string& args)
{
    const std::string command = std::string(VIDMORPH_CLI_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    TRunResult result {-1, {}};
    if (!pipe)
        return result;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        result.Lines.push_back(line);
    }
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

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

TEST_F(CliRun, ABatchWithTwoJobsGivesAParsableEventStream)
{
    const char* inputs[] = {kMp4H264Aac, kAviMpeg4Mp3, kMkvH264AacSrt};
    std::string args = "--jobs 2 --json --opt vcodec=copy --opt acodec=copy --opt sn=1 --out " + Quote(outDir.string());
    for (const char* input : inputs)
        args += " " + Quote(MediaPath(input));
    const TRunResult run = RunCli(args);
    ASSERT_EQ(run.Status, 0);

    std::map<std::string, int> counts;
    std::map<int, std::string> outputs;
    std::vector<int> terminations;
    for (const auto& line : run.Lines) {
        TJsonFlat event;
        ASSERT_NO_THROW(event = TFlatJsonReader(line).Object()) << line;
        const std::string kind = std::get<std::string>(event.at("event"));
        ++counts[kind];
        const int index = static_cast<int>(std::get<double>(event.at("index")));
        if (kind == "added")
            outputs[index] = std::get<std::string>(event.at("output"));
        if (kind == "terminate") {
            terminations.push_back(index);
            EXPECT_TRUE(std::get<bool>(event.at("finished"))) << line;
            EXPECT_FALSE(std::get<bool>(event.at("error"))) << line;
        }
        if (kind == "progress") {
            for (const char* key : {"frame", "fps", "time_ms", "q", "kbps", "size", "total_ms"})
                EXPECT_TRUE(event.count(key)) << key;
        }
        if (kind == "log") {
            EXPECT_TRUE(std::holds_alternative<std::string>(event.at("level"))) << line;
        }
    }
    EXPECT_EQ(counts["added"], 3);
    EXPECT_GE(counts["progress"], 3);
    ASSERT_EQ(terminations.size(), 4u);
    EXPECT_EQ(terminations.back(), -1);
    std::sort(terminations.begin(), terminations.end() - 1);
    EXPECT_EQ(terminations, (std::vector<int> {0, 1, 2, -1}));

    ASSERT_TRUE(LoadLibAV("", true));
    for (const auto& [index, output] : outputs) {
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(output, "")) << probe.LastErrMsg;
        EXPECT_EQ(probe.VideoStreamCount, 1) << output;
        EXPECT_EQ(probe.AudioStreamCount, 1) << output;
        TFormatInfo info {};
        probe.GetFormatInfo(info);
        EXPECT_NEAR(static_cast<double>(info.Duration), 3000000.0, 200000.0) << output;
    }
}

TEST_F(CliRun, ExitStatusAndProbeLines)
{
    EXPECT_EQ(RunCli("--jobs").Status, ExitUsage);
    EXPECT_EQ(RunCli("--opt vcodec=copy --out " + Quote(outDir.string()) + " " + Quote((outDir / "none.mp4").string()))
                  .Status,
        ExitSomeFailed);

    const TRunResult probe = RunCli("--probe " + Quote(MediaPath(kMp4H264Aac)) + " "
        + Quote((outDir / "none.mp4").string()));
    EXPECT_EQ(probe.Status, ExitSomeFailed);
    ASSERT_EQ(probe.Lines.size(), 2u);
    EXPECT_NE(probe.Lines[0].find("\"VideoStreamCount\":1"), std::string::npos) << probe.Lines[0];
    EXPECT_NE(probe.Lines[0].find("\"video\":{"), std::string::npos) << probe.Lines[0];
    const TJsonFlat failed = TFlatJsonReader(probe.Lines[1]).Object();
    EXPECT_NE(std::get<std::string>(failed.at("error")).find("no such file or directory"), std::string::npos);
}

} // namespace
} // namespace vidmorph::test
