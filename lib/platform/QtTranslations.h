#pragma once
// Qt's own texts (standard buttons of message boxes, file dialogs) in Russian, like every other text of the
// programs. Called once by each program right after its application object is made, in the GUI thread.

namespace platform {

// Installs Qt's Russian translations into the running application; true when they are in place (also on a
// second call). False when there is no application or the translations are not installed: Qt's English
// texts stay and the log says so.
bool InstallQtTranslations();

}  // namespace platform
