#pragma once
// Qt's own texts (file dialog, message box buttons) in the window's language.

namespace vidmorph {

// Loads Qt's Simplified Chinese catalogue into the running application;
// false when it is not installed.
bool InstallQtTranslations();

} // namespace vidmorph
