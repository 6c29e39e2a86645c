#pragma once
// The window's status bar: how many tasks are in which state, and the
// batch's elapsed time, speed and time left. Other parts of the window add
// fields of their own with AddField.
#include <QStatusBar>

class QLabel;

namespace vidmorph {

class TBatchStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TBatchStatusBar(QWidget* parent);

    // A permanent field at the right end, after the ones already there.
    void AddField(QWidget* field);
    void ShowCounts(const QString& text);
    void ShowTiming(const QString& text);
    QString CountsText() const;
    QString TimingText() const;

private:
    QLabel* Counts;
    QLabel* Timing;
};

} // namespace vidmorph
