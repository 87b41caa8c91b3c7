#pragma once
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Buttons, icons and default button, combined with '|' as the system's callers are used to.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a message and returns the button chosen. No lock may be held by the caller: in a GUI host the
// dialog is modal and waits for the user.
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
// Shows a message without waiting for it to be closed.
void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags);
// The same for a question: `answered` gets the button chosen once the box closes, in the GUI thread; a
// headless service answers at once with the default button (or its script's next answer) and logs it.
void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags,
                     std::function<void(int)> answered);
// A Yes/No question whether to end the program, asked without waiting: Yes logs `yesNote` and ends the
// process at once with `exitCode`; No logs `noNote`. The answer's code lives here, not in the caller's
// library, which may be unloaded before the user answers.
void AskToEndProgram(const std::string& text, const std::string& caption, unsigned flags, int exitCode,
                     const std::string& yesNote, const std::string& noNote);

// The answer the default button gives for the flags (the first button unless MB_DEFBUTTON2/3 say otherwise).
int DefaultMessageBoxAnswer(unsigned flags);

class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    virtual int Show(const std::string& text, const std::string& caption, unsigned flags) = 0;
    virtual void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // A question that nobody waits for; by default shown as ShowAsync and answered with the default button.
    virtual void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                                   std::function<void(int)> answered)
    {
        ShowAsync(text, caption, flags);
        if (answered) answered(DefaultMessageBoxAnswer(flags));
    }
};

// Replaces the service; null goes back to the headless one (the default): it logs "caption: text" and
// answers from the script below, or with the default button when the script is empty. Nothing blocks.
void SetMessageBoxService(std::shared_ptr<IMessageBoxService> service);
// Installs Qt message boxes when a QApplication on a real display exists; false (nothing changes) otherwise.
bool UseGuiMessageBoxes();
// Whether the text of every box reaches the event log already (the headless service logs it), so that a
// caller that must log a failure it shows in a box does not log it twice.
bool MessageBoxesLogged();

// The headless service's script: answers given to the next MessageBox calls, first pushed first used.
void PushMessageBoxAnswer(int answer);
void ClearMessageBoxAnswers();

}  // namespace platform
