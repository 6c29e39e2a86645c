#include "component/SegmentPlan.h"

#include <algorithm>
#include <cmath>

namespace vidmorph {

namespace {

// The work of one part at the least (see TBatchPlanner::Work): about two
// seconds of one core, against the few hundred milliseconds that every
// part's process spends starting and filling its encoder's look-ahead.
constexpr double MinPartWork = 10.0;
// Room left for the rest of the machine, as the batch plan leaves it.
constexpr double MemoryShare = 0.8;
// Parts by duration: about this long each, and no cut below twice that.
constexpr int64_t PartMs = 60000;
// As many as --segments takes.
constexpr int MaxParts = 64;

// Whether the source's pictures fall one a frame of the rate the output is
// written at, its base rate: where pictures share a time (a join of
// recordings that overlap) or leave gaps (a variable rate), a part of N
// pictures is not N frames of the output, and the parts would not add up to
// the whole.
bool OneFrameEach(const TTaskProfile& task)
{
    if (task.BaseFrameRate <= 0)
        return true;
    const auto frames = static_cast<double>(task.FrameCount);
    return std::abs(frames / task.FrameRate - frames / task.BaseFrameRate) * task.BaseFrameRate < 1.0;
}

// Parts start at key frames only: there the engine's seek lands on the
// part's first picture itself. Between key frames it would decode from the
// key frame before and drop what precedes the start by the pictures'
// times, which some sources (Matroska with B-frames and no decoding times)
// do not give exactly after a seek: parts would overlap.
bool Cuttable(const TTaskProfile& task)
{
    if (task.NoVideo || task.VideoCopied || task.Trimmed || task.FrameRate <= 0 || task.FrameCount < 2
        || task.OutFrameRate < 0 || task.KeyFrames.empty())
        return false;
    // The parts count frames: they must be the source's frames.
    return (task.OutFrameRate == 0 || std::abs(task.OutFrameRate - task.FrameRate) <= task.FrameRate * 1e-4)
        && OneFrameEach(task);
}

int AutoParts(const TTaskProfile& task, const TMachine& machine)
{
    int parts = std::min(machine.Cores, static_cast<int>(TBatchPlanner::Work(task) / MinPartWork));
    const int64_t partMiB = TBatchPlanner::MemoryMiB(task, std::max(machine.Cores / std::max(parts, 1), 1));
    if (machine.AvailableMiB > 0 && partMiB > 0)
        parts = std::min<int>(parts, static_cast<int>(machine.AvailableMiB * MemoryShare / partMiB));
    return parts;
}

// The key frame nearest to frame among those after the previous cut;
// nullopt when none is left.
std::optional<int64_t> CutNear(const std::vector<int64_t>& keys, int64_t frame, int64_t previous)
{
    const auto after = std::upper_bound(keys.begin(), keys.end(), previous);
    if (after == keys.end())
        return std::nullopt;
    const auto atOrPast = std::lower_bound(after, keys.end(), frame);
    if (atOrPast == after)
        return *after;
    if (atOrPast == keys.end() || frame - *(atOrPast - 1) <= *atOrPast - frame)
        return *(atOrPast - 1);
    return *atOrPast;
}

// The first frames of the parts: an even split moved to key frames. Where
// key frames are further apart than the parts would be long, a cut goes to
// the next key frame after the one before, so each part is about one group
// of pictures long.
std::vector<int64_t> CutFrames(const TTaskProfile& task, int parts)
{
    std::vector<int64_t> cuts {0};
    for (int i = 1; i < parts; ++i) {
        const std::optional<int64_t> cut = CutNear(task.KeyFrames, task.FrameCount * i / parts, cuts.back());
        if (!cut || *cut >= task.FrameCount)
            break;
        if (*cut > cuts.back())
            cuts.push_back(*cut);
    }
    return cuts;
}

} // namespace

TSegmentPlan PlanSegments(const TTaskProfile& task, const TMachine& machine, int tasksInBatch,
    const TSegmentChoice& choice)
{
    TSegmentPlan plan;
    if (!Cuttable(task))
        return plan;
    int parts = 1;
    if (choice.Segments)
        parts = *choice.Segments;
    else if (!choice.Jobs && !choice.Threads && tasksInBatch == 1)
        parts = AutoParts(task, machine);
    if (parts < 2)
        return plan;
    const std::vector<int64_t> cuts = CutFrames(task, static_cast<int>(std::min<int64_t>(parts, task.FrameCount)));
    if (cuts.size() < 2)
        return plan;
    for (size_t i = 0; i < cuts.size(); ++i) {
        TSegment segment;
        segment.FirstFrame = cuts[i];
        segment.FrameCount = i + 1 < cuts.size() ? cuts[i + 1] - cuts[i] : 0;
        const double startS = static_cast<double>(cuts[i]) / task.FrameRate;
        segment.StartUs = i == 0 ? 0 : task.FirstFrameUs + std::llround(startS * 1e6);
        const double endS = segment.FrameCount > 0 ? static_cast<double>(cuts[i + 1]) / task.FrameRate
                                                   : std::max(task.DurationMs / 1000.0, startS);
        segment.DurationMs = std::llround((endS - startS) * 1000);
        plan.Video.push_back(segment);
    }
    const int count = static_cast<int>(plan.Video.size());
    plan.Threads = choice.Threads ? *choice.Threads : std::max(std::max(machine.Cores, 1) / count, 1);
    return plan;
}

int PartsByDuration(int64_t durationMs)
{
    if (durationMs < 2 * PartMs)
        return 1;
    return static_cast<int>(std::min<int64_t>(std::llround(static_cast<double>(durationMs) / PartMs), MaxParts));
}

std::vector<std::string> VideoPartOptions(const TSegment& segment)
{
    std::vector<std::string> options {"an=1"};
    if (segment.FrameCount > 0)
        options.push_back("vframes=" + std::to_string(segment.FrameCount));
    return options;
}

int64_t InputStartMs(const TSegment& segment)
{
    // Just past the picture's time: a start a hair before it lands the seek
    // on the key frame a whole group earlier, and when that lies farther
    // back than a timestamp jump, the engine takes it for the start.
    return segment.FirstFrame > 0 ? segment.StartUs / 1000 + 1 : 0;
}

std::vector<std::string> AudioPartOptions()
{
    return {"vn=1"};
}

} // namespace vidmorph
