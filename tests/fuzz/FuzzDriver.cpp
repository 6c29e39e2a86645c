// vidmorph-fuzz: damaged copies of media files through the probe and a
// conversion, each in a child process with a time limit, so that a crash,
// a hang or a sanitizer report of the libraries or of our code shows up as
// that mutant's outcome instead of ending the run.
//
//   vidmorph-fuzz --seed S --count N --out DIR [--time-limit SECONDS] FILE...
//   vidmorph-fuzz --outside CLI --settings FILE [--preset P] --seed S --count N --out DIR
//                 [--time-limit SECONDS] FILE...
//
// The second form damages the files as an outside mutator does (bit noise
// at several ratios) and runs the program itself on them; a conversion that
// exits 0 with an output that does not verify counts as a finding too.
// Mutant i of seed S is always the same file, so a finding is made again by
// its two numbers; every bad mutant is kept in DIR with its description.
// Exit status: 0 when every mutant ended cleanly (converted or refused),
// 1 when one crashed, hung, drew a sanitizer report or falsely succeeded,
// 2 for a usage error.
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"
#include "probe/AVProbe.h"
#include "tests/fuzz/Mutator.h"
#include "tests/fuzz/OutsideMode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace vidmorph::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr int ChildConverted = 0;
constexpr int ChildRefused = 3;

struct TSettings {
    uint64_t Seed = 1;
    uint64_t Count = 100;
    unsigned TimeLimit = 20;
    fs::path Out;
    std::vector<fs::path> Files;
    fs::path Cli; // the outside mode's program
    fs::path SettingsFile;
    std::string Preset = "0";
};

bool ParseArguments(int argc, char** argv, TSettings& settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--outside" && hasValue)
            settings.Cli = argv[++i];
        else if (arg == "--settings" && hasValue)
            settings.SettingsFile = argv[++i];
        else if (arg == "--preset" && hasValue)
            settings.Preset = argv[++i];
        else if (arg == "--seed" && hasValue)
            settings.Seed = std::stoull(argv[++i]);
        else if (arg == "--count" && hasValue)
            settings.Count = std::stoull(argv[++i]);
        else if (arg == "--time-limit" && hasValue)
            settings.TimeLimit = static_cast<unsigned>(std::stoul(argv[++i]));
        else if (arg == "--out" && hasValue)
            settings.Out = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            settings.Files.emplace_back(arg);
        else
            return false;
    }
    return !settings.Out.empty() && !settings.Files.empty() && settings.Cli.empty() == settings.SettingsFile.empty();
}

TBytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const TBytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// What a user's conversion does with the file, in short: a probe, then two
// seconds of it through the scaler, the resampler and two encoders.
int ProbeAndConvert(const fs::path& input, const fs::path& output)
{
    {
        TAVProbe probe;
        if (!probe.LoadFile(input.string(), ""))
            return ChildRefused;
    }
    TCustomFFmpeg engine;
    try {
        if (!engine.OpenInputFile(input.string()))
            return ChildRefused;
        for (const auto& [name, value] : {std::pair {"t", "2"}, {"vcodec", "mpeg4"}, {"s", "160x120"},
                 {"acodec", "mp2"}, {"ar", "44100"}, {"ac", "2"}})
            engine.SetOption(name, value);
        if (!engine.OpenOutputFile(output.string()))
            return ChildRefused;
    } catch (const FFMpegException&) {
        return ChildRefused;
    }
    engine.Start(false, 3);
    return engine.HasError ? ChildRefused : ChildConverted;
}

enum class TOutcome { Converted, Refused, Crashed, Hung, Reported };

const char* NameOf(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Converted:
        return "converted";
    case TOutcome::Refused:
        return "refused";
    case TOutcome::Crashed:
        return "crashed";
    case TOutcome::Hung:
        return "hung";
    case TOutcome::Reported:
        return "sanitizer report or abnormal exit";
    }
    return "?";
}

TOutcome RunChild(const fs::path& input, const fs::path& output, unsigned timeLimit)
{
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::alarm(timeLimit);
        // exit, not _exit: a leak report is made at exit.
        std::exit(ProbeAndConvert(input, output));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? TOutcome::Hung : TOutcome::Crashed;
    switch (WEXITSTATUS(status)) {
    case ChildConverted:
        return TOutcome::Converted;
    case ChildRefused:
        return TOutcome::Refused;
    default:
        return TOutcome::Reported;
    }
}

int Run(const TSettings& settings)
{
    std::vector<TBytes> corpus;
    for (const fs::path& file : settings.Files)
        corpus.push_back(ReadFile(file));
    const TMutator mutator(corpus);
    fs::create_directories(settings.Out);
    if (!LoadLibAV("", true)) {
        std::cerr << LibAVLoadError() << '\n';
        return 2;
    }
    lib::av_log_set_level(AV_LOG_QUIET);
    int counts[5] = {};
    for (uint64_t index = 0; index < settings.Count; ++index) {
        std::string description;
        const TBytes mutant = mutator.Make(settings.Seed, index, description);
        const fs::path source = settings.Files[index % settings.Files.size()];
        const fs::path input = settings.Out / ("mutant" + source.extension().string());
        WriteFile(input, mutant);
        const TOutcome outcome = RunChild(input, settings.Out / "output.avi", settings.TimeLimit);
        ++counts[static_cast<int>(outcome)];
        if (outcome == TOutcome::Converted || outcome == TOutcome::Refused)
            continue;
        const std::string name = "bad-" + std::to_string(settings.Seed) + "-" + std::to_string(index);
        fs::copy_file(input, settings.Out / (name + source.extension().string()), fs::copy_options::overwrite_existing);
        std::cout << name << ": " << NameOf(outcome) << " (" << source.filename().string() << ", " << description
                  << ")\n";
    }
    fs::remove(settings.Out / "output.avi");
    std::cout << "mutants " << settings.Count << ": converted " << counts[0] << ", refused " << counts[1]
              << ", crashed " << counts[2] << ", hung " << counts[3] << ", sanitizer reports " << counts[4] << '\n';
    return counts[2] + counts[3] + counts[4] == 0 ? 0 : 1;
}

} // namespace

} // namespace vidmorph::fuzz

int main(int argc, char** argv)
{
    vidmorph::fuzz::TSettings settings;
    if (!vidmorph::fuzz::ParseArguments(argc, argv, settings)) {
        std::cerr << "usage: vidmorph-fuzz [--outside CLI --settings FILE [--preset P]] --seed S --count N --out DIR "
                     "[--time-limit SECONDS] FILE...\n";
        return 2;
    }
    if (!settings.Cli.empty())
        return vidmorph::fuzz::RunOutside({settings.Cli, settings.SettingsFile, settings.Preset, settings.Seed,
            settings.Count, settings.TimeLimit, settings.Out, settings.Files});
    return vidmorph::fuzz::Run(settings);
}
