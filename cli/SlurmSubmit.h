#pragma once
// Hands a planned manifest to Slurm: one job array runs its work entries
// (tasks and parts), a second, started once the first has ended, its joins.
// Each array task is one `vidmorph-cli --run MANIFEST --index I` on
// whichever node Slurm chooses; the paths must mean the same on every node.
#include "component/Manifest.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph::cli {

struct TSubmitRequest {
    std::string Manifest; // absolute
    int MaxRunning = 0;   // array tasks at once; 0: as many as Slurm allows
    std::string Partition; // empty: the cluster's default
};

// A contiguous range of manifest indices: one job array.
struct TIndexRange {
    int First = 0;
    int Last = 0;
};

// The entries of each array: work entries come first in a manifest, joins
// after them, each kind a contiguous range. Throws std::runtime_error when
// the manifest holds no work entry.
struct TArrayRanges {
    TIndexRange Work;
    std::optional<TIndexRange> Joins;
};
TArrayRanges ArrayRangesOf(const TManifest& manifest);

// The text in single quotes for bash: nothing in it is expanded.
std::string ShellQuoted(const std::string& text);

// The batch script every array task runs.
std::string SbatchScript(const std::string& program, const std::string& manifest);

// sbatch's arguments (without the program) for one array of the request;
// afterJob: the job whose end the array waits for, or empty.
std::vector<std::string> SbatchArgs(const TSubmitRequest& request, const std::string& script, TIndexRange range,
    const std::string& afterJob);

// The full path of program in the folders of PATH, or empty.
std::string FindOnPath(const std::string& program);

// Writes the script beside the manifest and submits the arrays, printing
// each job's line to out and failures to err; returns the CLI's exit status.
int SubmitToSlurm(const TSubmitRequest& request, FILE* out, FILE* err);

} // namespace vidmorph::cli
