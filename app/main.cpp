// Vidmorph's window: creates the main window on the real converter and runs
// the event loop until the window closes.
#include "app/AppPaths.h"
#include "app/Application.h"
#include "app/ComponentConverter.h"
#include "app/PreviewWindow.h"
#include "app/frm_Main.h"

#include <QSessionManager>

int main(int argc, char** argv)
{
    vidmorph::TApplication application(argc, argv);
    vidmorph::InitAppPaths();
    vidmorph::InstallPreviewWindow();
    vidmorph::TfrmMain window(std::make_unique<vidmorph::TComponentConverter>());
    application.OnException = [&window](const std::exception& error) { window.ApplicationException(error); };
    // The end of the desktop session closes the window for good.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
        window.ReallyExit = true;
    });
    window.show();
    return application.exec();
}
