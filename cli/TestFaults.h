#pragma once
// Test only: a library crash or hang on demand. With variable set to
// abort:NAME or hang:NAME, the child process handling the file named NAME
// aborts or hangs there, as a library might on an input nobody has tried.
// The fault is announced first, so that a test knows the hang has begun.
#include <functional>
#include <string>

namespace vidmorph::cli {

void ActOnTestFault(const char* variable, const std::string& input,
    const std::function<void(const std::string&)>& announce);

// Test only: with VIDMORPH_TEST_TASK_REQUESTS set to a file, each request
// line the batch hands a task child is appended to it, for a test to
// compare with what was planned for that child.
void RecordTestRequest(const std::string& requestLine);

} // namespace vidmorph::cli
