// Vidmorph's window: creates the main window on the real converter and runs
// the event loop until the window closes.
#include "app/AppPaths.h"
#include "app/Application.h"
#include "app/ComponentConverter.h"
#include "app/FreedMemory.h"
#include "app/PreviewWindow.h"
#include "app/ProcessConverter.h"
#include "app/QtTranslations.h"
#include "app/frm_Main.h"
#include "app/presets/IniFile.h"

#include <QFileInfo>
#include <QSessionManager>
#include <QTimer>

namespace {

// Each task in a child process of its own when the command-line converter
// is there to run it; otherwise, as before, in this process.
std::unique_ptr<vidmorph::TConverter> MakeConverter()
{
    const QString cli = vidmorph::AppFile(QStringLiteral("vidmorph-cli"));
    if (!QFileInfo(cli).isExecutable())
        return std::make_unique<vidmorph::TComponentConverter>();
    // "TaskTimeout" in [Options]: seconds without progress after which a task's child is killed; 0 never.
    const int timeoutS = vidmorph::TIniFile(vidmorph::SettingsFile().toStdString()).ReadInteger("Options", "TaskTimeout", 0);
    return std::make_unique<vidmorph::TProcessConverter>(cli.toStdString(), std::max(timeoutS, 0));
}

} // namespace

int main(int argc, char** argv)
{
    vidmorph::LimitHeapArenas();
    vidmorph::TApplication application(argc, argv);
    vidmorph::InitAppPaths();
    if (!vidmorph::InstallQtTranslations())
        qWarning("Qt's Chinese translations are not installed (package qt6-translations-l10n): its dialogs stay in English");
    vidmorph::InstallPreviewWindow();
    vidmorph::TfrmMain window(MakeConverter());
    application.OnException = [&window](const std::exception& error) { window.ApplicationException(error); };
    // The end of the desktop session closes the window for good.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
        window.ReallyExit = true;
    });
    window.show();
    // Once the window is on screen: first a settings file set aside, then
    // what a closed window left, then the files named on the command line
    // (`vidmorph FILE...`).
    const QStringList files = QCoreApplication::arguments().mid(1);
    QTimer::singleShot(0, &window, [&window, files] {
        window.ShowSettingsNotice();
        window.OfferSavedQueue();
        if (!files.isEmpty())
            window.AddFiles(files);
    });
    return application.exec();
}
