/*
 * Routes the engine's messages and mixer dialog through the ICalDialogs installed by
 * SetCalDialogs, which is held in an atomic pointer so any thread can read it; with none
 * installed, messages are logged and questions get their default answer.
 */
#include "CalDialogs.h"

#include <atomic>
#include <libintl.h>

#include "Log.h"

namespace {
std::atomic<ICalDialogs*> g_pDialogs{nullptr};
}

void SetCalDialogs(ICalDialogs* dialogs) { g_pDialogs.store(dialogs); }
ICalDialogs* GetCalDialogs() { return g_pDialogs.load(); }

int CalShowMessage(const std::string& text, const std::string& caption, unsigned flags)
{
    if (ICalDialogs* d = g_pDialogs.load())
        return d->ShowMessage(text, caption, flags);
    LogEvent(caption + ": " + text);
    // Without dialogs, the message counts as acknowledged with OK.
    return 1;
}

void CalShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags)
{
    if (ICalDialogs* d = g_pDialogs.load()) {
        d->ShowMessageAsync(text, caption, flags);
        return;
    }
    LogEvent(caption + ": " + text);
}

int CalExecuteMixerForm(SMixerFormFields& fields)
{
    if (ICalDialogs* d = g_pDialogs.load())
        return d->ExecuteMixerForm(fields);
    return fields.F2WithinLimits() ? 1 : 2;
}

std::string CalText(const char* msgid)
{
    if (!msgid)
        return std::string();
    return ::dgettext("Sarvena", msgid);
}
