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
    std::vector<std::string> ExtraOptions; // KEY=VALUE, in order
    int Jobs = 1; // 0: one task after another in the front end's own thread
    int Threads = 0;
    TLogLevel LogLevel = llInfo;
    bool Json = false;
    bool Probe = false;
    bool ListPresets = false;
    bool Help = false;
    std::vector<std::string> Files;
};

// The options, or an explanation of what is wrong with them.
struct TParseResult {
    std::optional<TCliOptions> Options;
    std::string Error;
};

TParseResult ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();
const char* LogLevelName(TLogLevel level);

// The libraries read a name as a URL: relative "a:b.mp4", "pipe:1" or
// "http://host/x" would name a protocol. An absolute name always means a file.
std::string AbsoluteFileName(const std::string& name);

} // namespace vidmorph::cli
