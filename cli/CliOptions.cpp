/*
 * Turns the argument list into a TCliOptions, or into a message that says what is wrong.
 * ParseCommandLine walks the arguments once and looks each name up in two tables: one of flags
 * that set a bool, one of handlers that check and store a value. Rules that tie several options
 * together are checked after the walk, so the order of the options does not matter to them. The
 * walk also rebuilds the options in OptionArgs, less the manifest's own, so that a task child can
 * be given the same ones.
 */
#include "cli/CliOptions.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace vidmorph::cli {

namespace {

// The whole text must be one decimal number within min and max: "12k", " 12" and "+12" all fail. A
// number outside the range is still written to value before the answer is false, so a caller must
// not use value after a refusal.
bool ReadInt(const std::string& text, int& value, int min, int max)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A number too large for an int sets ec and is refused here; it does not wrap around. ptr ==
    // end is what refuses text after the digits.
    return !text.empty() && ec == std::errc() && ptr == end && value >= min && value <= max;
}

// "auto" leaves the number to the batch planner.
bool ReadCount(const std::string& text, std::optional<int>& value, int min, int max)
{
    // Clearing matters where the field has a number already: Segments starts at 1, so "--segments
    // auto" has to empty it, and "--jobs 4 --jobs auto" ends as auto.
    if (text == "auto") {
        value.reset();
        return true;
    }
    // Read into a local first, so that a refused text leaves the caller's value as it was.
    int number = 0;
    if (!ReadInt(text, number, min, max))
        return false;
    value = number;
    return true;
}

// Only checks: the handler keeps the text itself as Crf, so "18.5" goes on exactly as typed. A
// negative number or a text that goes on after the number is refused.
bool IsQuality(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= 0;
}

bool IsFrameSize(const std::string& text)
{
    // Splits at the first small x: "1280x720" gives 1280 and 720. "1280x720x2" fails because its
    // second half, "720x2", is not a number to its end, and "1280X720" fails for want of a small
    // x.
    const size_t x = text.find('x');
    int width = 0;
    int height = 0;
    return x != std::string::npos && ReadInt(text.substr(0, x), width, 1, 16384)
        && ReadInt(text.substr(x + 1), height, 1, 16384);
}

// Compares with StoppedOutputName, so the words read here and the words written there cannot drift
// apart. A new enum value has to be added to this list as well before it can be read.
std::optional<TStoppedOutput> ReadStoppedOutput(const std::string& text)
{
    for (const TStoppedOutput value : {TStoppedOutput::Partial, TStoppedOutput::Remove, TStoppedOutput::Final}) {
        if (text == StoppedOutputName(value))
            return value;
    }
    return std::nullopt;
}

// One row per option taking a value: it stores the value or says why not.
using TValueHandler = std::function<bool(TCliOptions&, const std::string&)>;

// The key is the option's full name with its dashes. Many handlers store the text before they
// check it, so after a false the options hold a refused value; ParseCommandLine then returns an
// error without the options. Where an option is given twice, the later value replaces the earlier
// one, except for --opt, which collects them.
const std::map<std::string, TValueHandler>& ValueOptions()
{
    static const std::map<std::string, TValueHandler> table = {
        {"--preset", [](TCliOptions& o, const std::string& v) { o.Preset = v; return !v.empty(); }},
        {"--settings", [](TCliOptions& o, const std::string& v) { o.Settings = v; return !v.empty(); }},
        {"--out", [](TCliOptions& o, const std::string& v) { o.OutDir = v; return !v.empty(); }},
        {"--size", [](TCliOptions& o, const std::string& v) { o.Size = v; return IsFrameSize(v); }},
        {"--vbitrate", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.VideoKbps, 1, 1000000); }},
        {"--rate", [](TCliOptions& o, const std::string& v) { o.Rate = v; return !v.empty(); }},
        {"--abitrate", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.AudioKbps, 1, 10000); }},
        {"--samplerate", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.SampleRate, 1, 1000000); }},
        {"--channels", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.Channels, 1, 2); }},
        {"--crf", [](TCliOptions& o, const std::string& v) { o.Crf = v; return IsQuality(v); }},
        {"--opt",
            [](TCliOptions& o, const std::string& v) {
                o.ExtraOptions.push_back(v);
                // The key may not be empty, but the value may: "g=50" and "g=" pass, "g" and "=50"
                // do not. The search for '=' comes first because front() must not be called on an
                // empty string.
                return v.find('=') != std::string::npos && v.front() != '=';
            }},
        {"--jobs", [](TCliOptions& o, const std::string& v) { return ReadCount(v, o.Jobs, 0, 64); }},
        {"--threads", [](TCliOptions& o, const std::string& v) { return ReadCount(v, o.Threads, 0, 64); }},
        {"--segments", [](TCliOptions& o, const std::string& v) { return ReadCount(v, o.Segments, 1, 64); }},
        {"--log-level", [](TCliOptions& o, const std::string& v) { return ReadLogLevel(v, o.LogLevel); }},
        {"--task-timeout", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.TaskTimeoutS, 0, 86400); }},
        {"--task-output", [](TCliOptions& o, const std::string& v) { o.TaskOutput = v; return !v.empty(); }},
        {"--task-records", [](TCliOptions& o, const std::string& v) { o.TaskRecords = v; return !v.empty(); }},
        {"--task-priority", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.TaskPriority, 0, 6); }},
        {"--stopped-output",
            [](TCliOptions& o, const std::string& v) {
                // An unknown word leaves the field empty, which is also its state when the option
                // is not given; the false returned next is what tells the two apart.
                o.StoppedOutput = ReadStoppedOutput(v);
                return o.StoppedOutput.has_value();
            }},
        {"--plan", [](TCliOptions& o, const std::string& v) { o.Plan = v; return !v.empty(); }},
        {"--run", [](TCliOptions& o, const std::string& v) { o.RunManifest = v; return !v.empty(); }},
        {"--index", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.Index, 0, 1 << 30); }},
        {"--collect", [](TCliOptions& o, const std::string& v) { o.Collect = v; return !v.empty(); }},
        {"--indices", [](TCliOptions& o, const std::string& v) { o.Indices = v; return !v.empty(); }},
        {"--task-wait",
            [](TCliOptions& o, const std::string& v) {
                o.TaskWait = v;
                return v == "copy" || v == "all";
            }},
        {"--submit",
            [](TCliOptions& o, const std::string& v) {
                o.Submit = v;
                return v == "slurm";
            }},
        {"--max-running", [](TCliOptions& o, const std::string& v) { return ReadInt(v, o.MaxRunning, 1, 100000); }},
        {"--partition", [](TCliOptions& o, const std::string& v) { o.Partition = v; return !v.empty(); }},
    };
    return table;
}

// Maps a name to the member it sets, so a new flag needs a field and a row here but no code in the
// parser. Two names may share a field, as --help and -h do.
const std::map<std::string, bool TCliOptions::*>& FlagOptions()
{
    static const std::map<std::string, bool TCliOptions::*> table = {
        {"--overwrite", &TCliOptions::Overwrite},
        {"--json", &TCliOptions::Json},
        {"--probe", &TCliOptions::Probe},
        {"--list-presets", &TCliOptions::ListPresets},
        {"--in-process", &TCliOptions::InProcess},
        {"--probe-service", &TCliOptions::ProbeService},
        {"--retry", &TCliOptions::Retry},
        {"--joins", &TCliOptions::Joins},
        {"--help", &TCliOptions::Help},
        {"-h", &TCliOptions::Help},
    };
    return table;
}

// The manifest's commands and their own options: none of them is what a
// task child converts with.
bool IsManifestOption(const std::string& name)
{
    // Takes the bare name without its value. An option missing from this list is copied into
    // OptionArgs and so reaches every task child, which matters when a new manifest option is
    // added.
    return name == "--plan" || name == "--run" || name == "--index" || name == "--collect" || name == "--indices"
        || name == "--retry" || name == "--joins";
}

// What is wrong with the manifest's commands as given, or empty.
std::string ManifestUsageError(const TCliOptions& o)
{
    // Each command given adds one, so "--plan a --run b" counts 2 and is refused. The same command
    // given twice counts once, since its later value replaced the first.
    const int commands = !o.Plan.empty() + !o.RunManifest.empty() + !o.Collect.empty() + !o.Indices.empty();
    if (commands > 1)
        return "--plan, --run, --collect and --indices go one at a time";
    // Index starts at -1 and --index accepts nothing below 0, so a negative number means that the
    // option was not given.
    if (!o.RunManifest.empty() && o.Index < 0)
        return "--run needs --index";
    if (o.RunManifest.empty() && o.Index >= 0)
        return "--index goes with --run";
    if (o.Retry && o.Collect.empty())
        return "--retry goes with --collect";
    if (o.Joins && o.Indices.empty())
        return "--joins goes with --indices";
    // --plan is not in this test, because it takes its files from the command line.
    if ((!o.RunManifest.empty() || !o.Collect.empty() || !o.Indices.empty()) && !o.Files.empty())
        return "the manifest names the files: " + o.Files.front() + " is one too many";
    return {};
}

} // namespace

// The first error ends the parse, and the result then holds a message and no options. Files and
// options may be mixed in any order, and a value may follow its option as the next argument or
// after an equals sign.
TParseResult ParseCommandLine(const std::vector<std::string>& args)
{
    TCliOptions options;
    bool onlyFiles = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as files. After "--" every argument does, which
        // lets a file name begin with a dash.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first '=' only, so "--opt=g=50" gives the name "--opt" and the value
        // "g=50". A single-dash argument is left whole: "-h=1" ends as an unknown option.
        if (const size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // A flag with a value, such as "--json=1", is not taken here. It falls through to the
        // value table, is not found there either, and is reported as unknown.
        if (auto flag = FlagOptions().find(name); flag != FlagOptions().end() && !value) {
            options.*(flag->second) = true;
            if (!IsManifestOption(name))
                options.OptionArgs.push_back(arg);
            continue;
        }
        const auto handler = ValueOptions().find(name);
        if (handler == ValueOptions().end())
            return {std::nullopt, "unknown option " + arg};
        if (!value) {
            if (i + 1 >= args.size())
                return {std::nullopt, "option " + name + " needs a value"};
            // Takes the next argument whatever it looks like: "--out --json" makes "--json" the
            // folder. Moving i on keeps the value from being read again as an option or a file.
            value = args[++i];
        }
        if (!handler->second(options, *value))
            return {std::nullopt, "invalid value for " + name + ": " + *value};
        // Written as one argument even if it came as two: "--crf 20" becomes "--crf=20". A value
        // that begins with a dash then still reads back as the value of its option.
        if (!IsManifestOption(name))
            options.OptionArgs.push_back(name + "=" + *value);
    }
    // With --submit the manifest itself is the one entry in Files, unlike the manifest commands
    // that carry its name as their value.
    if (!options.Submit.empty() && options.Files.size() != 1)
        return {std::nullopt, "--submit takes exactly one manifest"};
    // MaxRunning starts at 0 and the option accepts 1 or more, so above 0 means that it was given.
    if (options.Submit.empty() && (options.MaxRunning > 0 || !options.Partition.empty()))
        return {std::nullopt, "--max-running and --partition belong to --submit"};
    if (const std::string error = ManifestUsageError(options); !error.empty())
        return {std::nullopt, error};
    // --plan is left out on purpose: it names the manifest to write, and still needs input files
    // to plan.
    const bool manifestNamesFiles = !options.RunManifest.empty() || !options.Collect.empty() || !options.Indices.empty();
    // These modes have work without a file on the command line. A child started with --task-wait
    // is among them because its task arrives later, on standard input.
    if (!options.Help && !options.ListPresets && !options.ProbeService && options.TaskWait.empty()
        && !manifestNamesFiles && options.Files.empty())
        return {std::nullopt, "no input files"};
    if (!options.TaskOutput.empty() && options.Files.size() != 1)
        return {std::nullopt, "--task-output converts exactly one file"};
    if (!options.TaskRecords.empty() && options.TaskOutput.empty())
        return {std::nullopt, "--task-records needs --task-output"};
    // A single-task child speaks to its parent in event lines only.
    if (!options.TaskOutput.empty())
        options.Json = true;
    return {options, {}};
}

// The switch has no default, so a compiler that checks enums can point out a value added later.
// Partial leaves the switch and shares the last return, which also gives every path a result.
const char* StoppedOutputName(TStoppedOutput value)
{
    switch (value) {
    case TStoppedOutput::Remove:
        return "remove";
    case TStoppedOutput::Final:
        return "final";
    case TStoppedOutput::Partial:
        break;
    }
    return "partial";
}

std::string UsageText()
{
    // The options that the header marks as hidden are not listed here, since they are for the
    // program's own child processes.
    return "usage: vidmorph-cli [options] FILE...\n"
           "  --preset N|TITLE      preset of the settings file (default: its OutputFormat)\n"
           "  --settings FILE       settings file to read (default: as the window)\n"
           "  --out DIR             output folder (default: the source's folder)\n"
           "  --overwrite           reuse an existing output name instead of numbering\n"
           "  --size WxH --vbitrate KBPS --rate FPS --abitrate KBPS --samplerate HZ --channels 1|2\n"
           "  --crf N               constant quality for the preset's video encoder, instead of a bit rate\n"
           "  --opt KEY=VALUE       one extra engine option over the preset (repeatable, in order)\n"
           "  --jobs N|auto         tasks at once (default auto: from cores, memory and the files;\n"
           "                        0 runs them in this thread)\n"
           "  --threads N|auto      codec threads per task (0 = as many as cores; default auto)\n"
           "  --segments N|auto     convert a long file as N parts side by side, then join them\n"
           "                        (default auto: a lone long file fills the cores; 1: never)\n"
           "  --task-timeout SECS   stop a task that makes no progress for this long (default: never)\n"
           "  --in-process          run the tasks in this process, not each in a child of its own\n"
           "  --log-level quiet|error|info|debug|all\n"
           "  --json                one JSON object per line for every event instead of text\n"
           "  --probe               print each file's probe properties as one JSON object a line and exit\n"
           "  --list-presets        print index and title of every preset and exit\n"
           "\n"
           "       vidmorph-cli --plan MANIFEST [options] FILE...   resolve the batch into a job manifest\n"
           "       vidmorph-cli --run MANIFEST --index I [--json] [--threads N] [--task-timeout S]\n"
           "                                                        run one entry (skipped when its output verifies)\n"
           "       vidmorph-cli --collect MANIFEST [--retry] [--json]  verify every entry; --retry runs the failed again\n"
           "       vidmorph-cli --indices MANIFEST [--joins]        the work entries' indices (or the joins')\n"
           "       vidmorph-cli --submit slurm MANIFEST [--max-running K] [--partition P]\n"
           "                                                        run the manifest as Slurm job arrays\n";
}

// Uses the overload with an error code, so a failure returns the name unchanged and does not
// throw. The file need not exist; links are not followed, which ResolvedPlanOptions does itself
// where it needs it.
std::string AbsoluteFileName(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.string();
}

} // namespace vidmorph::cli
