/*
 * Hands the window's requests to Qt and the desktop. The results tell whether a request was passed
 * on, not what came of it. A notification is tried on the session bus first and then falls back to
 * a tray icon, which is made once and kept for later messages.
 */
#include "app/SystemActions.h"

#include "app/AppPaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>

namespace vidmorph {

// Constructor and destructor are defined here because the header merely declares QSystemTrayIcon,
// and unique_ptr needs the complete type to delete it.
TQtSystemActions::TQtSystemActions() = default;
TQtSystemActions::~TQtSystemActions() = default;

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
    // Detached, so true means systemctl was started, not that the machine will go down.
    return QProcess::startDetached(QStringLiteral("systemctl"), { QStringLiteral("poweroff") });
}

bool TQtSystemActions::OpenFile(const QString& fileName)
{
    // A folder or a missing path gives false before the desktop is asked.
    return QFileInfo(fileName).isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

bool TQtSystemActions::Notify(const QString& title, const QString& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"), bus);
        // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
        const QDBusReply<uint> reply = service.call(QStringLiteral("Notify"), ProductName, uint(0),
            QStringLiteral("video-x-generic"), title, text, QStringList(), QVariantMap(), -1);
        // An error reply, such as no service on the bus, leads on to the tray.
        if (reply.isValid())
            return true;
    }
    return TrayMessage(title, text);
}

bool TQtSystemActions::TrayMessage(const QString& title, const QString& text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!Tray) {
        Tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
        Tray->show();
    }
    Tray->showMessage(title, text);
    return true;
}

} // namespace vidmorph
