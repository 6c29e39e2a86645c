#pragma once
// The command line of vidmorph-cli.
#include "component/FFmpegVCL.h"

#include <optional>
#include <string>
#include <vector>

namespace vidmorph::cli {

struct TCliOptions {
    std::string Preset; // index or title; empty: the settings' OutputFormat
    std::string Settings;
    std::string OutDir; // empty: the source's folder
    bool Overwrite = false;
    std::string Size;
    int VideoKbps = -1;
    std::string Rate;
    int AudioKbps = -1;
    int SampleRate = -1;
    int Channels = -1;
    std::string Crf; // a constant quality for the preset's video encoder; empty: the preset's own
    std::vector<std::string> ExtraOptions; // KEY=VALUE, in order
    // nullopt ("auto"): the batch planner chooses. Jobs 0: one task after
    // another in the front end's own thread. Threads 0: as many as cores.
    std::optional<int> Jobs;
    std::optional<int> Threads;
    // Parts of a long task's video converted side by side; nullopt: the
    // plan chooses (a lone long task is cut), 1: every task runs whole. Whole
    // by default: on eight cores the parts took as long as the whole task and
    // a sixth more processor time.
    std::optional<int> Segments = 1;
    TLogLevel LogLevel = llInfo;
    bool Json = false;
    bool Probe = false;
    bool ListPresets = false;
    bool Help = false;
    // Each task runs in a child process unless this is set (for debugging;
    // a crash or hang of a library then ends the whole batch).
    bool InProcess = false;
    int TaskTimeoutS = 0; // a child with no progress for this long is killed; 0: never
    // Hidden: the single-task mode of such a child. Its one file is
    // converted to exactly this name, its events are JSON lines on standard
    // output, for the parent to read.
    std::string TaskOutput;
    // Hidden, with TaskOutput: the task's records as the window built them
    // (see RecordsToText), instead of a preset's.
    std::string TaskRecords;
    // Hidden: the priority of the task's thread, as the window's converter
    // sets it (the engine's 0 idle … 3 normal … 6 time critical).
    int TaskPriority = 3;
    // Hidden: what a stopped task leaves of its output ("partial", "remove",
    // or "final" for a part of a task, which its join reads); unset, the
    // settings' DelFileWhenCanceled chooses.
    std::optional<TStoppedOutput> StoppedOutput;
    // Hidden: the probe process of a batch or a window (see ProbeServer.h).
    bool ProbeService = false;
    // Hidden: a task child started ahead of its task ("copy": it loads only
    // what copying streams needs, "all": every library); it then reads its
    // task's request line (TaskRequest.h) on standard input.
    std::string TaskWait;
    // Not an option: the records of a waiting child's request, which the
    // batch made and its probe process checked; they count as the batch's
    // own (its extra options over the record's fields).
    std::optional<std::string> CheckedRecords;
    // "slurm": hand the manifest (the one file) to Slurm instead of converting.
    std::string Submit;
    int MaxRunning = 0; // array tasks at once; 0: as many as Slurm allows
    std::string Partition;
    // A batch planned ahead into a manifest and run entry by entry,
    // anywhere (see Manifest.h): each names the manifest of its command.
    std::string Plan;
    std::string RunManifest;
    int Index = -1; // the entry --run runs
    std::string Collect;
    bool Retry = false; // --collect runs the failed entries again
    std::string Indices;
    bool Joins = false; // --indices lists the join entries instead of the work
    // Every argument that is not a file, in order, but those of the manifest's
    // commands: what a task child of the batch takes.
    std::vector<std::string> OptionArgs;
    std::vector<std::string> Files;
};

// The options, or an explanation of what is wrong with them.
struct TParseResult {
    std::optional<TCliOptions> Options;
    std::string Error;
};

TParseResult ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();
// "partial", "remove" or "final", as --stopped-output takes them.
const char* StoppedOutputName(TStoppedOutput value);

// The libraries read a name as a URL: relative "a:b.mp4", "pipe:1" or
// "http://host/x" would name a protocol. An absolute name always means a file.
std::string AbsoluteFileName(const std::string& name);

} // namespace vidmorph::cli
