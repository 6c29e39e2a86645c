#pragma once
// The command line's side of a manifest's trust: a manifest is read only
// when the checks of its file, its program and its shape pass, and an
// entry runs only when it claims the entry and may write its output.
#include "component/Manifest.h"

#include <optional>
#include <string>

namespace vidmorph::cli {

// The manifest at path, or nullopt with "manifest PATH: " and the reason in
// error: its file, its integrity check, its program (always this one) and
// what its entries would load or write.
std::optional<TManifest> LoadTrustedManifest(const std::string& path, std::string& error);

// What a task or part entry's arguments would make its task child do
// other than convert the entry's input into its output; empty when nothing.
std::string ArgsProblem(const TManifestEntry& entry);

// The plan asked to write over files already there (--overwrite); a join
// as its parts were asked.
bool PlanOverwrites(const TManifest& manifest, const TManifestEntry& entry);

} // namespace vidmorph::cli
