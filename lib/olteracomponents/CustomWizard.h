#pragma once
#include <QDialog>
#include <QKeySequence>
#include <QPointer>
#include <functional>
#include <QString>

#include <KeyPressGate.h>

class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QStackedWidget;
class TStepView;

// A wizard window: step tree on the left, caption and page (a frame or a text) on the right, progress with
// an abort button, a check box, and Back / Next / Cancel. The pages themselves are driven from outside
// through the operations below; the buttons only report.
class TCustomWizard : public QDialog {
    Q_OBJECT
public:
    explicit TCustomWizard(QWidget* parent = nullptr);

    // The frame shown in the page area; null shows the page text. A frame shown once stays a child of the
    // wizard until RemoveFrame gives it back.
    void SetFrame(QWidget* frame);
    void RemoveFrame(QWidget* frame);
    QWidget* Frame() const { return m_pFrame; }

    void SetCaption(const QString& caption);
    QString Caption() const;
    void SetText(const QString& text);
    QString Text() const;
    void SetCheckBox(bool checked);
    bool CheckBox() const;
    void VisibleCheckBox(bool visible);
    void SetErrorState(bool error);
    bool ErrorState() const { return m_bError; }
    void AllowBack(bool allow);
    // Next, once enabled again, takes the focus back.
    void AllowForward(bool allow);
    // The page is the last one: Next reads "Готово".
    void LastStep(bool last);
    bool IsLastStep() const { return m_bLast; }
    void VisibleProgress(bool visible);
    void VisibleProgressAbort(bool visible);
    // 0 to 1; -1 resets. Anything else out of range is clamped, a NaN ignored.
    void SetProgress(double progress);
    double Progress() const;
    void SetTreeVisible(bool visible);
    void SetTreeWidth(int width);
    TStepView* StepTree() const { return m_pTree; }
    void SetHelpID(int id) { m_nHelpID = id; }
    int HelpID() const { return m_nHelpID; }
    // Key sequence that fires Tweak; an empty one switches it off.
    void SetTweak(const QKeySequence& keys);

    // Closes the wizard as finished (no Cancel is reported).
    void Close();

    QPushButton* BackButton() const { return m_pBack; }
    QPushButton* NextButton() const { return m_pNext; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QPushButton* AbortButton() const { return m_pAbort; }
    QProgressBar* ProgressBar() const { return m_pProgress; }
    QCheckBox* CheckBoxControl() const { return m_pCheck; }

    // Asked before the user leaves (Cancel, Escape, the window's close): false keeps the wizard open and
    // reports nothing. None: the wizard always closes.
    std::function<bool()> CloseQuery;

public slots:
    // Cancel, Escape and closing the window all end here: unless CloseQuery keeps the wizard, Cancel is
    // reported once, then the wizard closes.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

signals:
    void Back();
    void Next();
    void Cancel();
    void AbortMeasure();
    void Tweak();

private:
    // Whether a key event may act: one press of a key that presses something is one action, never its
    // repeats (however the window system flags them) nor a key held across a change of the page.
    bool KeyActs(const QKeyEvent& key);
    // Whether a press (a mouse button, or a key that presses a button) may act; `atNext` when it is aimed at
    // Next. The second press of a double click or of a key pressed twice quickly does nothing at Next when
    // the first was made before the page came: before the last page, whose «Готово» applies the result, or
    // before the end of the measurement the first began, whose next page asks for the next standard, or before
    // the stop of a measurement, whose page would measure the step again. It was made before the page could be
    // read. `time` is the window system's (ms); 0 (an event the program made)
    // always acts.
    bool PressActs(unsigned long time, bool atNext);
    void Fence();
    // The wizard becomes the active window again once a window over it has gone.
    void TakeKeyboardBack();
    // After the wizard has closed: the window below it takes the keyboard when no window has it.
    void HandKeyboardBelow();
    // Next takes the keyboard when it can be pressed.
    void TakeFocus();
    // Gives the control the keyboard and shows it there.
    void ShowFocusOn(QWidget* w);
    // The keyboard's control can no longer take it (disabled or hidden) or the wizard has none that shows it:
    // Next when it can be pressed, else the page's control that last had the keyboard (or its first), else
    // the step tree at its step, else Back, else the measurement's abort button; never Cancel, never a place
    // that shows nothing.
    void ParkFocus();
    // After the page has settled (its controls enabled again): a parked keyboard goes back where it belongs.
    void SettleFocusLater();
    QWidget* FirstPageControl() const;
    // Whether the control shows that it has the keyboard.
    bool ShowsFocus(QWidget* w) const;
    // Return stays Next's inside the widget: its buttons never take the default.
    void KeepReturnForNext(QWidget* widget);

    TStepView* m_pTree;
    QLabel* m_pCaption;
    QLabel* m_pText;
    QStackedWidget* m_pPages;
    QWidget* m_pFrame = nullptr;
    QCheckBox* m_pCheck;
    QProgressBar* m_pProgress;
    QPushButton* m_pAbort;
    QPushButton* m_pBack;
    QPushButton* m_pNext;
    QPushButton* m_pCancel;
    QShortcut* m_pTweak;
    CKeyPressGate m_Keys;
    unsigned long m_nPressTime = 0;  // of the last press PressActs was asked about
    bool m_bPressActs = true;        // its answer: the same press travels up the parents and asks again
    bool m_bUnread = false;          // the page came (the last one, or after a wait) since a press acted
    bool m_bWaitSincePress = false;  // Next has been disabled since a press acted
    bool m_bError = false;
    bool m_bLast = false;
    bool m_bAsking = false;  // CloseQuery is asking the user: another door meanwhile does nothing
    QPointer<QWidget> m_pPageFocus;  // the page's control that last had the keyboard
    bool m_bFocusParked = false;     // the keyboard waits elsewhere until the page can take it again
    bool m_bSettlePending = false;
    int m_nHelpID = 0;
};
