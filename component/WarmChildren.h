#pragma once
// Task children started before their task is known: each loads the media
// libraries and then waits for one request line (its task) on its standard
// input, so that loading overlaps the probes and the tasks that run. A child
// that is never handed a task sees its input end and exits.
#include "component/ChildProcess.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vidmorph {

class TWarmChildren {
public:
    // command: the program (first) and its arguments of a waiting child;
    // copiesOnly says whether the task it will most likely get copies every
    // stream (it loads fewer libraries then).
    using TCommand = std::function<std::vector<std::string>(bool copiesOnly)>;

    explicit TWarmChildren(TCommand command);
    ~TWarmChildren();
    TWarmChildren(const TWarmChildren&) = delete;
    TWarmChildren& operator=(const TWarmChildren&) = delete;

    // One more waiting child. One that cannot be started is no error here:
    // the task that would have taken it starts its own.
    void StartOne(bool copiesOnly);
    size_t Waiting() const { return waiting_.size(); }
    // A child that has been handed requestLine: the oldest waiting one that
    // is still alive, else a new one. Throws std::system_error when no
    // process can be started.
    std::unique_ptr<TChildProcess> Hand(const std::string& requestLine, bool copiesOnly);
    // Ends the children that got no task: their input closes, and they are
    // reaped once they have exited.
    void EndUnused();

private:
    const TCommand command_;
    std::deque<std::unique_ptr<TChildProcess>> waiting_;
};

} // namespace vidmorph
