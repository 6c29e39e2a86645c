#include "cli/TaskRequest.h"

#include "component/Json.h"

#include <cerrno>
#include <stdexcept>

namespace vidmorph::cli {

namespace {

std::string ArgKey(size_t index)
{
    return "arg" + std::to_string(index);
}

} // namespace

std::string TaskRequestLine(const TTaskRequest& request)
{
    TJsonObject line;
    line.Add("args", static_cast<int64_t>(request.Args.size()));
    for (size_t i = 0; i < request.Args.size(); ++i)
        line.Add(ArgKey(i).c_str(), request.Args[i]);
    return line.Add("records", request.Records).Text();
}

std::optional<TTaskRequest> ReadTaskRequest(std::FILE* in)
{
    std::string line;
    for (;;) {
        errno = 0;
        const int c = std::fgetc(in);
        // A signal (a stop of the batch) interrupts the wait, not the request.
        if (c == EOF && errno == EINTR) {
            std::clearerr(in);
            continue;
        }
        if (c == EOF || c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (line.empty())
        return std::nullopt;
    const TJsonFlat object = TFlatJsonReader(line).Object();
    if (!object.count("args") || !object.count("records"))
        throw std::runtime_error("not a task request");
    TTaskRequest request;
    const auto count = static_cast<size_t>(FieldOf<double>(object, "args"));
    for (size_t i = 0; i < count; ++i)
        request.Args.push_back(FieldOf<std::string>(object, ArgKey(i).c_str()));
    request.Records = FieldOf<std::string>(object, "records");
    return request;
}

} // namespace vidmorph::cli
