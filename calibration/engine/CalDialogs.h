#pragma once
#include <string>

// What the engine asks of the user interface. The plug-in installs an implementation over its dialogs;
// without one, messages go to the event log and questions get their default answer, so the engine runs
// and tests without widgets.
class ICalDialogs {
public:
    virtual ~ICalDialogs() = default;
    // flags: 0x10 error icon, 0x30 warning icon, 0x40 information icon (message-box style). Returns the
    // button pressed (1 = OK).
    virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // The same without waiting for the user.
    virtual void ShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags)
    {
        ShowMessage(text, caption, flags);
    }
};

enum : unsigned {
    CAL_MB_ICONERROR = 0x10,
    CAL_MB_ICONWARNING = 0x30,
    CAL_MB_ICONINFORMATION = 0x40,
};

// The installed implementation (nullptr = log only). Not owned.
void SetCalDialogs(ICalDialogs* dialogs);
ICalDialogs* GetCalDialogs();
// Shows through the installed implementation, or logs.
int CalShowMessage(const std::string& text, const std::string& caption, unsigned flags);
void CalShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags);

// Text through the message catalogue (text domain "Sarvena").
std::string CalText(const char* msgid);
