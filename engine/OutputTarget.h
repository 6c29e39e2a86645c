#pragma once
// Where an output file's bytes go while it is written. A file is written
// under a hidden temporary name of its own run beside its final one, made
// exclusively, and brought to its final name only when its task ends as
// designed, without replacing a file that appeared there meanwhile; a run
// stopped part way keeps what it wrote beside the final name, marked as
// unfinished, or removes it. Devices, pipes and network outputs are written
// in place and never removed.
#include <sys/types.h>

#include <string>

namespace vidmorph {

// What becomes of an output whose run was stopped, or whose input ended
// before its promised end.
enum class TStoppedOutput {
    Partial, // kept beside the final name, as NAME_(未完成).EXT
    Remove,  // removed
    Final,   // brought to the final name as a complete one would (a part of a task, which its join reads)
};

struct TOutputTarget {
    std::string FinalName;
    // The name the bytes go to: the temporary name, or FinalName in place.
    std::string WrittenName;
    // Whether this run made the file at WrittenName; only such a file is
    // ever removed.
    bool Created = false;
    bool Committed = false;
    // The final name held a file when the target was planned: the front end
    // chose to overwrite it, so the commit may replace it.
    bool ReplacesFinal = false;
};

// ".NAME.PID.part" (".NAME.PID-N.part" for the Nth further one) in the
// folder of finalName: the temporary name of process pid's run.
std::string TemporaryOutputName(const std::string& finalName, pid_t pid, int number = 0);
// The temporary name of this process.
std::string TemporaryOutputName(const std::string& finalName);
// Removes the temporary files process pid left for finalName (it ended
// before it could); false with the reason in error when one stays.
bool RemoveTemporaryOutputs(const std::string& finalName, pid_t pid, std::string& error);

// "NAME_(未完成).EXT" beside finalName; "NAME_(未完成)(N).EXT" for number N > 0.
std::string PartialOutputName(const std::string& finalName, int number = 0);

// Renames from to to unless to exists (then false with errno EEXIST); where
// the file system cannot rename that way, a hard link and an unlink do it.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// The target of an output. ownsFile: the muxer writes through a byte stream
// the engine opens (not an AVFMT_NOFILE format). create: the temporary file
// is made now, exclusively, under a name no other run uses.
TOutputTarget PlanOutputTarget(const std::string& finalName, bool ownsFile, bool create = true);

// Brings a written file to its final name. False with the reason in error
// when the file is empty (it is removed then), when a file appeared at the
// final name since the target was planned, or when the rename fails.
bool CommitOutputTarget(TOutputTarget& target, std::string& error);

// Ends the target of a stopped run as stopped says. The name the file was
// kept under (empty when it was removed or there was none); false with the
// reason in error when that failed.
bool EndStoppedTarget(TOutputTarget& target, TStoppedOutput stopped, std::string& keptAs, std::string& error);

// Removes the file this run made and did not bring to its final name.
void DiscardOutputTarget(TOutputTarget& target);

} // namespace vidmorph
