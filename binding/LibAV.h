#pragma once
#include <atomic>
#include <string>

namespace vidmorph {

// Which libraries an engine gets. A task whose every stream is copied or
// dropped needs no filter and no resampler: leaving out those libraries and
// the thirty-odd they pull in saves a third of the start-up and of the
// memory.
enum class TLibAVSet { Copy, All };

// Loads and binds codec, filter, container, utility, scaling, resampling and
// the C bridge, in that order, all or nothing (the filter and resampling
// libraries only for TLibAVSet::All). An empty or missing folder means the
// system's standard search. Once it has succeeded it stays loaded for the
// life of the process and later calls return true at once; a load of All
// after one of Copy adds the rest (a failure then unloads everything).
// Call from one thread only (the window's or the CLI's), before any task runs.
bool LoadLibAV(const std::string& folder, bool versioned, TLibAVSet set = TLibAVSet::All);
void UnloadLibAV();
// Only what the probe needs (codec, container, utility, scaling and the C
// bridge), all or nothing, for a process that probes and converts nothing:
// the filter and resampling libraries with their dependencies are a third
// of the start-up. LibAVLoaded() stays false; LoadLibAV may follow.
bool LoadProbeLibAV(const std::string& folder, bool versioned);
// An engine can run: at least the copy set is loaded.
bool LibAVLoaded();
// The filter and resampling libraries are loaded too.
bool FullLibAVLoaded();
std::string LibAVLoadError();

// The library log level by which library log lines are filtered. Refreshed
// from the libraries after a successful load; an engine's verbosity setting
// overwrites it (the last one wins, process-wide).
extern std::atomic<int> LibLogLevel;

// The engine's verbosity (-1 quiet, 0 errors, 1 information, 2 debugging,
// 3 everything) and the libraries' level (AV_LOG_QUIET .. AV_LOG_TRACE) are
// different scales: a library level compared with an engine level would
// drop every line but a panic.
int LibraryLogLevel(int engineLevel);
// A library line's level on the engine's scale; warnings count as
// information.
int EngineLogLevel(int libraryLevel);

} // namespace vidmorph
