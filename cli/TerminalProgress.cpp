/*
 * Keeps the state of each task in a batch and turns it into text for a terminal. Tasks are
 * appended by AddTask, and their position is the index that Progress and End take. Redraw and
 * Erase share a count of the lines on screen, so their texts have to be printed in the order they
 * were returned, and other output may follow only an Erase. No clock is read and no stream written
 * here: the caller passes the time in and prints the result.
 */
#include "cli/TerminalProgress.h"

#include <algorithm>
#include <cstdio>

namespace vidmorph::cli {

namespace {

// Holds at most 255 characters. The values pass through C varargs, so a std::string has to be
// given as its c_str().
std::string Format(const char* format, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A total of 0 means unknown and gives 0.0, which also avoids the division. The upper clamp
// matters to ProgressBar, which cannot draw more than a full bar.
double Fraction(int64_t done, int64_t total)
{
    return total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
}

// Remaining wall time for leftMs of source at the rate seen so far; -1 unknown.
int64_t Remaining(int64_t doneMs, int64_t activeMs, int64_t leftMs)
{
    if (doneMs <= 0 || activeMs <= 0)
        return -1;
    // With 10000 ms of source done in 5000 ms, 30000 ms of source needs another 15000 ms. The
    // product is taken in double, where two large counts cannot overflow.
    return int64_t(double(std::max<int64_t>(leftMs, 0)) * double(activeMs) / double(doneMs));
}

// Pads a short name and keeps the end of a long one, where the extension is: "holiday-video.mp4"
// in 12 becomes "...video.mp4". Width has to be at least 3; the callers pass 12 or more. Lengths
// are in bytes.
std::string Fitted(const std::string& name, size_t width)
{
    if (name.size() <= width)
        return name + std::string(width - name.size(), ' ');
    return "..." + name.substr(name.size() - (width - 3));
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* EndText(TTaskEnd end)
{
    switch (end) {
    case TTaskEnd::Finished:
        return "finished";
    case TTaskEnd::Failed:
        return "failed";
    case TTaskEnd::Stopped:
        return "stopped";
    }
    return "";
}

} // namespace

// Rounds to the nearest cell: 0.48 of 20 is 9.6 and fills 10. The fraction has to lie within 0 and
// 1, or one of the two counts turns negative and, as size_t, huge.
std::string ProgressBar(double fraction, int width)
{
    const int filled = int(fraction * width + 0.5);
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
}

// Part seconds are dropped, negative times show as 0:00:00 and hours are not wrapped into days:
// 3725000 gives 1:02:05.
std::string ClockText(int64_t ms)
{
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    return Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
        static_cast<long long>(s % 60));
}

// Units step by 1024, so 1536 gives "1.5 KB".
std::string SizeText(int64_t bytes)
{
    if (bytes < 1024)
        return Format("%lld B", static_cast<long long>(bytes));
    if (bytes < 1024 * 1024)
        return Format("%.1f KB", bytes / 1024.0);
    if (bytes < 1024LL * 1024 * 1024)
        return Format("%.1f MB", bytes / (1024.0 * 1024));
    return Format("%.2f GB", bytes / (1024.0 * 1024 * 1024));
}

TTerminalProgress::TTerminalProgress(int width)
    : width_(std::max(width, 60))
{
}

void TTerminalProgress::AddTask(const std::string& input, int64_t totalMs)
{
    tasks_.push_back({BaseName(input), std::max<int64_t>(totalMs, 0)});
}

// The first report starts the task's clock, and the first of all starts the batch's, so time spent
// waiting does not lower the rates. An unknown index is ignored.
void TTerminalProgress::Progress(int index, int64_t doneMs, int64_t totalMs, int fps, int64_t nowMs)
{
    if (index < 0 || index >= int(tasks_.size()))
        return;
    TTask& task = tasks_[size_t(index)];
    if (startedMs_ < 0)
        startedMs_ = nowMs;
    if (task.StartedMs < 0)
        task.StartedMs = nowMs;
    task.DoneMs = doneMs;
    // A report without a total keeps the one known from AddTask.
    if (totalMs > 0)
        task.TotalMs = totalMs;
    task.Fps = fps;
}

void TTerminalProgress::End(int index, TTaskEnd end, int64_t outputSize, int64_t nowMs)
{
    if (index < 0 || index >= int(tasks_.size()))
        return;
    TTask& task = tasks_[size_t(index)];
    task.Ended = true;
    task.End = end;
    task.EndedMs = nowMs;
    task.OutputSize = outputSize;
    // The last report may fall short of the end. Failed and stopped tasks keep the point they
    // reached.
    if (end == TTaskEnd::Finished)
        task.DoneMs = task.TotalMs;
}

// Expects a task that has started, which Lines checks; with StartedMs at -1 the active time would
// be meaningless.
std::string TTerminalProgress::TaskLine(const TTask& task, int64_t nowMs) const
{
    const int64_t activeMs = nowMs - task.StartedMs;
    const double fraction = Fraction(task.DoneMs, task.TotalMs);
    const int64_t left = Remaining(task.DoneMs, activeMs, task.TotalMs - task.DoneMs);
    // Sound alone has no frames: its fps is left out.
    const std::string fps = task.Fps > 0 ? Format("%4d fps", task.Fps) : std::string(8, ' ');
    // The speed is source time over wall time: 5000 ms in 2000 ms shows 2.5x. The fps column is 8
    // characters wide whether filled or blank, so the columns line up.
    const std::string tail = Format(" %3d%% %s %5.1fx ETA %s", int(fraction * 100), fps.c_str(),
        activeMs > 0 ? double(task.DoneMs) / double(activeMs) : 0.0, left < 0 ? "-:--:--" : ClockText(left).c_str());
    const int nameWidth = std::clamp(width_ / 4, 12, 40);
    // The 3 covers the blank after the name and the bar's two brackets. At width 100 the name
    // takes 25 and a usual tail 33, which leaves 39 cells.
    const int barWidth = std::max(width_ - nameWidth - int(tail.size()) - 3, 10);
    return Fitted(task.Name, size_t(nameWidth)) + " " + ProgressBar(fraction, barWidth) + tail;
}

// The batch's time left: the source still to convert in every task, at the
// rate the batch has converted so far.
std::string TTerminalProgress::TotalLine(int64_t nowMs) const
{
    int64_t totalMs = 0;
    int64_t doneMs = 0;
    int ended = 0;
    for (const TTask& task : tasks_) {
        totalMs += task.TotalMs;
        // An ended task counts in full even if it failed or was stopped, since none of its source
        // is left to wait for.
        doneMs += task.Ended ? task.TotalMs : task.DoneMs;
        ended += task.Ended;
    }
    // Before the first report the active time is 0, for which Remaining gives -1 and the line
    // shows dashes.
    const int64_t activeMs = startedMs_ < 0 ? 0 : nowMs - startedMs_;
    const int64_t left = Remaining(doneMs, activeMs, totalMs - doneMs);
    const double fraction = Fraction(doneMs, totalMs);
    const std::string head = Format("total %d/%zu", ended, tasks_.size());
    const std::string tail = Format(" %3d%% elapsed %s ETA %s", int(fraction * 100), ClockText(activeMs).c_str(),
        left < 0 ? "-:--:--" : ClockText(left).c_str());
    const int nameWidth = std::clamp(width_ / 4, 12, 40);
    const int barWidth = std::max(width_ - nameWidth - int(tail.size()) - 3, 10);
    return Fitted(head, size_t(nameWidth)) + " " + ProgressBar(fraction, barWidth) + tail;
}

std::vector<std::string> TTerminalProgress::Lines(int64_t nowMs) const
{
    std::vector<std::string> lines;
    for (const TTask& task : tasks_)
        if (task.StartedMs >= 0 && !task.Ended)
            lines.push_back(TaskLine(task, nowMs));
    lines.push_back(TotalLine(nowMs));
    return lines;
}

// Relies on the cursor standing just below the block, where Redraw's last newline leaves it. The
// count ends at 0, so a second call returns empty text.
std::string TTerminalProgress::Erase()
{
    std::string text;
    // Up one line and clear it, once for each line drawn.
    for (; drawnLines_ > 0; --drawnLines_)
        text += "\x1b[1A\x1b[2K";
    return text;
}

std::string TTerminalProgress::Redraw(int64_t nowMs)
{
    // Has to come before the loop: it uses up the old count, which the loop then builds anew.
    std::string text = Erase();
    for (const std::string& line : Lines(nowMs)) {
        text += line + "\n";
        ++drawnLines_;
    }
    return text;
}

std::string TTerminalProgress::SummaryTable() const
{
    // 4 is the length of the heading "file".
    size_t nameWidth = 4;
    for (const TTask& task : tasks_)
        nameWidth = std::max(nameWidth, task.Name.size());
    std::string table = Format("%-*s  %-8s  %8s  %10s\n", int(nameWidth), "file", "result", "time", "size");
    for (const TTask& task : tasks_) {
        // A task that ended without a report has no start time: it shows its result, but "-" as
        // its time.
        const bool ran = task.StartedMs >= 0 && task.EndedMs >= 0;
        // End is Finished by default, so the size also asks for Ended; a task that never ran would
        // otherwise show 0 B.
        table += Format("%-*s  %-8s  %8s  %10s\n", int(nameWidth), task.Name.c_str(),
            task.Ended ? EndText(task.End) : "not run", ran ? ClockText(task.EndedMs - task.StartedMs).c_str() : "-",
            task.End == TTaskEnd::Finished && task.Ended ? SizeText(task.OutputSize).c_str() : "-");
    }
    return table;
}

} // namespace vidmorph::cli
