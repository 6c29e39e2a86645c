// Resident memory of the window over three batches of two files, with Clear
// between them: after each Clear the window should be back within 20 MB of
// its level before the first batch. Run by bench/queue-memory.sh.
//
// vidmorph-queue-memory child|in-process CLI INPUT1 INPUT2 WORKDIR
#include "app/AppPaths.h"
#include "app/ComponentConverter.h"
#include "app/FreedMemory.h"
#include "app/ProcessConverter.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// VmRSS, or one of its parts: RssAnon (heap and stacks), RssFile (mapped
// files: the libraries' code).
double ResidentMb(const std::string& field = "VmRSS")
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

void Pump(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QThread::msleep(ms);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s child|in-process CLI INPUT1 INPUT2 WORKDIR\n", argv[0]);
        return 2;
    }
    vidmorph::LimitHeapArenas(); // as the window's main does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool inChildren = std::string(argv[1]) == "child";
    const QString work = QString::fromLocal8Bit(argv[5]);
    const QString shipped = QFileInfo(QString::fromLocal8Bit(argv[2])).absolutePath();
    QFile::remove(work + "/Vidmorph.ini");
    QFile::remove(work + "/VideoFormat.dat");
    QFile::copy(shipped + "/Vidmorph.ini", work + "/Vidmorph.ini");
    QFile::copy(shipped + "/VideoFormat.dat", work + "/VideoFormat.dat");
    vidmorph::SetAppPaths(work, work + "/Vidmorph.ini");

    std::unique_ptr<vidmorph::TConverter> converter;
    if (inChildren)
        converter = std::make_unique<vidmorph::TProcessConverter>(argv[2]);
    else
        converter = std::make_unique<vidmorph::TComponentConverter>();
    vidmorph::TfrmMain window(std::move(converter));
    const QStringList inputs { QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]) };
    window.RunConvertOptions = [](vidmorph::TfrmConvertOptions&) { return true; };
    window.ShowMessage = [](QMessageBox::Icon, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    window.Confirm = [](const QString&) { return true; };
    window.show();
    Pump(200);

    std::printf("%-6s %10s %10s %12s %10s %10s\n", "batch", "peak MB", "end MB", "cleared MB", "anon MB", "file MB");
    std::printf("%-6s %10s %10s %12.1f %10.1f %10.1f\n", "shown", "", "", ResidentMb(), ResidentMb("RssAnon"),
        ResidentMb("RssFile"));
    // The first add loads the media libraries (their code is most of the
    // step); the level before the first batch is taken with them loaded.
    window.AddFiles(inputs);
    Pump(200);
    const double before = ResidentMb();
    std::printf("%-6s %10s %10s %12.1f %10.1f %10.1f\n", "ready", "", "", before, ResidentMb("RssAnon"),
        ResidentMb("RssFile"));
    double cleared = before;
    bool allDone = true;
    for (int batch = 1; batch <= 3; ++batch) {
        if (batch > 1)
            window.AddFiles(inputs);
        window.actStart->trigger();
        double peak = ResidentMb();
        while (window.BatchRunning) {
            Pump(50);
            peak = std::max(peak, ResidentMb());
        }
        const double end = ResidentMb();
        for (const vidmorph::TQueuedTask& task : window.Queue()) {
            allDone = allDone && task.State == vidmorph::TJobState::Done;
            QFile::remove(task.OutputPath());
        }
        window.actClear->trigger();
        Pump(200);
        cleared = ResidentMb();
        std::printf("%-6d %10.1f %10.1f %12.1f %10.1f %10.1f\n", batch, peak, end, cleared, ResidentMb("RssAnon"),
            ResidentMb("RssFile"));
    }
    const double growth = cleared - before;
    std::printf("after the last Clear: %+.1f MB against before the first batch (goal: at most +20 MB)%s\n", growth,
        allDone ? "" : "; some tasks did not finish");
    window.ReallyExit = true;
    window.close();
    return growth <= 20.0 && allDone ? 0 : 1;
}
