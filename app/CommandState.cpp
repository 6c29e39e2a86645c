/*
 * Computes the next set of enabled commands from the current one and an event. Some states replace
 * the whole set; the others change a few flags of the copy f and leave the rest as the caller had
 * them.
 */
#include "app/CommandState.h"

namespace vidmorph {

TCommandFlags EnterCommandState(TCommandFlags f, TCommandState state, bool rowsRemain)
{
    switch (state) {
    case csCreated:
        return TCommandFlags { true, false, false, false, false, false, false };
    case csTaskAdded:
        f.Remove = f.Clear = f.Start = true;
        break;
    case csListCleared:
        f.Add = true;
        f.Remove = f.Clear = f.Start = false;
        break;
    case csRowRemoved:
        f.Remove = f.Clear = f.Start = rowsRemain;
        break;
    case csBatchStarted:
        // The values follow the field order of TCommandFlags, so this leaves Stop and Pause
        // enabled.
        f = TCommandFlags { false, false, false, false, true, true, false };
        break;
    case csStopPressed:
        f.Stop = false;
        break;
    case csPaused:
        f.Pause = false;
        f.Resume = true;
        break;
    case csResumed:
        f.Pause = true;
        f.Resume = false;
        break;
    // rowsRemain counts here as well as after a removal: with an empty list only Add is enabled.
    case csBatchEnded:
        // The window keeps every row's records, so the list stays open to
        // adding, removing and running again.
        f = TCommandFlags { true, rowsRemain, rowsRemain, rowsRemain, false, false, false };
        break;
    }
    return f;
}

} // namespace vidmorph
