#pragma once
// Chooses how many tasks of a batch run at once and how many codec threads
// each gets, from the machine's cores and free memory and each task's size
// and codecs. Codec threads inside one task scale worse than separate tasks
// side by side, so a batch with many tasks runs many tasks with few threads
// each; a batch's last or only tasks, and heavy ones (large pictures, long,
// costly encoders), get more. A task's threads are fixed when it starts;
// the plan changes as tasks end. A number the user chose wins over the plan.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph {

// What the plan needs to know of one task; zeros where it is unknown.
struct TTaskProfile {
    int Width = 0; // the input's first video stream; 0 without video
    int Height = 0;
    int OutWidth = 0; // the output picture; 0 when as the input's
    int OutHeight = 0;
    int64_t DurationMs = 0;
    std::string Decoder; // codec name of the input's video
    std::string Encoder; // the output's video codec; empty: the container's default
    bool VideoCopied = false; // the video stream is copied, not coded
    bool NoVideo = false;     // no video is written
    bool NoAudio = false;     // no sound is written (or the source has none)
    // What cutting the source into parts needs: its frames per second, how
    // many frames it holds, the numbers of its key frames (from the
    // demuxer's index; empty when it has none) and where its first picture
    // lies after the start of the file. Zeros where unknown.
    double FrameRate = 0;
    // The container's base rate, at which the engine writes the source's
    // pictures one a frame where the output keeps the source's rate; apart
    // from FrameRate (the average) where pictures share a time.
    double BaseFrameRate = 0;
    int64_t FrameCount = 0;
    std::vector<int64_t> KeyFrames;
    int64_t FirstFrameUs = 0;
    // The output's frame rate as the record asks for it: 0 for the
    // source's, -1 for a rate the plan cannot read.
    double OutFrameRate = 0;
    bool Trimmed = false; // the output keeps only part of the source's time
};

struct TMachine {
    int Cores = 1;
    int64_t AvailableMiB = 0; // 0 when unknown: no memory limit is applied
    // This machine now: the cores this process may run on, /proc/meminfo's MemAvailable.
    static TMachine Now();
};

// The user's numbers; nullopt leaves them to the plan.
struct TPlanChoice {
    std::optional<int> Jobs;    // tasks at once (at least 1)
    std::optional<int> Threads; // codec threads per task, 0: as many as cores
};

// The tasks running under the plan, for a status line.
struct TPlanSummary {
    bool AutoJobs = true;
    bool AutoThreads = true;
    int Running = 0;
    int MinThreads = 0; // over the running tasks; 0: the libraries choose
    int MaxThreads = 0;
    int Cores = 1;
    int64_t AvailableMiB = 0;
};

class TBatchPlanner {
public:
    // tasks: by task index.
    TBatchPlanner(TMachine machine, TPlanChoice choice, std::vector<TTaskProfile> tasks);

    // The codec threads of task index when it may start now (and it counts
    // as running from here), 0 for as many as the libraries choose; nullopt
    // when it must wait for others to end.
    // Tasks start in the order they are asked for; one always may start
    // when nothing runs.
    std::optional<int> Start(int index);
    void End(int index);

    TPlanSummary Summary() const;
    // What would run at once if the batch started now.
    TPlanSummary Preview() const;

    // Estimates the plan works with, for one task with so many codec threads.
    static int64_t MemoryMiB(const TTaskProfile& task, int threads);
    static int UsefulThreads(const TTaskProfile& task, int cores);
    // The whole task's work, in seconds of x264-coded 360p pictures.
    static double Work(const TTaskProfile& task);

private:
    struct TRunning {
        int Index;
        int Threads;      // the codec threads it was given
        int CoresHeld;    // what it counts for beside the others
        int64_t MemoryMiB;
    };

    int AutoThreads(int index) const;
    int CodecThreads(int index, int coresHeld) const;
    bool MayStart(int index, int threads) const;
    int CoresHeld(int threads) const;
    double Weight(int index) const;

    TMachine machine_;
    TPlanChoice choice_;
    std::vector<TTaskProfile> tasks_;
    std::vector<bool> started_;
    std::vector<TRunning> running_;
};

// The plan as one line for the window's status bar, e.g.
// "Auto: 8 tasks at once, 1 codec thread each (8 cores)".
std::string PlanText(const TPlanSummary& summary);

} // namespace vidmorph
