#pragma once
// What vidmorph-cli draws on a terminal: a progress bar for each running
// task and a total line with the time left, kept below the log lines, and a
// summary table at the end. Pure text: the batch decides where it goes.
#include <cstdint>
#include <string>
#include <vector>

namespace vidmorph::cli {

enum class TTaskEnd { Finished, Failed, Stopped };

class TTerminalProgress {
public:
    explicit TTerminalProgress(int width = 100);

    void AddTask(const std::string& input, int64_t totalMs);
    // Times are the caller's monotonic clock in milliseconds.
    void Progress(int index, int64_t doneMs, int64_t totalMs, int fps, int64_t nowMs);
    void End(int index, TTaskEnd end, int64_t outputSize, int64_t nowMs);

    // One line per running task, then the total line.
    std::vector<std::string> Lines(int64_t nowMs) const;
    // Erases the block drawn last and draws the current one.
    std::string Redraw(int64_t nowMs);
    // Erases the block drawn last, so that a log line can take its place.
    std::string Erase();
    // File, result, time and size of every task.
    std::string SummaryTable() const;

private:
    struct TTask {
        std::string Name;
        int64_t TotalMs = 0;
        int64_t DoneMs = 0;
        int Fps = 0;
        int64_t StartedMs = -1;
        int64_t EndedMs = -1;
        bool Ended = false;
        TTaskEnd End = TTaskEnd::Finished;
        int64_t OutputSize = 0;
    };

    std::string TaskLine(const TTask& task, int64_t nowMs) const;
    std::string TotalLine(int64_t nowMs) const;

    int width_;
    std::vector<TTask> tasks_;
    int64_t startedMs_ = -1;
    int drawnLines_ = 0;
};

// "[#####.....]" with fraction of width filled.
std::string ProgressBar(double fraction, int width);
// h:mm:ss.
std::string ClockText(int64_t ms);
// "12.3 MB" and the like.
std::string SizeText(int64_t bytes);

} // namespace vidmorph::cli
