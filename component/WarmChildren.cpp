#include "component/WarmChildren.h"

#include <system_error>

namespace vidmorph {

TWarmChildren::TWarmChildren(TCommand command)
    : command_(std::move(command))
{
}

TWarmChildren::~TWarmChildren()
{
    EndUnused();
}

void TWarmChildren::StartOne(bool copiesOnly)
{
    try {
        waiting_.push_back(std::make_unique<TChildProcess>(command_(copiesOnly), true));
    } catch (const std::system_error&) {
        // Hand starts the child again and reports the reason with the task.
    }
}

std::unique_ptr<TChildProcess> TWarmChildren::Hand(const std::string& requestLine, bool copiesOnly)
{
    const std::string request = requestLine + "\n";
    while (!waiting_.empty()) {
        std::unique_ptr<TChildProcess> child = std::move(waiting_.front());
        waiting_.pop_front();
        // A child that died while it waited (or cannot read any more) is
        // reaped with its handle and replaced.
        if (!child->Ended() && child->WriteInput(request))
            return child;
    }
    auto child = std::make_unique<TChildProcess>(command_(copiesOnly), true);
    // A new child that cannot take its request has ended already: its end
    // is the task's end, as for a crash.
    child->WriteInput(request);
    return child;
}

void TWarmChildren::EndUnused()
{
    for (const auto& child : waiting_)
        child->CloseInput();
    for (const auto& child : waiting_)
        child->Wait();
    waiting_.clear();
}

} // namespace vidmorph
