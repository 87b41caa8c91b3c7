#pragma once
// Owners of property tool windows and the process-wide registry that lets several modules share one
// window by its name. The window asks its controllers for values, steps, flags and a status, and hands
// the user's confirmations back to them. Registry calls are safe from any thread; UpdateToolWin runs the
// window's OnUpdate in the GUI thread (at once when called there, posted otherwise).
#include <functional>
#include <string>

#include "NexolinTypes.h"

class CPropertyToolWindow;

class NEXOLIN_API CToolWinController {
public:
    virtual ~CToolWinController();
    virtual std::string GetGroupText() = 0;
    // A kind of control the controller wants for index i; 0 lets the window decide.
    virtual int GetControlKind(int i);
    virtual double GetControlIncrement(int i) = 0;
    virtual bool GetControlReadOnly(int i) = 0;
    virtual double GetControlValue(int i) = 0;
    virtual bool GetControlPercent(int i) = 0;
    virtual std::string GetStatusString() = 0;
    // The user confirmed an input; sender is the index of the control (-1: none).
    virtual int Validate(int sender) = 0;
    // A control's value changed without a confirmation; nothing by default.
    virtual void ControlChanged(int i);
    virtual void SetControlIncrement(int i, double step) = 0;
    virtual void SetControlPercent(int i, bool percent) = 0;
    virtual bool IsValidated() = 0;
};

NEXOLIN_API bool IsRegistered(const std::string& windowName);
// Adds the controller to the window of that name; a window given makes (or replaces) the entry's window,
// none joins the window already registered under the name. Controllers start inactive.
NEXOLIN_API void RegisterController(const std::string& windowName, CToolWinController* controller,
                                    CPropertyToolWindow* window);
// Takes the controller off its window; true when it was the last one (its caller then destroys the window).
NEXOLIN_API bool UnRegisterController(CToolWinController* controller);
NEXOLIN_API CPropertyToolWindow* GetPropToolWin(const std::string& windowName);
// The window of a registered controller; null when it has none.
NEXOLIN_API CPropertyToolWindow* GetControllerWindow(CToolWinController* controller);
// An active controller is the one the window shows and hands the user's input to; the window is refreshed.
NEXOLIN_API void ActivateController(CToolWinController* controller, bool active);
NEXOLIN_API bool IsActiveController(CToolWinController* controller);
// The controllers of a window, in registration order.
NEXOLIN_API int GetControllerCount(const CPropertyToolWindow* window);
NEXOLIN_API CToolWinController* GetController(const CPropertyToolWindow* window, int index);
// Refreshes the controller's window from it (OnUpdate) in the GUI thread; a controller that has left by
// then is skipped.
NEXOLIN_API void UpdateToolWin(CToolWinController* controller);
// Runs f in the GUI thread: at once when called there (or when no application object exists), else posted.
NEXOLIN_API void RunInGuiThread(std::function<void()> f);
// Runs now, in the GUI thread, the calls RunInGuiThread posted and the loop has not run yet: their code may
// live in a plug-in library about to be unloaded. Elsewhere it does nothing.
NEXOLIN_API void DeliverGuiCalls();
