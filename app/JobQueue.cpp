/*
 * Supplies the names and colours of the job states, the clock behind a task's active time and the
 * estimate of time left. TTaskClock stores only time stamps and the sum of finished pauses; -1
 * means not set, so the caller's times must not be negative.
 */
#include "app/JobQueue.h"

#include <algorithm>

namespace vidmorph {

QString JobStateText(TJobState state)
{
    switch (state) {
    case TJobState::Waiting:
        return QStringLiteral("等待");
    case TJobState::Converting:
        return QStringLiteral("转换中");
    case TJobState::Paused:
        return QStringLiteral("已暂停");
    case TJobState::Done:
        return QStringLiteral("完成");
    case TJobState::Failed:
        return QStringLiteral("失败");
    case TJobState::Stopped:
        return QStringLiteral("已停止");
    }
    return {};
}

QColor JobStateColour(TJobState state)
{
    switch (state) {
    case TJobState::Waiting:
        return QColor(0x80, 0x80, 0x80);
    case TJobState::Converting:
        return QColor(0x1e, 0x6f, 0xd9);
    case TJobState::Paused:
        return QColor(0xd9, 0x8e, 0x04);
    case TJobState::Done:
        return QColor(0x2e, 0x8b, 0x57);
    case TJobState::Failed:
        return QColor(0xc6, 0x28, 0x28);
    case TJobState::Stopped:
        return QColor(0x6d, 0x4c, 0x41);
    }
    return {};
}

void TTaskClock::Start(int64_t nowMs)
{
    *this = {};
    StartedAt = nowMs;
}

void TTaskClock::Pause(int64_t nowMs)
{
    // A second Pause keeps the first time stamp.
    if (Started() && PausedAt < 0 && StoppedAt < 0)
        PausedAt = nowMs;
}

void TTaskClock::Resume(int64_t nowMs)
{
    if (PausedAt >= 0) {
        PausedMs += nowMs - PausedAt;
        PausedAt = -1;
    }
}

void TTaskClock::Stop(int64_t nowMs)
{
    if (!Started() || StoppedAt >= 0)
        return;
    // Closes an open pause first; otherwise ActiveMs would go on using PausedAt as the end.
    Resume(nowMs);
    StoppedAt = nowMs;
}

int64_t TTaskClock::ActiveMs(int64_t nowMs) const
{
    if (!Started())
        return 0;
    int64_t end = StoppedAt >= 0 ? StoppedAt : nowMs;
    // During a pause the time stands still at PausedAt.
    if (PausedAt >= 0)
        end = PausedAt;
    // Start at 1000, pause at 4000, resume at 6000 and stop at 9000 give 9000 - 1000 - 2000 =
    // 6000.
    return std::max<int64_t>(end - StartedAt - PausedMs, 0);
}

int64_t EstimateRemainingMs(int64_t doneMs, int64_t activeMs, int64_t workLeftMs)
{
    if (doneMs <= 0 || activeMs <= 0)
        return -1;
    if (workLeftMs <= 0)
        return 0;
    // With 30000 ms of source done in 10000 ms, 60000 ms of source left gives 20000; double keeps
    // the product from overflowing int64_t.
    return int64_t(double(workLeftMs) * double(activeMs) / double(doneMs));
}

} // namespace vidmorph
