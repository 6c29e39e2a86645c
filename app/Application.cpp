/*
 * Catches what event handlers throw and passes it to OnException; with no handler set the
 * exception travels on.
 */
#include "app/Application.h"

#include <stdexcept>

namespace vidmorph {

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (!OnException)
            throw;
        OnException(error);
    } catch (...) {
        if (!OnException)
            throw;
        OnException(std::runtime_error("Unknown error"));
    }
    // An event whose handler threw counts as not handled.
    return false;
}

} // namespace vidmorph
