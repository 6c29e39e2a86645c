#pragma once
// --probe: one JSON object a line with the probe's own field names.
#include "probe/AVProbe.h"

#include <string>

namespace vidmorph::cli {

// The properties of a file, or {"file":…,"error":…} when it cannot be
// loaded; failed tells which.
std::string ProbeLine(TAVProbe& probe, const std::string& fileName, bool& failed);

} // namespace vidmorph::cli
