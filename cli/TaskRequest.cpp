/*
 * Writes a task request as one line of JSON and reads it back. Both functions have to agree on the
 * keys "args" and "records", and the reader checks the type of each value before it returns.
 */
#include "cli/TaskRequest.h"

#include "component/Json.h"

#include <cerrno>
#include <stdexcept>

namespace vidmorph::cli {

std::string TaskRequestLine(const TTaskRequest& request)
{
    return TJsonObject().Add("args", JsonTexts(request.Args)).Add("records", request.Records).Text();
}

std::optional<TTaskRequest> ReadTaskRequest(std::FILE* in)
{
    std::string line;
    for (;;) {
        // fgetc leaves errno alone at a plain end of input, so an EINTR from earlier would be
        // taken for a new one and the loop would never end.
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
    // A blank line counts as no request; a last line without a newline is still parsed.
    if (line.empty())
        return std::nullopt;
    const TJson object = ParseJsonLine(line);
    TTaskRequest request;
    const auto args = object.find("args");
    const auto records = object.find("records");
    if (args == object.end() || !args->is_array() || records == object.end()
        || !TextOfJson(*records, request.Records))
        throw std::runtime_error("not a task request");
    for (const TJson& arg : *args) {
        if (!TextOfJson(arg, request.Args.emplace_back()))
            throw std::runtime_error("not a task request");
    }
    return request;
}

} // namespace vidmorph::cli
