#pragma once
// Frame-hook modules: shared libraries that change decoded pictures in place
// (the C interface is include/vidmorph/framehook.h). An engine keeps its own
// list of configured modules; the module files themselves are loaded once
// per process and stay loaded.
#include "vidmorph/framehook.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vidmorph {

using TPicture = VidmorphPicture;

// One configured use of a module.
struct THookModule {
    VidmorphHookConfigure Configure = nullptr;
    VidmorphHookProcess Process = nullptr;
    VidmorphHookRelease Release = nullptr;
    void* Context = nullptr;
};

// An engine's modules in the order they were added, and the texts their
// arguments point into, which live as long as the modules.
struct TFrameHooks {
    std::vector<std::unique_ptr<THookModule>> Modules;
    std::vector<std::unique_ptr<char[]>> ArgumentTexts;
};

// The tokens of a "vhook" value: at most 63, the unused entries null.
struct THookArguments {
    int Count = 0;
    std::array<char*, VIDMORPH_HOOK_MAX_ARGS> Values {};
};

// Splits text in place at "|" when it holds one, otherwise at blanks; runs
// of separators count as one and separators at either end are dropped. A
// text without tokens gives a count of 1 with a null first entry.
THookArguments SplitHookArguments(char* text);

// argv has VIDMORPH_HOOK_MAX_ARGS entries, the unused ones null.
// 0, or -1 (module not loadable), -2 (no arguments, no Process, or
// arguments without Configure), -12 (no memory), -22 (Configure failed).
// The reasons go to the library log.
int AddFrameHook(TFrameHooks& hooks, int argc, char* argv[]);
void ProcessFrameHooks(const TFrameHooks& hooks, TPicture& picture, int pixFmt, int width, int height, int64_t pts);
// Calls each module's Release and empties the list.
void ReleaseFrameHooks(TFrameHooks& hooks);

} // namespace vidmorph
