#pragma once
// --probe-service (hidden): the probe process of a window or a batch. It
// reads one request line a file on standard input and answers each with the
// probe's reading, preceded by the log lines the probe raised, until its
// input ends.
#include "component/FFmpegVCL.h"
#include "component/ProbeService.h"

#include <cstdio>
#include <functional>
#include <string>

namespace vidmorph::cli {

int ServeProbes(TLogLevel level, std::FILE* in, std::FILE* out);

// Probes fileName in this process and closes it again; the test fault of
// VIDMORPH_TEST_PROBE_FAULT (see TestFaults.h) acts here, announced to onFault.
TProbeReading ProbeHere(TAVProbe& probe, const std::string& fileName,
    const std::function<void(const std::string&)>& onFault);

} // namespace vidmorph::cli
