#pragma once
// The check a task's output passes before it reaches its final name: the
// one a manifest's collection makes (OutputCheck.h), with what the task
// promised: the streams it wrote, and the source's time after its start
// and time limit.
#include "component/FFmpegTask.h"

#include <string>

namespace vidmorph {

// Why the file written at writtenName for output file #file of the task
// does not hold what it should; empty when it does, and for a task without
// both records (nothing to hold it to).
std::string TaskOutputFault(const TFFmpeg& task, int file, const std::string& writtenName);

} // namespace vidmorph
