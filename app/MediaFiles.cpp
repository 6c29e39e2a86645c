/*
 * Turns a mixed list of file and folder names into absolute file paths for a bulk add. A file
 * named outright is taken whatever its extension; the extension test applies to what the walk
 * through a folder meets. A name that is neither is reported as it was given, or dropped when the
 * caller passes no list.
 */
#include "app/MediaFiles.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace vidmorph {

namespace {

const QSet<QString>& MediaExtensions()
{
    static const QSet<QString> extensions {
        // The open dialog's own types.
        "avi", "mpeg", "mpg", "wmv", "qt", "mpm", "mpv", "mpa", "mov", "vob", "mp4", "3gp", "3g2", "mod", "asf", "dv",
        "flv", "dvr-ms", "mp3", "ac3", "aac", "m4a", "wma", "m4v",
        // What cameras, phones and the web give today.
        "mkv", "webm", "ts", "m2ts", "mts", "ogv", "ogg", "oga", "opus", "wav", "flac", "mxf", "y4m",
    };
    return extensions;
}

QStringList MediaFilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString file = it.next();
        if (IsMediaFileName(file))
            files << file;
    }
    files.sort();
    return files;
}

} // namespace

bool IsMediaFileName(const QString& fileName)
{
    // suffix() is the part after the last dot: "trip.day1.MP4" gives "mp4" and passes, a name
    // without a dot gives an empty suffix and fails.
    return MediaExtensions().contains(QFileInfo(fileName).suffix().toLower());
}

QStringList ExpandInputs(const QStringList& names, QStringList* missing)
{
    QStringList files;
    for (const QString& name : names) {
        const QFileInfo info(name);
        if (info.isDir())
            files << MediaFilesBelow(info.absoluteFilePath());
        else if (info.isFile())
            files << info.absoluteFilePath();
        else if (missing != nullptr)
            *missing << name;
    }
    // A file both named and found below a named folder stays once, at its first place.
    files.removeDuplicates();
    return files;
}

} // namespace vidmorph
