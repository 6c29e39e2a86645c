#pragma once
// --probe-service (hidden): the probe process of a window or a batch. It
// reads one request line at a time on standard input (a file to probe, or a
// task's records to check) and answers each, after the log lines it raised,
// until its input ends.
#include "component/FFmpegVCL.h"
#include "component/ProbeService.h"

#include <cstdio>
#include <functional>
#include <string>

namespace vidmorph::cli {

int ServeProbes(TLogLevel level, std::FILE* in, std::FILE* out);

// What the component would refuse of a task with the records, and why,
// without adding it (the input opened once).
TTaskCheck CheckHere(TFFmpegVCL& component, const std::string& recordsText, bool extOptionsOverRecords);

// Probes fileName in this process and closes it again; the test fault of
// VIDMORPH_TEST_PROBE_FAULT (see TestFaults.h) acts here, announced to onFault.
TProbeReading ProbeHere(TAVProbe& probe, const std::string& fileName,
    const std::function<void(const std::string&)>& onFault);

} // namespace vidmorph::cli
