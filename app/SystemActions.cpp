#include "app/SystemActions.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QUrl>

namespace vidmorph {

bool TQtSystemActions::DeleteFile(const QString& fileName)
{
    return QFile::remove(fileName);
}

bool TQtSystemActions::OpenFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool TQtSystemActions::PowerOff()
{
    return QProcess::startDetached(QStringLiteral("systemctl"), { QStringLiteral("poweroff") });
}

} // namespace vidmorph
