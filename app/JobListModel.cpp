/*
 * Presents the stored job records to a Qt view as a read-only table. data and headerData answer
 * the view's role queries from Rows, the Columns table and a few helper functions, while Append,
 * Remove, Clear and Update change Rows and tell the view. Each structural change sits between its
 * begin and end call, so that views and persistent indexes stay in step with the vector.
 */
#include "app/JobListModel.h"

#include <QPainter>
#include <QPixmap>

namespace vidmorph {

namespace {

struct TColumn {
    const char* Header;
    int Width;
    Qt::Alignment Alignment;
};

// Indexed by TJobColumn, so the entries must keep that enum's order; two columns share a header
// text, one for the source's size and one for the output's.
const TColumn Columns[JobColumnCount] = {
    { "源文件", 120, Qt::AlignLeft },
    { "总时间", 65, Qt::AlignHCenter },
    { "文件大小", 75, Qt::AlignLeft },
    { "输出文件", 140, Qt::AlignLeft },
    { "转换进度", 60, Qt::AlignLeft },
    { "当前时间", 75, Qt::AlignHCenter },
    { "文件大小", 70, Qt::AlignLeft },
    { "状态", 70, Qt::AlignLeft },
    { "已用时间", 65, Qt::AlignHCenter },
    { "速度", 90, Qt::AlignLeft },
    { "剩余时间", 65, Qt::AlignHCenter },
};

// A dot in the state's colour, so the state reads at a glance.
QPixmap StateDot(TJobState state)
{
    QPixmap dot(10, 10);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(JobStateColour(state));
    painter.drawEllipse(1, 1, 8, 8);
    return dot;
}

QVariant ToolTip(const TAvcRec& row, int column)
{
    // A failed row shows its error over every column, so its paths appear only while Error is
    // empty.
    if (row.State == TJobState::Failed && !row.Error.isEmpty())
        return row.Error;
    if (column == jcSourceFile)
        return row.InputPath;
    if (column == jcOutputFile)
        return row.OutputPath;
    return {};
}

QString Field(const TAvcRec& row, int column)
{
    switch (column) {
    case jcState:
        return JobStateText(row.State);
    case jcElapsed:
        return row.Elapsed;
    case jcSpeed:
        return row.Speed;
    case jcRemaining:
        return row.Remaining;
    case jcTotalTime:
        return row.TotalTime;
    case jcSourceSize:
        return row.SourceSize;
    case jcOutputFile:
        return row.OutputFile;
    case jcProgress:
        return row.Progress;
    case jcCurrentTime:
        return row.CurrentTime;
    case jcOutputSize:
        return row.OutputSize;
    default:
        // jcSourceFile lands here, as would a column without a case of its own.
        return row.SourceFile;
    }
}

} // namespace

int TJobListModel::ColumnWidth(int column)
{
    return Columns[column].Width;
}

int TJobListModel::rowCount(const QModelIndex& parent) const
{
    // Table cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(Rows.size());
}

int TJobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : JobColumnCount;
}

QVariant TJobListModel::data(const QModelIndex& index, int role) const
{
    // HasRow is tested first because Row indexes the vector unchecked.
    if (!index.isValid() || !HasRow(index.row()))
        return {};
    if (role == Qt::DisplayRole)
        return Field(Row(index.row()), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Columns[index.column()].Alignment | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole)
        return ToolTip(Row(index.row()), index.column());
    if (role == Qt::DecorationRole && index.column() == jcState)
        return StateDot(Row(index.row()).State);
    if (role == Qt::ForegroundRole && index.column() == jcState)
        return JobStateColour(Row(index.row()).State);
    return {};
}

QVariant TJobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range test keeps Columns from being read past its ends.
    if (orientation != Qt::Horizontal || section < 0 || section >= JobColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(Columns[section].Header);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Columns[section].Alignment | Qt::AlignVCenter);
    return {};
}

void TJobListModel::Append(const TAvcRec& row)
{
    // First and last new row are the same: with 3 rows present, the new one is row 3.
    beginInsertRows({}, int(Rows.size()), int(Rows.size()));
    Rows.push_back(row);
    endInsertRows();
}

void TJobListModel::Remove(int row)
{
    if (!HasRow(row))
        return;
    // Must come before the erase; the rows below then move up by one.
    beginRemoveRows({}, row, row);
    Rows.erase(Rows.begin() + row);
    endRemoveRows();
}

void TJobListModel::Clear()
{
    beginResetModel();
    Rows.clear();
    endResetModel();
}

void TJobListModel::Update(int row, const TAvcRec& texts)
{
    if (!HasRow(row))
        return;
    // The whole record is replaced, state, paths and error included, so texts must be complete; a
    // field left empty blanks what was there.
    Rows[size_t(row)] = texts;
    emit dataChanged(index(row, 0), index(row, JobColumnCount - 1));
}

} // namespace vidmorph
