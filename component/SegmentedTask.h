#pragma once
// One task run as parts (see SegmentPlan.h): the parts' files beside the
// output, their progress summed into the task's by source time, their ends,
// and the join that makes the task's output of them. The task stays one
// task to its observers; the parts' files never outlive it.
#include "component/SegmentPlan.h"
#include "engine/OutputTarget.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph {

// A part's progress report, as a task's.
struct TPartProgress {
    int Frame = 0;
    int Fps = 0;
    int64_t TimeMs = 0; // converted so far, from the part's start
    double Q = 0;
    int64_t Size = 0;
};

// The task's progress over all its parts.
struct TTaskProgress {
    int Frame = 0;
    int Fps = 0;
    int64_t TimeMs = 0;
    double Q = 0;
    double Kbps = 0;
    int64_t Size = 0;
    int64_t TotalMs = 0;
};

struct TSegmentedEnd {
    bool Finished = false;
    bool Error = false;
    std::string Message;
    std::vector<std::string> Problems; // files that could not be removed
};

class TSegmentedTask {
public:
    // output: the task's final name; formatName: its forced format or empty.
    TSegmentedTask(TSegmentPlan plan, std::string output, std::string formatName, int64_t durationMs,
        bool withAudio);
    ~TSegmentedTask();
    TSegmentedTask(const TSegmentedTask&) = delete;
    TSegmentedTask& operator=(const TSegmentedTask&) = delete;

    // The video parts first, then the sound part when there is one.
    int PartCount() const;
    bool IsAudioPart(int part) const;
    // ".NAME.segN.EXT" (".NAME.audio.EXT") beside the output.
    std::string PartFile(int part) const;
    // No file has any of the parts' names (final or temporary) yet.
    bool PartNamesFree() const;
    // Takes the parts' names when no file has any of them yet; from then on
    // the task removes the files under them at the end, and only then: only
    // files this run made are ever removed. False: a name is taken.
    bool ClaimPartNames();
    // Engine options of the part, after the task's own, and where its input
    // starts (see InputStartMs).
    std::vector<std::string> PartOptions(int part) const;
    int64_t PartStartMs(int part) const;
    // The records of the part: the task's (RecordsToText), starting where
    // the part starts, with the part's own options last so that they win.
    std::string PartRecords(const std::string& taskRecords, int part) const;
    const TSegmentPlan& Plan() const { return plan_; }

    TTaskProgress Progress(int part, const TPartProgress& progress);
    // The first failure is the task's; every other part should then stop.
    void EndPart(int part, bool finished, bool error, const std::string& message);
    bool Failed() const { return failure_.has_value(); }
    // Fails the task with message unless a part failed it first.
    void Fail(const std::string& message);
    bool AllEnded() const;

    // Once every part has ended: joins them into the output under its
    // temporary name and brings it to its final name, when every part
    // finished, or when the task was stopped (then as far as the pictures
    // go without a gap, as a stopped task keeps what it wrote); removes the
    // parts' files in any case.
    TSegmentedEnd Finish(TStoppedOutput stopped);

private:
    struct TPartState {
        TPartProgress Progress;
        bool Ended = false;
        bool Finished = false;
    };

    int64_t PartDurationMs(int part) const;
    TSegmentedEnd Join(bool complete, TStoppedOutput stopped);
    void RemovePartFiles(std::vector<std::string>& problems);

    const TSegmentPlan plan_;
    const std::string output_;
    const std::string formatName_;
    const int64_t durationMs_;
    const bool withAudio_;
    std::vector<TPartState> parts_;
    std::optional<std::string> failure_;
    bool claimed_ = false;
};

} // namespace vidmorph
