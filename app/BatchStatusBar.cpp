/*
 * Puts two labels in a QStatusBar: Counts on the left, Timing among the permanent widgets on the
 * right. A temporary status message hides Counts while it shows, but not Timing or the fields from
 * AddField.
 */
#include "app/BatchStatusBar.h"

#include <QLabel>

namespace vidmorph {

TBatchStatusBar::TBatchStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , Counts(new QLabel(this))
    , Timing(new QLabel(this))
{
    setSizeGripEnabled(true);
    addWidget(Counts);
    addPermanentWidget(Timing);
}

void TBatchStatusBar::AddField(QWidget* field)
{
    addPermanentWidget(field);
}

void TBatchStatusBar::ShowCounts(const QString& text)
{
    Counts->setText(text);
}

void TBatchStatusBar::ShowTiming(const QString& text)
{
    Timing->setText(text);
}

QString TBatchStatusBar::CountsText() const
{
    return Counts->text();
}

QString TBatchStatusBar::TimingText() const
{
    return Timing->text();
}

} // namespace vidmorph
