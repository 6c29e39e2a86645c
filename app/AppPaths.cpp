/*
 * Keeps the executable's folder, the settings path and a notice in file-level variables, of which
 * the getters return copies. They stay empty until InitAppPaths, LocateAppPaths or SetAppPaths has
 * run.
 */
#include "app/AppPaths.h"

#include "app/presets/Settings.h"

#include <QCoreApplication>
#include <QDir>

namespace vidmorph {

namespace {

QString ExeFolder;
QString SettingsPath;
QString Notice;

} // namespace

void InitAppPaths()
{
    LocateAppPaths(QCoreApplication::applicationDirPath());
}

void LocateAppPaths(const QString& exeFolder)
{
    const TSettingsLocation location = LocateSettingsFile(exeFolder.toStdString());
    SetAppPaths(exeFolder, QString::fromStdString(location.File));
    // Must follow SetAppPaths, which clears Notice; set earlier, the text would be lost.
    Notice = QString::fromStdString(location.Notice);
}

void SetAppPaths(const QString& exeFolder, const QString& settingsFile)
{
    ExeFolder = exeFolder;
    SettingsPath = settingsFile;
    Notice.clear();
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

QString SettingsNotice()
{
    return Notice;
}

} // namespace vidmorph
