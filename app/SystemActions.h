#pragma once
// What the window does to files and to the machine when tasks and batches
// end: behind this interface so that tests watch the requests while nothing
// is deleted, no file manager opens and nothing powers off.
#include <QString>
#include <memory>

class QSystemTrayIcon;

namespace vidmorph {

class TSystemActions {
public:
    virtual ~TSystemActions() = default;

    // Each returns false when the request could not be made.
    virtual bool DeleteFile(const QString& fileName) = 0;
    virtual bool OpenFolder(const QString& folder) = 0;
    virtual bool PowerOff() = 0;
    // A document or media file in the desktop's program for it.
    virtual bool OpenFile(const QString& fileName) = 0;
    // A desktop notification; false when no notification service and no
    // system tray could show it.
    virtual bool Notify(const QString& title, const QString& text) = 0;
};

// The desktop's own handlers: the file manager for folders, logind for
// power, the freedesktop notification service (a tray message without one).
class TQtSystemActions : public TSystemActions {
public:
    TQtSystemActions();
    ~TQtSystemActions() override;

    bool DeleteFile(const QString& fileName) override;
    bool OpenFolder(const QString& folder) override;
    bool PowerOff() override;
    bool OpenFile(const QString& fileName) override;
    bool Notify(const QString& title, const QString& text) override;

private:
    bool TrayMessage(const QString& title, const QString& text);

    std::unique_ptr<QSystemTrayIcon> Tray; // made on the first tray message
};

} // namespace vidmorph
