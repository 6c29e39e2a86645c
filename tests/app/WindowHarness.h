/*
 * Builds a main window whose outside contacts are hooks and fakes, so that a test drives it by
 * calls and reads back what it would have shown. The constructor puts the settings and the source
 * file on disk, then makes the window, sets the hooks and shows it. The hooks read Sources, Answer
 * and Now when called, so a test steers later steps by assigning these members.
 */
#pragma once
// A window on a scripted converter with the shipped settings in a folder of
// its own; the open dialog picks Sources (one real file, clip.avi, unless a
// test says otherwise), the options dialog answers okPressed, and message
// boxes and questions are recorded instead of shown.
#include "app/AppPaths.h"
#include "app/JobListModel.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "tests/app/FakeConverter.h"
#include "tests/app/FakeSystemActions.h"
#include "tests/app/WindowTests.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>

namespace vidmorph::test {

inline void WriteTestFile(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

struct Harness {
    explicit Harness(bool okPressed = true)
    {
        QFile settings(QStringLiteral(VIDMORPH_DATA_DIR "/Vidmorph.ini"));
        settings.open(QIODevice::ReadOnly);
        UseSettings(Folder, settings.readAll());
        Source = Folder.filePath(QStringLiteral("clip.avi"));
        WriteTestFile(Source, "x");
        Sources = QStringList { Source };
        auto fake = std::make_unique<FakeConverter>();
        // Taken before the move: the window is handed the fake below, and this pointer does not
        // own it.
        Zavic = fake.get();
        // 3725.4 s, or 1 h 2 min 5.4 s, in microseconds; LL is needed because 3,725,000,000 does
        // not fit a 32-bit int.
        Zavic->Probe.DurationUs = 3725 * 1000000LL + 400000;
        Zavic->Probe.FileSize = 1536;
        Window = std::make_unique<TfrmMain>(std::move(fake));
        Window->ChooseInputFiles = [this](QWidget*) { return Sources; };
        Window->RunConvertOptions = [this, okPressed](TfrmConvertOptions&) {
            ++OptionDialogs;
            return okPressed;
        };
        Window->ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
            // Both lists grow together, so equal indices belong to the same box.
            Messages << text;
            Icons << icon;
        };
        Window->Confirm = [this](const QString& question) {
            Questions << question;
            return Answer;
        };
        Window->NowMs = [this] { return Now; };
        auto actions = std::make_unique<FakeSystemActions>();
        System = actions.get();
        Window->SystemActions = std::move(actions);
        Window->show();
    }
    ~Harness()
    {
        // The close happens in this body because the lists the hooks append to are declared after
        // Window and so destroyed before it. A test may have left Answer false.
        Window->ReallyExit = true;
        Answer = true;
        Window->close();
    }
    void Add() { Window->actAdd->trigger(); }
    const TAvcRec& Row(int row) const { return Window->Files->Row(row); }
    QString Output(int row) const { return QString::fromStdString(Window->Queue()[size_t(row)].Output.FileName); }
    // As the converter does: the output on disk, then its end reported.
    void Finish(int index, int row)
    {
        WriteTestFile(Output(row), "converted");
        Zavic->RaiseTerminate(index, true, false, "");
    }
    void SelectRows(const QList<int>& rows)
    {
        // Select only adds to a selection, so the old one is cleared first; an empty list leaves
        // nothing selected.
        Window->vstFiles->selectionModel()->clearSelection();
        for (const int row : rows)
            Window->vstFiles->selectionModel()->select(Window->Files->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Declared first and so destroyed last: the folder outlives the window that uses it.
    QTemporaryDir Folder;
    QString Source;
    QStringList Sources;
    FakeConverter* Zavic;
    FakeSystemActions* System;
    std::unique_ptr<TfrmMain> Window;
    QStringList Messages;
    QList<QMessageBox::Icon> Icons;
    QStringList Questions;
    bool Answer = true;
    int OptionDialogs = 0;
    int64_t Now = 0;
};

} // namespace vidmorph::test
