#pragma once
// One run of vidmorph-cli over its files: records from the options, a task
// per file, the batch in the component, events printed as text or JSON, and
// the exit status.
#include "cli/CliOptions.h"
#include "cli/EventLoop.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vidmorph::cli {

enum TExitStatus { ExitAllFinished = 0, ExitSomeFailed = 1, ExitUsage = 2 };

// Set from the SIGINT handler; the loop stops the batch when it sees it.
extern std::atomic<bool> InterruptRequested;

// "LibAV" beside the executable (the system's search when it does not exist).
std::string LibraryFolder();

// The output name for a source: the folder, the source's base name, "_(new)"
// and the suffix; with overwrite off, the first of "_(new_1)", "_(new_2)", ...
// that does not exist yet when that one does.
std::string OutputFileName(const std::string& source, const std::string& outDir, const std::string& suffix,
    bool overwrite);

// The output record that the per-parameter options and --opt describe.
TOutputOptions OutputOptionsOf(const TCliOptions& options);

class TBatch {
public:
    TBatch(const TCliOptions& options, std::FILE* out, std::FILE* err);
    TExitStatus Run();

private:
    struct TTaskResult {
        std::string Input;
        std::string Output;
        bool Ended = false;
        bool Finished = false;
        bool Exception = false;
        std::string Message;
    };

    bool AddFile(const std::string& fileName);
    void Connect();
    void Print(std::FILE* stream, const std::string& line);
    void PrintSummary();
    TExitStatus Status() const;

    const TCliOptions& options_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex printLock_;
    TEventLoop loop_;
    TFFmpegVCL component_ {&loop_};
    std::vector<TTaskResult> results_; // by task index
    int failedAdds_ = 0;
    bool stopped_ = false;
};

} // namespace vidmorph::cli
