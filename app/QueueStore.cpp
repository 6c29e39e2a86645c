#include "app/QueueStore.h"

#include "app/AppPaths.h"
#include "component/RecordText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vidmorph {

namespace {

// Record lines escape their line breaks, so a line of its own separates tasks.
const QByteArray TaskMark = "[task]";

} // namespace

QString SavedQueueFile()
{
    return QFileInfo(SettingsFile()).absoluteDir().filePath(QStringLiteral("Vidmorph.queue"));
}

bool SaveQueue(const QString& fileName, const std::vector<TSavedTask>& tasks, QString& error)
{
    if (tasks.empty()) {
        if (QFile::exists(fileName) && !QFile::remove(fileName)) {
            error = QStringLiteral("cannot remove %1").arg(fileName);
            return false;
        }
        return true;
    }
    QByteArray text;
    for (const TSavedTask& task : tasks)
        text += TaskMark + '\n' + QByteArray::fromStdString(RecordsToText(task.Input, task.Output));
    // Written aside and renamed: a crash while saving keeps the last whole queue.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

std::vector<TSavedTask> LoadQueue(const QString& fileName, QStringList& unreadable)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<TSavedTask> tasks;
    // Each task: its mark line, then its record lines up to the next mark.
    QList<QByteArray> bodies;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line == TaskMark)
            bodies.append(QByteArray());
        else if (!bodies.isEmpty() && !line.isEmpty())
            bodies.back() += line + '\n';
    }
    for (const QByteArray& body : bodies) {
        TSavedTask task;
        std::string error;
        if (RecordsFromText(body.toStdString(), task.Input, task.Output, error))
            tasks.push_back(std::move(task));
        else
            unreadable << QString::fromStdString(error);
    }
    return tasks;
}

} // namespace vidmorph
