#pragma once
// Joins the parts of a task converted side by side into the task's output
// by copying their packets: the video parts one after another, each starting
// where the one before ended, and the sound part as it was coded once, so no
// priming or gap appears at a join.
#include <cstdint>
#include <string>
#include <vector>

namespace vidmorph {

struct TJoinRequest {
    std::vector<std::string> Video; // the parts' files, in the order of the source
    std::string Audio;            // empty: no sound
    std::string FinalName;        // names the output format when FormatName is empty
    std::string FormatName;
    std::string WrittenName;      // where the bytes go
    // The video parts hold only the first part of the source's time (a
    // stopped task): the sound ends where the pictures do.
    bool CutAudioAtVideoEnd = false;
};

// Throws FFMpegException naming the part and the reason: a part that cannot
// be read, one whose coding setup differs from the first part's (its
// pictures could not be decoded with the first part's), or timestamps that
// would not run forward. A file written at WrittenName is the caller's.
// Returns the video parts joined: for a stopped task (CutAudioAtVideoEnd)
// those before the first one stopped ahead of its first picture, and when
// that is the first part, 0 without writing anything.
size_t JoinSegments(const TJoinRequest& request);

} // namespace vidmorph
