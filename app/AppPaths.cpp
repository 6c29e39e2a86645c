#include "app/AppPaths.h"

#include "app/presets/Settings.h"

#include <QCoreApplication>
#include <QDir>

namespace vidmorph {

namespace {

QString ExeFolder;
QString SettingsPath;

} // namespace

void InitAppPaths()
{
    const QString folder = QCoreApplication::applicationDirPath();
    SetAppPaths(folder, QString::fromStdString(SettingsFileLocation(folder.toStdString())));
}

void SetAppPaths(const QString& exeFolder, const QString& settingsFile)
{
    ExeFolder = exeFolder;
    SettingsPath = settingsFile;
}

QString AppFolder()
{
    return ExeFolder;
}

QString AppFile(const QString& name)
{
    return QDir(ExeFolder).filePath(name);
}

QString SettingsFile()
{
    return SettingsPath;
}

} // namespace vidmorph
