#pragma once
// The window's queue: each row's task as it was added (its records and what
// the probe said) and how it fares. The window keeps these itself, so a task
// that failed or was stopped can be run again after the component has
// forgotten its batch.
#include "app/Converter.h"

#include <QColor>
#include <QString>
#include <cstdint>

namespace vidmorph {

enum class TJobState { Waiting, Converting, Paused, Done, Failed, Stopped };

QString JobStateText(TJobState state);
QColor JobStateColour(TJobState state);
// Everything but a done task is still to be converted.
inline bool IsUnfinished(TJobState state) { return state != TJobState::Done; }
inline bool IsRunning(TJobState state) { return state == TJobState::Converting || state == TJobState::Paused; }

// Time spent converting, paused time excluded. Times are the caller's
// monotonic clock in milliseconds, so tests can step it.
class TTaskClock {
public:
    void Start(int64_t nowMs);
    void Pause(int64_t nowMs);
    void Resume(int64_t nowMs);
    void Stop(int64_t nowMs);
    int64_t ActiveMs(int64_t nowMs) const;
    bool Started() const { return StartedAt >= 0; }

private:
    int64_t StartedAt = -1;
    int64_t PausedAt = -1;
    int64_t StoppedAt = -1;
    int64_t PausedMs = 0;
};

// Remaining wall time for workLeftMs of source still to convert, at the
// rate seen so far (doneMs of source in activeMs of converting); -1 while
// no rate is known yet.
int64_t EstimateRemainingMs(int64_t doneMs, int64_t activeMs, int64_t workLeftMs);

struct TQueuedTask {
    TProbeSummary Probe;
    TInputOptions Input;
    TOutputOptions Output;
    TJobState State = TJobState::Waiting;
    QString Error; // why a failed task failed, in plain words
    bool Begun = false; // a progress event arrived in the current or last batch
    int64_t DoneMs = 0; // of the source, by the last progress event
    int Fps = 0;
    TTaskClock Clock;

    int64_t TotalMs() const { return Probe.DurationUs > 0 ? Probe.DurationUs / 1000 : 0; }
    QString InputPath() const { return QString::fromStdString(Input.FileName); }
    QString OutputPath() const { return QString::fromStdString(Output.FileName); }
};

} // namespace vidmorph
