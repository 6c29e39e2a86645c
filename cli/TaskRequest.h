#pragma once
// The one line that hands a waiting task child (--task-wait) its task: the
// arguments of a single-task child and the task's records, as the batch made
// them and its probe process checked them.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph::cli {

struct TTaskRequest {
    std::vector<std::string> Args; // without the program
    std::string Records;           // RecordsToText
};

std::string TaskRequestLine(const TTaskRequest& request);
// The request read from in; nothing when in ends first (no task came).
// Throws std::runtime_error on a line that is no request.
std::optional<TTaskRequest> ReadTaskRequest(std::FILE* in);

} // namespace vidmorph::cli
