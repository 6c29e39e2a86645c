#pragma once
// Records the window's requests to the desktop by the role of the file in
// a test ("source1", "output0", "folder") so that cases read as they are meant.
#include "app/SystemActions.h"

#include <QStringList>
#include <functional>

namespace vidmorph::test {

class FakeSystemActions : public TSystemActions {
public:
    explicit FakeSystemActions(std::function<QString(const QString&)> role = [](const QString& name) { return name; })
        : Role(std::move(role))
    {
    }
    bool DeleteFile(const QString& fileName) override { return Record(QStringLiteral("DeleteFile ") + Role(fileName)); }
    bool OpenFolder(const QString& folder) override { return Record(QStringLiteral("OpenFolder ") + Role(folder)); }
    bool PowerOff() override { return Record(QStringLiteral("PowerOff")); }
    bool OpenFile(const QString& fileName) override
    {
        Opened << fileName;
        return OpenSucceeds;
    }
    bool Notify(const QString& title, const QString& text) override
    {
        Notices << title + QStringLiteral(": ") + text;
        return Succeed;
    }

    QStringList Calls;
    QStringList Opened; // documents and outputs shown
    QStringList Notices; // desktop notifications
    bool Succeed = true;
    bool OpenSucceeds = true;

private:
    bool Record(const QString& call)
    {
        Calls << call;
        return Succeed;
    }
    std::function<QString(const QString&)> Role;
};

} // namespace vidmorph::test
