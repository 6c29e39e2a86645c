/*
 * Shows and stores the choices for what happens when conversions are cancelled or finished, and
 * gives room to the conversion options as a page of the same dialog. The check boxes are filled
 * from the settings file on construction and written back by Apply or OK. Both take the same path,
 * which saves the docked page first, if there is one, and then the check boxes. Cancel writes
 * nothing, but does not undo what Apply has already saved.
 */
#include "app/frm_Options.h"

#include "app/AppPaths.h"
#include "app/frm_ConvertOptions.h"
#include "app/presets/Settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vidmorph {

TfrmOptions::TfrmOptions(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选项"));
    setFixedSize(478, 390);
    auto* layout = new QVBoxLayout(this);

    PageControl1 = new QTabWidget(this);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("转换参数"));
    PageControl1->addTab(TabSheet2, QStringLiteral("高级"));
    // Left empty here; DockConvertOptions relies on this page having a QVBoxLayout when it casts
    // the layout.
    new QVBoxLayout(TabSheet1);
    auto* advanced = new QVBoxLayout(TabSheet2);
    ckbDelWhenCanceled = new QCheckBox(QStringLiteral("当取消转换时，请删除目标文件"), TabSheet2);
    chkDeleteSource = new QCheckBox(QStringLiteral("当转换完成后，请删除源文件"), TabSheet2);
    chkOpenFolder = new QCheckBox(QStringLiteral("当转换完成后，请打开目标文件所在的文件夹"), TabSheet2);
    chkShutdown = new QCheckBox(QStringLiteral("当所有转换任务完成后，请关闭计算机"), TabSheet2);
    for (QCheckBox* box : { ckbDelWhenCanceled, chkDeleteSource, chkOpenFolder, chkShutdown })
        advanced->addWidget(box);
    advanced->addStretch();
    layout->addWidget(PageControl1);

    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnApply = new QPushButton(QStringLiteral("应用(&A)"), this);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnApply);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnApply, &QPushButton::clicked, this, &TfrmOptions::btnApplyClick);

    PageControl1->setCurrentIndex(0);
    // Comes after the check boxes are created, because it sets them.
    LoadOptions();
}

void TfrmOptions::DockConvertOptions(TfrmConvertOptions* convertOptions)
{
    // Remembered so that Apply and OK save this page too.
    ConvertOptions = convertOptions;
    convertOptions->RemoveButtons();
    convertOptions->setParent(TabSheet1);
    auto* page = static_cast<QVBoxLayout*>(TabSheet1->layout());
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(convertOptions);
    page->addStretch();
    // Qt hides a widget when its parent changes, so the page has to be shown again.
    convertOptions->show();
}

void TfrmOptions::LoadOptions()
{
    const TBehaviourOptions options = LoadBehaviourOptions(TIniFile(SettingsFile().toStdString()));
    ckbDelWhenCanceled->setChecked(options.DelFileWhenCanceled);
    chkDeleteSource->setChecked(options.DeleteSourceWhenDone);
    chkOpenFolder->setChecked(options.OpenFolderWhenDone);
    chkShutdown->setChecked(options.ShunDownWhenDone);
}

void TfrmOptions::SaveOptions()
{
    TIniFile settings(SettingsFile().toStdString());
    // The values are matched by position, so their order must follow the order of the fields in
    // TBehaviourOptions.
    SaveBehaviourOptions(settings, TBehaviourOptions { ckbDelWhenCanceled->isChecked(),
        chkDeleteSource->isChecked(), chkOpenFolder->isChecked(), chkShutdown->isChecked() });
}

void TfrmOptions::btnApplyClick()
{
    // Without a docked page only the check boxes are saved.
    if (ConvertOptions != nullptr)
        ConvertOptions->SaveSettings();
    SaveOptions();
}

// In Qt, both accept and reject end in done, which makes this the one place where OK saves and
// Cancel does not.
void TfrmOptions::done(int result)
{
    if (result == QDialog::Accepted)
        btnApplyClick();
    QDialog::done(result);
}

} // namespace vidmorph
