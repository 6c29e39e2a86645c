#include "component/BatchPlanner.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vidmorph {

namespace {

constexpr double ReferencePixels = 640.0 * 360.0;
constexpr double MiB = 1024.0 * 1024.0;
// A task whose duration the probe did not know counts as a minute long.
constexpr double UnknownDurationS = 60.0;
// Room left for the rest of the machine: the plan fills this share of the free memory.
constexpr double MemoryShare = 0.8;
// A child process with its libraries loaded, before any picture.
constexpr int64_t ProcessMiB = 40;

bool NameHas(const std::string& name, std::initializer_list<const char*> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return name.find(part) != std::string::npos; });
}

// Encoding cost per pixel against x264's default preset.
double EncoderCost(const std::string& encoder)
{
    if (NameHas(encoder, {"265", "hevc", "vp9", "av1", "aom", "svt"}))
        return 3.0;
    if (encoder.empty() || NameHas(encoder, {"264", "h264"}))
        return 1.0;
    return 0.3; // mpeg4, mpeg1/2, flv, h263, mjpeg and the like
}

double DecoderCost(const std::string& decoder)
{
    if (NameHas(decoder, {"hevc", "vp9", "av1"}))
        return 0.5;
    if (NameHas(decoder, {"h264"}))
        return 0.35;
    return 0.2;
}

// Pictures an encoder holds besides those of its threads: its look-ahead and references.
int EncoderFrames(const std::string& encoder)
{
    if (NameHas(encoder, {"265", "hevc"}))
        return 80;
    if (encoder.empty() || NameHas(encoder, {"264", "h264"}))
        return 50;
    if (NameHas(encoder, {"vp9", "av1", "aom", "svt"}))
        return 30;
    return 6;
}

double InputPixels(const TTaskProfile& task)
{
    // An input the probe could not measure counts as 720p.
    return task.Width > 0 && task.Height > 0 ? double(task.Width) * task.Height : 1280.0 * 720.0;
}

double OutputPixels(const TTaskProfile& task)
{
    return task.OutWidth > 0 && task.OutHeight > 0 ? double(task.OutWidth) * task.OutHeight : InputPixels(task);
}

// Work per second of media, in x264-encoded 360p pictures.
double WorkRate(const TTaskProfile& task)
{
    if (task.NoVideo)
        return 0.05;
    if (task.VideoCopied)
        return 0.02;
    return EncoderCost(task.Encoder) * OutputPixels(task) / ReferencePixels
        + DecoderCost(task.Decoder) * InputPixels(task) / ReferencePixels;
}

int CpusOfThisProcess()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

int64_t MemAvailableMiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        int64_t kib = 0;
        if (fields >> key >> kib && key == "MemAvailable:")
            return kib / 1024;
    }
    return 0;
}

} // namespace

TMachine TMachine::Now()
{
    return {CpusOfThisProcess(), MemAvailableMiB()};
}

TBatchPlanner::TBatchPlanner(TMachine machine, TPlanChoice choice, std::vector<TTaskProfile> tasks)
    : machine_(machine)
    , choice_(choice)
    , tasks_(std::move(tasks))
    , started_(tasks_.size(), false)
{
    machine_.Cores = std::max(machine_.Cores, 1);
    if (choice_.Jobs)
        choice_.Jobs = std::max(*choice_.Jobs, 1);
}

int64_t TBatchPlanner::MemoryMiB(const TTaskProfile& task, int threads)
{
    if (task.NoVideo || task.VideoCopied)
        return ProcessMiB;
    const double in = InputPixels(task) * 1.5 / MiB;
    const double out = OutputPixels(task) * 1.5 / MiB;
    // Frame threading keeps a set of pictures per thread in the decoder and the encoder.
    const double pictures = in * (4 + 2 * threads) + out * (EncoderFrames(task.Encoder) + 4 * threads);
    return ProcessMiB + static_cast<int64_t>(std::ceil(pictures));
}

int TBatchPlanner::UsefulThreads(const TTaskProfile& task, int cores)
{
    return std::clamp(static_cast<int>(std::ceil(WorkRate(task) * 3)), 1, std::max(cores, 1));
}

double TBatchPlanner::Work(const TTaskProfile& task)
{
    const double seconds = task.DurationMs > 0 ? task.DurationMs / 1000.0 : UnknownDurationS;
    return WorkRate(task) * seconds;
}

double TBatchPlanner::Weight(int index) const
{
    return Work(tasks_[static_cast<size_t>(index)]);
}

int TBatchPlanner::CoresHeld(int threads) const
{
    return threads <= 0 ? machine_.Cores : threads;
}

// The task's share of the cores among those that run beside it: the
// running ones and the next waiting ones, as many as can run at once.
int TBatchPlanner::AutoThreads(int index) const
{
    const size_t slots = static_cast<size_t>(choice_.Jobs.value_or(machine_.Cores));
    double total = Weight(index);
    size_t together = 1;
    for (const TRunning& r : running_) {
        total += Weight(r.Index);
        ++together;
    }
    for (size_t i = static_cast<size_t>(index) + 1; i < tasks_.size() && together < slots; ++i) {
        if (!started_[i]) {
            total += Weight(static_cast<int>(i));
            ++together;
        }
    }
    const double share = total > 0 ? machine_.Cores * Weight(index) / total : machine_.Cores;
    int threads = std::clamp(static_cast<int>(std::lround(share)), 1,
        UsefulThreads(tasks_[static_cast<size_t>(index)], machine_.Cores));
    // The running tasks keep their threads, and each waiting one that could
    // start beside this one keeps a core for itself.
    int held = 0;
    for (const TRunning& r : running_)
        held += r.CoresHeld;
    const int waitingBeside = static_cast<int>(together - 1 - running_.size());
    threads = std::min(threads, std::max(machine_.Cores - held - waitingBeside, 1));
    // Alone with every core, the libraries' own count (x264 takes more
    // threads than cores, to hide its waits) beats one thread a core.
    return together == 1 && threads == machine_.Cores ? 0 : threads;
}

bool TBatchPlanner::MayStart(int index, int threads) const
{
    if (running_.empty())
        return true;
    if (choice_.Jobs)
        return static_cast<int>(running_.size()) < *choice_.Jobs;
    int held = CoresHeld(threads);
    int64_t memory = MemoryMiB(tasks_[static_cast<size_t>(index)], CoresHeld(threads));
    for (const TRunning& r : running_) {
        held += r.CoresHeld;
        memory += r.MemoryMiB;
    }
    const bool memoryFits = machine_.AvailableMiB <= 0 || memory <= machine_.AvailableMiB * MemoryShare;
    return held <= machine_.Cores && memoryFits;
}

std::optional<int> TBatchPlanner::Start(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= tasks_.size() || started_[static_cast<size_t>(index)])
        return std::nullopt;
    const int cores = choice_.Threads ? *choice_.Threads : AutoThreads(index);
    if (!MayStart(index, cores))
        return std::nullopt;
    const int threads = choice_.Threads ? cores : CodecThreads(index, cores);
    started_[static_cast<size_t>(index)] = true;
    running_.push_back(
        {index, threads, CoresHeld(cores), MemoryMiB(tasks_[static_cast<size_t>(index)], CoresHeld(threads))});
    return threads;
}

// A task gets twice the threads of the cores it holds, up to what it can
// use: a running encoder cannot take more threads later, so the cores that
// a task beside it leaves when it ends would idle until the batch's next
// start, or to its end in the batch's tail. The extra threads take them up
// (eight clips eight at once: 0.8 times the wall time of one thread each,
// for 4 % more processor time).
int TBatchPlanner::CodecThreads(int index, int coresHeld) const
{
    if (coresHeld <= 0)
        return coresHeld;
    const int useful = UsefulThreads(tasks_[static_cast<size_t>(index)], machine_.Cores);
    return std::min({coresHeld * 2, std::max(useful, coresHeld), machine_.Cores});
}

void TBatchPlanner::End(int index)
{
    std::erase_if(running_, [index](const TRunning& r) { return r.Index == index; });
}

TPlanSummary TBatchPlanner::Summary() const
{
    TPlanSummary summary {!choice_.Jobs, !choice_.Threads, static_cast<int>(running_.size()), 0, 0, machine_.Cores,
        machine_.AvailableMiB};
    if (!running_.empty()) {
        const auto [low, high] = std::minmax_element(running_.begin(), running_.end(),
            [](const TRunning& a, const TRunning& b) { return a.Threads < b.Threads; });
        summary.MinThreads = low->Threads;
        summary.MaxThreads = high->Threads;
    }
    return summary;
}

TPlanSummary TBatchPlanner::Preview() const
{
    TBatchPlanner trial = *this;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        if (!trial.started_[i] && !trial.Start(static_cast<int>(i)))
            break;
    }
    return trial.Summary();
}

std::string PlanText(const TPlanSummary& summary)
{
    std::string text = summary.AutoJobs || summary.AutoThreads ? "Auto: " : "";
    text += std::to_string(summary.Running) + (summary.Running == 1 ? " task" : " tasks") + " at once, ";
    if (summary.MaxThreads <= 0)
        text += "codec threads as many as cores";
    else if (summary.MinThreads == summary.MaxThreads)
        text += std::to_string(summary.MaxThreads) + (summary.MaxThreads == 1 ? " codec thread" : " codec threads")
            + " each";
    else
        text += std::to_string(summary.MinThreads) + "-" + std::to_string(summary.MaxThreads) + " codec threads each";
    text += " (" + std::to_string(summary.Cores) + (summary.Cores == 1 ? " core" : " cores");
    if (summary.AvailableMiB > 0)
        text += ", " + std::to_string(summary.AvailableMiB) + " MiB free";
    return text + ")";
}

} // namespace vidmorph
