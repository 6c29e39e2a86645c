#pragma once
// Where an output file's bytes go while it is written. A file is written
// under a hidden temporary name beside its final one and renamed only when
// its task ends as designed, so that a killed or crashed run never leaves a
// file that looks finished under the final name. Devices, pipes and network
// outputs are written in place and never removed.
#include <string>

namespace vidmorph {

struct TOutputTarget {
    std::string FinalName;
    // The name the bytes go to: the temporary name, or FinalName in place.
    std::string WrittenName;
    // Whether this run made the file at WrittenName; only such a file is
    // ever removed.
    bool Created = false;
    bool Committed = false;
};

// ".NAME.part" in the folder of finalName.
std::string TemporaryOutputName(const std::string& finalName);

// The target of an output. ownsFile: the muxer writes through a byte stream
// the engine opens (not an AVFMT_NOFILE format).
TOutputTarget PlanOutputTarget(const std::string& finalName, bool ownsFile);

// Brings a written file to its final name; a file that received no data is
// removed instead. False with the reason in error when the rename fails.
bool CommitOutputTarget(TOutputTarget& target, std::string& error);

// Removes the file this run made and did not bring to its final name.
void DiscardOutputTarget(TOutputTarget& target);

} // namespace vidmorph
