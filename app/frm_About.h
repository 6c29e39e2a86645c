#pragma once
// TfrmAbout: the product's name and version and the maker's two addresses.
#include <QDialog>

class QLabel;
class QPushButton;

namespace vidmorph {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* lblSoftwareName;
    QLabel* lblRights;
    QLabel* lblHomePage;
    QLabel* lblSupport;
    QPushButton* btnOK;
};

// The shell's handling of the maker's addresses, shared with the help menu.
void OpenHomePage();
void MailSupport();

} // namespace vidmorph
