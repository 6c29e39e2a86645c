#pragma once
#include <QString>

namespace vidmorph {

// True when path lies on an optical disc (a CD or DVD file system, or a
// mount of an sr/cdrom device). Output there cannot be written.
bool IsOnOpticalDrive(const QString& path);

} // namespace vidmorph
