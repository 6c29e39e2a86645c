#pragma once
// A batch resolved ahead of its run, for other machines to run entry by
// entry: every task (or part of a cut task, and the join of its parts) with
// the arguments and records its task child takes, and what its output must
// hold. Paths are absolute: every machine sees the same files.
#include <cstdint>
#include <string>
#include <vector>

namespace vidmorph {

enum class TEntryKind { Task, Part, Join };

const char* EntryKindName(TEntryKind kind);

// What an output must hold to count as done.
struct TExpectedOutput {
    int64_t DurationMs = 0;
    int64_t Frames = 0; // 0 without video
    std::string FrameRate; // "NUM/DEN" of the output; empty without video
    int Video = 0;
    int Audio = 0;
    int Subtitle = 0;
    // A task that keeps every source stream: its sounds and subtitles depend
    // on the source and on what the container takes, so the counts are a
    // floor for sound and none for subtitles.
    bool AtLeast = false;
};

struct TManifestEntry {
    int Index = 0;
    TEntryKind Kind = TEntryKind::Task;
    std::string Input;
    std::string Output;
    std::vector<std::string> Args; // the task child's, without the program; none for a join
    std::string Records;           // RecordsToText; empty for a join
    TExpectedOutput Expected;
    std::string Format;            // a join's forced output format, or empty
    int Join = -1;                 // a part's join entry
    std::vector<int> Parts;        // a join's parts: the video parts in order, then the sound part
};

struct TManifest {
    std::string Program;  // the vidmorph-cli that planned it
    std::string Settings; // the settings file it read
    std::vector<std::string> Folders; // the output folders it resolved (canonical)
    std::vector<TManifestEntry> Entries; // tasks and parts first, then the joins
};

std::string ManifestText(const TManifest& manifest);
// Throws std::runtime_error saying what is wrong with the text.
TManifest ManifestFromText(const std::string& text);

// Writes, with its integrity check, under a temporary name beside path and
// renames it; false with the reason in error.
bool WriteManifest(const TManifest& manifest, const std::string& path, std::string& error);
// Throws std::runtime_error "manifest PATH: " and the fault, also when
// others can write the file or its integrity check fails.
TManifest ReadManifest(const std::string& path);

} // namespace vidmorph
