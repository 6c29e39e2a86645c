#pragma once
// What the window does to files and to the machine when tasks and batches
// end: behind this interface so that tests watch the requests while nothing
// is deleted, no file manager opens and nothing powers off.
#include <QString>

namespace vidmorph {

class TSystemActions {
public:
    virtual ~TSystemActions() = default;

    // Each returns false when the request could not be made.
    virtual bool DeleteFile(const QString& fileName) = 0;
    virtual bool OpenFolder(const QString& folder) = 0;
    virtual bool PowerOff() = 0;
};

// The desktop's own handlers: the file manager for folders, logind for power.
class TQtSystemActions : public TSystemActions {
public:
    bool DeleteFile(const QString& fileName) override;
    bool OpenFolder(const QString& folder) override;
    bool PowerOff() override;
};

} // namespace vidmorph
