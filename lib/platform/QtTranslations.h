#pragma once
// Qt's own texts (standard buttons of message boxes, file dialogs) in Russian, like every other text of the
// programs. Called once by each program right after its application object is made, in the GUI thread.

namespace platform {

// Installs Qt's Russian translations into the running application; true when they are in place (also on a
// second call). False when there is no application or the translations are not installed: Qt's English
// texts stay and the log says so. In a widget application Qt's own file dialogs also show sizes, types and
// dates in Russian, with their columns and places read whole, whatever the system's locale; the program's
// locale (numbers typed and shown in its own fields) is left as the system has it.
bool InstallQtTranslations();

}  // namespace platform
