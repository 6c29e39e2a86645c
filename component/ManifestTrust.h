#pragma once
// What makes a manifest data and never code: only its owner can write it,
// it carries an integrity check over its text, so that an edit is seen,
// and nothing in it may make a run load a module, write outside the
// folders the plan resolved or write over one of its own inputs.
#include "component/Manifest.h"

#include <string>

namespace vidmorph {

// The text with its SHA-256 in front, as a field of its object.
std::string SealedManifestText(const std::string& text);
// The text without it; throws std::runtime_error when the check is
// missing or does not match.
std::string UnsealedManifestText(const std::string& sealed);

// The bytes of a manifest file that is a regular file of this user's that
// no one else can write (as ssh takes its files); throws std::runtime_error.
std::string ReadOwnManifestFile(const std::string& path);
// Writes under a temporary name beside path that no other file had (a link
// put there beforehand is never followed), with mode (never writable by
// others than its owner), and renames it; false with the reason in error.
bool WriteOwnFile(const std::string& path, const std::string& text, unsigned mode, std::string& error);
// The same, readable by all: the nodes of a cluster may run as the same
// user through another group.
bool WriteOwnManifestFile(const std::string& path, const std::string& text, std::string& error);

// What in the manifest would load code or write where the plan did not
// resolve, read from its text alone; empty when nothing.
std::string ManifestShapeProblem(const TManifest& manifest);
// The same for one entry's records, and for engine options (KEY=VALUE lines).
std::string RecordsProblem(const TManifestEntry& entry);
std::string EngineOptionsProblem(const std::string& where, const std::string& text);

// What keeps the entry from writing its output now: its folder no longer
// resolves where the plan resolved it, or the output is no regular file,
// or it is one of the manifest's inputs, the manifest or its settings (for
// a join, the same of the parts it removes); empty when nothing.
std::string OutputPlaceProblem(const TManifest& manifest, const TManifestEntry& entry, const std::string& manifestPath);

} // namespace vidmorph
