#pragma once
// Which of the seven job commands are enabled in each state of the job list.

namespace vidmorph {

struct TCommandFlags {
    bool Add = false;
    bool Remove = false;
    bool Clear = false;
    bool Start = false;
    bool Stop = false;
    bool Pause = false;
    bool Resume = false;

    bool operator==(const TCommandFlags&) const = default;
};

enum TCommandState {
    csCreated,       // 0: window created
    csTaskAdded,     // 1
    csListCleared,   // 2
    csRowRemoved,    // 3
    csBatchStarted,  // 4
    csStopPressed,   // 5
    csPaused,        // 6
    csResumed,       // 7
    csBatchEnded,    // 8: the component's tasks freed; the window's rows go on
};

// The flags after entering state from current; flags a state does not name
// keep their value. rowsRemain matters to csRowRemoved only.
TCommandFlags EnterCommandState(TCommandFlags current, TCommandState state, bool rowsRemain);

} // namespace vidmorph
