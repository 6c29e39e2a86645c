#pragma once
// TfrmConvertOptions: the output format preset and its parameters for one
// added file, or, docked without its buttons into the options dialog, the
// defaults that are saved to the settings file.
#include "app/presets/VideoFormats.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace vidmorph {

class TfrmConvertOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConvertOptions(QWidget* parent = nullptr);

    // The probed source file; without one, "Same as source file" has no folder.
    void SetProbe(const TSourceInfo& source);
    // namesInUse: the outputs of the tasks already in the list.
    TOutputOptions GetOutputOptions(const std::set<std::string>& namesInUse = {}) const;
    TInputOptions GetInputOptions() const;
    void SaveSettings() const;
    // For docking: drops OK, Cancel and help, and turns the dialog into a plain page.
    void RemoveButtons();

    // The current preset, shared by every instance, as the last change read it.
    static const TVideoFormats& CurrentPreset();

    // Replaceable for tests: the folder browser and the optical-media check.
    static std::function<QString(QWidget* parent, const QString& title, const QString& start)> ChooseFolder;
    static std::function<bool(const QString& path)> IsOptical;
    // Replaceable for tests: a line of text (empty when cancelled), a file to
    // open or to save (empty when cancelled), and a yes-or-no question.
    static std::function<QString(QWidget* parent, const QString& title, const QString& label, const QString& text)> AskText;
    static std::function<QString(QWidget* parent, const QString& title, bool save)> ChooseFile;
    static std::function<bool(QWidget* parent, const QString& question)> Confirm;

    // The controls, named as the rest of the program and the tests refer to them.
    QLabel* lblAVIFormat;
    QComboBox* cbxVideoFormat;
    // The user's presets: save as new, rename, delete, import, export, reset.
    QToolButton* btnPresets;
    QAction* actSavePreset;
    QAction* actRenamePreset;
    QAction* actDeletePreset;
    QAction* actImportPresets;
    QAction* actExportPreset;
    QAction* actResetPresets;
    // Why the selected preset cannot be used, or what a preset command refused.
    QLabel* lblPresetProblem;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QGroupBox* grbWhat;
    QComboBox* cbxFrameSize;
    QComboBox* cbxVideoBitrate;
    QLabel* lblVideoBitrate;
    QLabel* lblVideoBitrateUnit;
    QSpinBox* spnVideoQuality; // in the bit rate's place for a preset with a quality
    QComboBox* cbxFramerate;
    QPushButton* btnRestoreVideo;
    QGroupBox* GroupBox1;
    QComboBox* cbxAudioBitrate;
    QLabel* lblAudioBitrate;
    QLabel* lblAudioBitrateUnit;
    QSpinBox* spnAudioQuality;
    QComboBox* cbxSampleBitrate;
    QComboBox* cbxChannels;
    QPushButton* btnRestoreAudio;
    QGroupBox* grbWhere;
    QRadioButton* rbtConvertToSamePath;
    QCheckBox* chkOverwrite;
    QRadioButton* rbtConvertToPath;
    QLineEdit* edtOutPath;
    QPushButton* btnOutPath;

public slots:
    void done(int result) override; // the close check on OK

private:
    void CreateControls();
    void FillChoiceLists();
    void LoadSettings();
    void CreatePresetCommands();
    // Fills the preset list anew and selects index (none when out of range).
    void LoadPresetList(int index);
    void ShowVideoQualityOrBitrate();
    void ShowAudioQualityOrBitrate();
    void ShowPresetProblem(const QString& problem);
    void actSavePresetExecute();
    void actRenamePresetExecute();
    void actDeletePresetExecute();
    void actImportPresetsExecute();
    void actExportPresetExecute();
    void actResetPresetsExecute();
    void cbxVideoFormatChange();
    void SelectPresetValues();
    void btnRestoreVideoClick();
    void btnRestoreAudioClick();
    void rbtConvertToSamePathClick(int tag);
    void btnOutPathClick();
    bool OutputOnOpticalDrive() const;
    QString SourceFolder() const;
    TConvertChoices Choices() const;

    std::optional<TSourceInfo> Source;
};

} // namespace vidmorph
