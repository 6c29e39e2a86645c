#pragma once
// The unfinished tasks of the window's queue, kept in a file beside the
// settings so that a closed or crashed window offers them back.
#include "component/FFmpegOptions.h"

#include <QStringList>
#include <vector>

namespace vidmorph {

struct TSavedTask {
    TInputOptions Input;
    TOutputOptions Output;
};

// "Vidmorph.queue" in the settings file's folder.
QString SavedQueueFile();
// An empty list removes the file. False with the reason on a write failure.
bool SaveQueue(const QString& fileName, const std::vector<TSavedTask>& tasks, QString& error);
// No file gives no tasks; a task whose text no longer reads is left out,
// its reason added to unreadable.
std::vector<TSavedTask> LoadQueue(const QString& fileName, QStringList& unreadable);

} // namespace vidmorph
