#pragma once
// A long task that would leave cores idle runs as parts side by side: its
// video cut into contiguous ranges of the source's frames, each converted
// with the task's video settings and no sound, and one part with the whole
// sound and no video; a join then copies them into the task's output. The
// plan says where to cut and how many codec threads each part gets; who
// runs the parts (child processes here, cluster jobs elsewhere) is the
// caller's business.
#include "component/BatchPlanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph {

struct TSegment {
    int64_t FirstFrame = 0;
    int64_t FrameCount = 0; // 0: to the end of the source
    // Where the part's first picture lies after the start of the file, which
    // is where the join puts it in the output; 0 for the first part, which
    // is converted from the start as the whole task would be.
    int64_t StartUs = 0;
    int64_t DurationMs = 0; // of the source's time, for progress
};

struct TSegmentPlan {
    std::vector<TSegment> Video; // one part or none: the task runs whole
    int Threads = 0;             // codec threads of each video part
    bool Segmented() const { return Video.size() > 1; }
};

// The user's numbers; nullopt leaves them to the plan.
struct TSegmentChoice {
    std::optional<int> Segments; // parts of the video; 1: the task runs whole
    std::optional<int> Jobs;     // the batch's tasks at once: a plan of the user's own, no parts
    std::optional<int> Threads;  // codec threads of each part
};

// The parts of one task of a batch of tasksInBatch. Without a number of the
// user's, only a lone task is cut, into as many parts as its work fills
// (each part's process costs the same whatever its length) up to the cores
// and the free memory. A task
// whose output changes the frame rate, or keeps only part of the source's
// time, or has no coded video, or whose key frames the probe could not
// list, or whose pictures do not fall one a frame of its base rate, runs
// whole. Cuts go to the key frames nearest to an even split.
TSegmentPlan PlanSegments(const TTaskProfile& task, const TMachine& machine, int tasksInBatch,
    const TSegmentChoice& choice);

// How many video parts a task of durationMs is cut into when its parts run
// on machines the plan cannot see: about a minute each, so that a part
// outweighs the cost of its job on any of them; under two minutes, whole
// (1).
int PartsByDuration(int64_t durationMs);

// The engine options (KEY=VALUE lines, after the task's own) of a video
// part and of the sound part.
std::vector<std::string> VideoPartOptions(const TSegment& segment);
// Where a video part's input starts (the input record's start time, which
// seeks before reading; the engine keeps the pictures from the one nearest
// to it on): 0 for the first part, else the next millisecond after the
// part's first picture, which stays the nearest at any rate below 500
// frames a second.
int64_t InputStartMs(const TSegment& segment);
std::vector<std::string> AudioPartOptions();

} // namespace vidmorph
