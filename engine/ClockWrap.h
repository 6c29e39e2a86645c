#pragma once
// Where a file's presentation starts, which is time 0 of its outputs.
#include "binding/LibAVHeaders.h"

#include <cstdint>

namespace vidmorph {

// Microseconds. A negative start holds priming or pre-roll that players
// skip, and counts as 0; but MPEG's 33-bit system clock never goes below
// zero: there a negative time is the library placing what came before the
// clock wrapped, and belongs to the film.
int64_t PresentationStartUs(const AVFormatContext* context);

} // namespace vidmorph
