/*
 * Keeps the tasks in a vector of owning pointers and rewrites Index on add and extract, so a
 * listed task's Index equals its position.
 */
#include "component/FFmpegTask.h"

#include <stdexcept>

namespace vidmorph {

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task)
{
    task->Index = Count();
    items_.push_back(std::move(task));
    return items_.back()->Index;
}

void TFFmpegList::Delete(int index)
{
    // Dropping the returned owner destroys the task, whose destructor stops its run and waits.
    Extract(index);
}

std::unique_ptr<TFFmpeg> TFFmpegList::Extract(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    std::unique_ptr<TFFmpeg> task = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    // Extracting 1 from 0 to 3 moves tasks 2 and 3 to positions 1 and 2.
    for (int i = index; i < Count(); ++i)
        items_[static_cast<size_t>(i)]->Index = i;
    return task;
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::ExtractAll()
{
    return std::exchange(items_, {});
}

void TFFmpegList::Clear()
{
    ExtractAll();
}

TFFmpeg* TFFmpegList::FindByThreadID(std::thread::id threadId) const
{
    // A task without a thread holds the empty id too and would otherwise match.
    if (threadId == std::thread::id())
        return nullptr;
    for (const auto& task : items_) {
        if (task->ThreadID.load() == threadId || task->IsStageThread(threadId))
            return task.get();
    }
    return nullptr;
}

} // namespace vidmorph
