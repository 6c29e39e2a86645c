#pragma once
// TfrmOptions: the default conversion choices (a docked conversion options
// dialog) and the four behaviour options. OK and Apply save; Cancel does not
// undo what Apply saved.
#include <QDialog>

class QCheckBox;
class QPushButton;
class QTabWidget;
class QWidget;

namespace vidmorph {

class TfrmConvertOptions;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget* parent = nullptr);

    // Hosts the dialog, without its buttons, at the top of the first page.
    void DockConvertOptions(TfrmConvertOptions* convertOptions);

    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QCheckBox* ckbDelWhenCanceled;
    QCheckBox* chkDeleteSource;
    QCheckBox* chkOpenFolder;
    QCheckBox* chkShutdown;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnApply;

public slots:
    void done(int result) override; // saving on OK

private:
    void LoadOptions();
    void SaveOptions();
    void btnApplyClick();

    TfrmConvertOptions* ConvertOptions = nullptr;
};

} // namespace vidmorph
