#include "app/OpticalDrive.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace vidmorph {

bool IsOnOpticalDrive(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A folder that does not exist yet lies on the mount of its nearest existing parent.
    QFileInfo info(path);
    while (!info.exists() && !info.isRoot() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid())
        return false;
    const QByteArray type = storage.fileSystemType().toLower();
    const QByteArray device = storage.device();
    return type == "iso9660" || type == "udf" || device.startsWith("/dev/sr") || device.startsWith("/dev/cdrom")
        || device.startsWith("/dev/scd");
}

} // namespace vidmorph
