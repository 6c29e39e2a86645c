/*
 * Keeps the books of a task that is converted in parts: it names the part files, derives each
 * part's records from the task's, adds up their progress and joins the results, while the caller
 * runs the parts. Video parts are numbered from 0 and the sound part, if there is one, comes last.
 * ClaimPartNames has to come before a part writes, because part files are deleted only under a
 * claim. Finish belongs after AllEnded has turned true.
 */
#include "component/SegmentedTask.h"

#include "component/RecordText.h"

#include "engine/FFmpeg.h"
#include "engine/OutputTarget.h"
#include "engine/SegmentJoin.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vidmorph {

namespace fs = std::filesystem;

// parts_ is sized from plan_, since the parameter has been moved from by then; plan_ must
// therefore stay declared before parts_.
TSegmentedTask::TSegmentedTask(TSegmentPlan plan, std::string output, std::string formatName, int64_t durationMs,
    bool withAudio)
    : plan_(std::move(plan))
    , output_(std::move(output))
    , formatName_(std::move(formatName))
    , durationMs_(durationMs)
    , withAudio_(withAudio)
    , parts_(plan_.Video.size() + (withAudio ? 1 : 0))
{
}

// Clears up after a task that is dropped without Finish; there is nobody left to tell of files
// that would not go.
TSegmentedTask::~TSegmentedTask()
{
    std::vector<std::string> ignored;
    RemovePartFiles(ignored);
}

int TSegmentedTask::PartCount() const
{
    return static_cast<int>(parts_.size());
}

bool TSegmentedTask::IsAudioPart(int part) const
{
    return withAudio_ && part == PartCount() - 1;
}

// Part files lie beside the output and keep its extension: for /v/film.mp4 they are
// /v/.film.seg0.mp4, /v/.film.seg1.mp4 and /v/.film.audio.mp4.
std::string TSegmentedTask::PartFile(int part) const
{
    const fs::path output(output_);
    const std::string kind = IsAudioPart(part) ? "audio" : "seg" + std::to_string(part);
    return (output.parent_path() / ("." + output.stem().string() + "." + kind + output.extension().string()))
        .string();
}

// symlink_status does not follow links, so a dangling link counts as taken too. So does a name
// whose state cannot be read, as its type is then not not_found.
bool TSegmentedTask::PartNamesFree() const
{
    for (int i = 0; i < PartCount(); ++i) {
        std::error_code error;
        if (fs::symlink_status(PartFile(i), error).type() != fs::file_type::not_found
            || fs::symlink_status(TemporaryOutputName(PartFile(i)), error).type() != fs::file_type::not_found)
            return false;
    }
    return true;
}

// Creates nothing; it records that the names were free, so that files found there later count as
// this task's own. Called again after parts have written, it would find the names taken and drop
// the claim.
bool TSegmentedTask::ClaimPartNames()
{
    claimed_ = PartNamesFree();
    return claimed_;
}

std::vector<std::string> TSegmentedTask::PartOptions(int part) const
{
    return IsAudioPart(part) ? AudioPartOptions() : VideoPartOptions(plan_.Video[static_cast<size_t>(part)]);
}

int64_t TSegmentedTask::PartStartMs(int part) const
{
    return IsAudioPart(part) ? 0 : InputStartMs(plan_.Video[static_cast<size_t>(part)]);
}

std::string TSegmentedTask::PartRecords(const std::string& taskRecords, int part) const
{
    TInputOptions input;
    TOutputOptions output;
    std::string error;
    if (!RecordsFromText(taskRecords, input, output, error))
        throw std::logic_error("the task's own records do not read back: " + error);
    // With a start of 0 the task's own StartTime stays, as for the first video part and the sound
    // part.
    if (const int64_t startMs = PartStartMs(part); startMs > 0)
        input.StartTime = static_cast<int32_t>(startMs);
    output.FileName = PartFile(part);
    // Keeps the task's last option and the part's first on separate lines: "g=50" becomes "g=50",
    // "an=1", "vframes=250".
    if (!output.ExtOptions.empty() && output.ExtOptions.back() != '\n')
        output.ExtOptions += '\n';
    const std::vector<std::string> options = PartOptions(part);
    for (size_t i = 0; i < options.size(); ++i)
        output.ExtOptions += (i == 0 ? "" : "\n") + options[i];
    return RecordsToText(input, output);
}

int64_t TSegmentedTask::PartDurationMs(int part) const
{
    return IsAudioPart(part) ? durationMs_ : plan_.Video[static_cast<size_t>(part)].DurationMs;
}

// The sound part counts by its source time as the pictures do: it covers
// the whole task, the video parts together cover it once more.
TTaskProgress TSegmentedTask::Progress(int part, const TPartProgress& progress)
{
    // Stores the part's latest report; the totals are then built anew from the latest reports of
    // all parts.
    parts_[static_cast<size_t>(part)].Progress = progress;
    TTaskProgress task;
    int64_t doneMs = 0;
    int64_t totalMs = 0;
    for (int i = 0; i < PartCount(); ++i) {
        const TPartProgress& p = parts_[static_cast<size_t>(i)].Progress;
        const int64_t partMs = PartDurationMs(i);
        totalMs += partMs;
        // A finished part counts in full even if its last report fell short, and a running one no
        // further than its own length.
        doneMs += parts_[static_cast<size_t>(i)].Finished ? partMs : std::clamp<int64_t>(p.TimeMs, 0, partMs);
        task.Size += p.Size;
        if (IsAudioPart(i))
            continue;
        task.Frame += p.Frame;
        task.Fps += p.Fps;
    }
    // Q cannot be added up, so the reporting part's value stands for the task.
    task.Q = progress.Q;
    task.TotalMs = durationMs_;
    // Scales back to the task's length. For 60000 ms in two halves plus sound, totalMs is 120000;
    // with 15000 done of each half and 30000 of the sound, TimeMs is 60000 * 60000 / 120000 =
    // 30000.
    task.TimeMs = totalMs > 0 ? doneMs * durationMs_ / totalMs : 0;
    // Bits per millisecond are kilobits per second.
    task.Kbps = task.TimeMs > 0 ? static_cast<double>(task.Size) * 8 / static_cast<double>(task.TimeMs) : 0;
    return task;
}

// The first end of a part counts and repeats are ignored. A part that ends neither finished nor in
// error was stopped, and Finish then joins what there is. Of several failures the first is kept.
void TSegmentedTask::EndPart(int part, bool finished, bool error, const std::string& message)
{
    TPartState& state = parts_[static_cast<size_t>(part)];
    if (state.Ended)
        return;
    state.Ended = true;
    state.Finished = finished;
    if (error && !failure_)
        failure_ = message;
}

void TSegmentedTask::Fail(const std::string& message)
{
    if (!failure_)
        failure_ = message;
}

bool TSegmentedTask::AllEnded() const
{
    return std::all_of(parts_.begin(), parts_.end(), [](const TPartState& p) { return p.Ended; });
}

// After a failure nothing is joined. The part files go in either case, but not before the join has
// read them, and a file that cannot be removed is listed without making the task an error.
TSegmentedEnd TSegmentedTask::Finish(TStoppedOutput stopped)
{
    TSegmentedEnd end;
    if (failure_) {
        end.Error = true;
        end.Message = *failure_;
    } else {
        const bool complete = std::all_of(parts_.begin(), parts_.end(), [](const TPartState& p) { return p.Finished; });
        end = Join(complete, stopped);
    }
    RemovePartFiles(end.Problems);
    return end;
}

TSegmentedEnd TSegmentedTask::Join(bool complete, TStoppedOutput stopped)
{
    TJoinRequest request;
    request.FinalName = output_;
    request.FormatName = formatName_;
    // The sound of a stopped task may reach further than its pictures.
    request.CutAudioAtVideoEnd = !complete;
    // A stopped part left what it wrote under its name, as a stopped task
    // does; the parts after the first stopped one would leave a gap.
    std::error_code error;
    // With part 0 finished, 1 stopped and 2 finished, parts 0 and 1 are joined. A missing file
    // ends the run before its part, an unfinished part after it.
    for (size_t i = 0; i < plan_.Video.size(); ++i) {
        const std::string file = PartFile(static_cast<int>(i));
        if (!fs::is_regular_file(file, error))
            break;
        request.Video.push_back(file);
        if (!parts_[i].Finished)
            break;
    }
    if (withAudio_ && fs::is_regular_file(PartFile(PartCount() - 1), error))
        request.Audio = PartFile(PartCount() - 1);
    TSegmentedEnd end {complete, false, {}, {}};
    // Without pictures there is nothing to join, even if the sound part left a file.
    if (request.Video.empty())
        return end;
    // A stopped task's join is a stopped task's output: never under the
    // final name.
    TOutputTarget target = PlanOutputTarget(output_, true);
    request.WrittenName = target.WrittenName;
    // An exception becomes the end's message, so that Finish still gets to remove the part files.
    try {
        std::string failure;
        std::string keptAs;
        if (JoinSegments(request) > 0
            && !(complete ? CommitOutputTarget(target, failure) : EndStoppedTarget(target, stopped, keptAs, failure)))
            end = {false, true, failure, {}};
    } catch (const std::exception& e) {
        end = {false, true, e.what(), {}};
    }
    // Reached after success, failure and exception alike.
    DiscardOutputTarget(target);
    return end;
}

// Each part's file under its final name, and under the temporary name of
// its own process when that ended before renaming it.
void TSegmentedTask::RemovePartFiles(std::vector<std::string>& problems)
{
    // Without a claim, files under these names may belong to something else.
    if (!claimed_)
        return;
    for (int i = 0; i < PartCount(); ++i) {
        for (const std::string& file : {PartFile(i), TemporaryOutputName(PartFile(i))}) {
            std::error_code error;
            if (fs::is_regular_file(file, error) && !fs::remove(file, error))
                problems.push_back(file + ": " + error.message());
        }
    }
}

} // namespace vidmorph
