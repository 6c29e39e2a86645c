#pragma once
// The job list's rows: one TAvcRec per task, row i belonging to the
// component's task i. Only the window's thread touches it.
#include "app/JobQueue.h"

#include <QAbstractTableModel>
#include <QString>
#include <vector>

namespace vidmorph {

struct TAvcRec {
    QString SourceFile;
    QString TotalTime;
    QString SourceSize;
    QString OutputFile;
    QString Progress;
    QString CurrentTime;
    QString OutputSize;
    // Beyond the designed seven columns: the state, the times and the speed.
    TJobState State = TJobState::Waiting;
    QString Elapsed;
    QString Speed;
    QString Remaining;
    // Shown as tooltips: the whole paths behind the elided names, and the
    // reason a failed task failed.
    QString InputPath;
    QString OutputPath;
    QString Error;
};

enum TJobColumn { jcSourceFile, jcTotalTime, jcSourceSize, jcOutputFile, jcProgress, jcCurrentTime, jcOutputSize,
    jcState, jcElapsed, jcSpeed, jcRemaining, JobColumnCount };

class TJobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    static int ColumnWidth(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Append(const TAvcRec& row);
    void Remove(int row);
    void Clear();
    bool HasRow(int row) const { return row >= 0 && row < int(Rows.size()); }
    const TAvcRec& Row(int row) const { return Rows[size_t(row)]; }
    // Replaces a row's texts and repaints it.
    void Update(int row, const TAvcRec& texts);

private:
    std::vector<TAvcRec> Rows;
};

} // namespace vidmorph
