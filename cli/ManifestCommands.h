#pragma once
// The commands of a batch planned into a job manifest and run entry by
// entry, on this machine or on others that see the same files: --plan,
// --run, --collect and --indices. Each returns the program's exit status.
#include "cli/CliOptions.h"
#include "cli/PresetChoice.h"
#include "app/presets/Settings.h"

#include <string>

namespace vidmorph::cli {

// settingsPath: the settings file the preset was read from.
int PlanManifest(const TCliOptions& options, const TPresetRun& preset, const TBehaviourOptions& behaviour,
    const std::string& settingsPath);
int RunManifestEntry(const TCliOptions& options);
int CollectManifest(const TCliOptions& options);
int ListManifestIndices(const TCliOptions& options);

} // namespace vidmorph::cli
