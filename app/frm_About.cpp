/*
 * Builds the about box and hands the maker's web and mail addresses to the desktop. Both addresses
 * are read from the settings file, once for the label's text and again on each click. The labels
 * and the free functions share that reading, so a click in the box and a call from elsewhere open
 * the same address.
 */
#include "app/frm_About.h"

#include "app/AppPaths.h"
#include "app/presets/Settings.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

namespace vidmorph {

namespace {

QString Setting(std::string (*read)(const TIniFile&))
{
    // The reader is passed as a function pointer and runs on a file object made for this one call,
    // so nothing is cached between calls.
    return QString::fromStdString(read(TIniFile(SettingsFile().toStdString())));
}

QLabel* LinkLabel(const QString& text, const QString& hint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The "#" target is a placeholder: it makes the label emit linkActivated, and the connected
    // handler looks up the real address. Escaping keeps characters such as & and < from being read
    // as markup.
    label->setText(QStringLiteral("<a href=\"#\" style=\"color:#0000ff;\">%1</a>").arg(text.toHtmlEscaped()));
    label->setToolTip(hint);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

} // namespace

void OpenHomePage()
{
    QDesktopServices::openUrl(QUrl(Setting(HomePage)));
}

void MailSupport()
{
    QUrl mail(QStringLiteral("mailto:") + Setting(SupportAddress));
    QUrlQuery query;
    // Passed as a query item so that QUrl encodes the spaces and Chinese characters.
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("关于Qorvel FLV 视频转换器..."));
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
}

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About %1").arg(ProductName));
    setFixedSize(353, 143);
    auto* layout = new QGridLayout(this);
    lblSoftwareName = new QLabel(QStringLiteral("%1 (%2)").arg(ProductName, VersionText), this);
    QFont bold = lblSoftwareName->font();
    bold.setBold(true);
    lblSoftwareName->setFont(bold);
    lblRights = new QLabel(QStringLiteral("Copyright © The Vidmorph developers. All rights reserved."), this);
    lblRights->setWordWrap(true);
    lblHomePage = LinkLabel(Setting(HomePage), QStringLiteral("Visit our HomePage"), this);
    lblSupport = LinkLabel(Setting(SupportAddress), QStringLiteral("Contact us"), this);
    connect(lblHomePage, &QLabel::linkActivated, this, [] { OpenHomePage(); });
    connect(lblSupport, &QLabel::linkActivated, this, [] { MailSupport(); });
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    layout->addWidget(lblSoftwareName, 0, 0, 1, 2);
    layout->addWidget(lblRights, 1, 0, 1, 2);
    layout->addWidget(lblHomePage, 2, 0);
    layout->addWidget(lblSupport, 3, 0);
    layout->addWidget(btnOK, 3, 1, Qt::AlignRight);
    layout->setColumnStretch(0, 1);
}

} // namespace vidmorph
