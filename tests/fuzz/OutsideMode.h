#pragma once
// The program as a user runs it, on files an outside mutator damaged: each
// mutant is planned and converted by vidmorph-cli in processes of their
// own, and a conversion that exits 0 must leave an output that verifies as
// its plan promised (it opens, holds the streams, lasts the expected time).
// One that does not is a false success, a finding like a crash or a hang.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vidmorph::fuzz {

struct TOutsideRun {
    std::filesystem::path Cli;      // the vidmorph-cli to run
    std::filesystem::path Settings; // the settings file it reads
    std::string Preset = "0";
    uint64_t Seed = 1;
    uint64_t Count = 100;
    unsigned TimeLimit = 60; // seconds for each run of the program
    std::filesystem::path Out;
    std::vector<std::filesystem::path> Files;
};

// The noise ratios, taken in turn over every file, as zzuf's -r would set them.
inline constexpr double NoiseRatios[] = {0.0001, 0.001, 0.004, 0.01};

// Prints each finding and the counts; 0 when there was none, 1 otherwise.
int RunOutside(const TOutsideRun& run);

} // namespace vidmorph::fuzz
