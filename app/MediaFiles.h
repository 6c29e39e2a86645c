#pragma once
// Which files a bulk add takes: the files named, and the media files found
// anywhere below the folders named.
#include <QStringList>

namespace vidmorph {

// By extension, case-insensitive: the open dialog's video and audio types
// and the common containers of today.
bool IsMediaFileName(const QString& fileName);
// Files in the order given; each folder replaced by its media files,
// recursively, sorted by path. Names that are neither go to missing.
QStringList ExpandInputs(const QStringList& names, QStringList* missing = nullptr);

} // namespace vidmorph
