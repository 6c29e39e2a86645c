// How much a task costs while it waits: adds N tasks to the component as a
// batch does (both records, nothing opened) and prints the resident memory
// they took, per task.
#include "component/FFmpegVCL.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vidmorph-bench-waiting INPUT [TASKS]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    vidmorph::TFFmpegVCL component;
    if (!component.LoadLibraries("", true)) {
        std::fprintf(stderr, "%s\n", component.LastErrMsg().c_str());
        return 1;
    }
    vidmorph::TInputOptions input;
    vidmorph::TOutputOptions output;
    vidmorph::InitInputOptions(input);
    vidmorph::InitOutputOptions(output);
    input.FileName = argv[1];
    const long before = ResidentKiB();
    for (int i = 0; i < count; ++i) {
        output.FileName = "/tmp/vidmorph-waiting-" + std::to_string(i) + ".mp4";
        const int index = component.AddInput(input.FileName, &input);
        if (index < 0 || !component.SetOutput(index, output.FileName, &output)) {
            std::fprintf(stderr, "task %d: %s\n", i, component.LastErrMsg().c_str());
            return 1;
        }
    }
    const long after = ResidentKiB();
    std::printf("tasks=%d resident_before_kib=%ld resident_after_kib=%ld per_task_kib=%.1f\n", count, before, after,
        static_cast<double>(after - before) / count);
    return 0;
}
