#pragma once
// Where the application finds its files: the executable's folder (data
// files, help documents, the "LibAV" folder) and the settings file.
#include <QString>

namespace vidmorph {

inline const QString ProductName = QStringLiteral("Qorvel FLV 视频转换器");
inline const QString ApplicationTitle = QStringLiteral("FLV 视频转换器");
inline const QString VersionText = QStringLiteral("Ver 3.00");

// Decides both from the running executable; call once after the application object exists.
void InitAppPaths();
// As InitAppPaths for an executable in exeFolder.
void LocateAppPaths(const QString& exeFolder);
// For tests: a folder standing in for the executable's and the settings file to use.
void SetAppPaths(const QString& exeFolder, const QString& settingsFile);

QString AppFolder();
QString AppFile(const QString& name); // a file beside the executable
QString SettingsFile();
// What the user is to be told once about the settings file found at start
// (one that did not read as settings was set aside); mostly empty.
QString SettingsNotice();

} // namespace vidmorph
