#pragma once
// The batch plan's view of a task, read from the probe of its input and
// from its output record.
#include "component/BatchPlanner.h"
#include "component/FFmpegOptions.h"

namespace vidmorph {

class TCustomAVProbe;

// Size, duration and codec of the loaded file's first video stream.
TTaskProfile SourceProfileOf(const TCustomAVProbe& probe);
// The source's profile with the output's picture size and video codec; the
// record's extra options ("vcodec", "s", "vn") count over its fields, as
// they do in the engine when they come last.
TTaskProfile TaskProfileOf(TTaskProfile source, const TOutputOptions& output);

// Whether the output record copies or drops its video and its audio, so that
// its task needs only the libraries of TLibAVSet::Copy. extOptionsOverRecords:
// the record's extra options count after its fields (as in the component).
bool CopiesEveryStream(const TOutputOptions& output, bool extOptionsOverRecords);

} // namespace vidmorph
