#pragma once
#include <QAbstractSpinBox>
#include <QString>
#include <vector>

// A numeric edit for physical values. The value lives in base units (hertz, seconds, ohms); the text shows
// it with a fixed or automatic engineering prefix ("Гц" shown in megahertz: 1.5e9 reads "1500 МГц").
// Typed text may carry its own prefix ("1.5 ГГц", "2 к", "3 n") and a comma or a point as the separator;
// it is read as one decimal, prefix included, so the value is the nearest double of what was written.
// Logarithmic units (dB, dBm) take no prefix; a Latin unit is shown with a Latin prefix ("500 mV").
// SetValue(NaN) empties the text (a value not set, or different between several objects); typing an empty
// text gives NaN only where the caller allows it.
//
// Signals: ValueChanged whenever the value changes (typing, stepping, SetValue; block signals while
// filling), Accepted when the user confirms a value (Enter, a step button, an arrow key, the wheel).
// A text that is no number is never confirmed: Enter or leaving the edit brings back the value it had
// before the typing began, with a hint why (Refused); Escape drops the typing (Reverted).
class TOltSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    // Display exponent that picks the prefix from the value itself.
    static constexpr int kAutoPrefix = 1000;

    explicit TOltSpinEdit(QWidget* parent = nullptr);

    // Base units. Finite values are kept within the range and rounded to the resolution.
    void SetValue(double value);
    double GetValue() const { return m_value; }

    // Units in base form and the power of ten the text shows (a multiple of 3 from -15 to 12, or
    // kAutoPrefix): SetUnits("с", -9) shows nanoseconds "нс".
    void SetUnits(const QString& units, int displayExponent = 0);
    QString GetUnits() const { return m_units; }
    // A prefixed unit of a known base read as that base and the prefix's power of ten ("МГц": "Гц", 6;
    // "мкс": "с", -6); false for a unit that is no such pair ("Гц", "дБм").
    static bool SplitPrefixedUnits(const QString& units, QString& base, int& exponent);
    // The nearest double of the value's decimal times 10^exponent: ScaleDecimal(0.0157, 3) is 15.7 exactly
    // where 0.0157 / 1e-3 is 15.699999999999998. Converts between a base unit and a prefixed one.
    static double ScaleDecimal(double value, int exponent);
    int GetDisplayExponent() const { return m_displayExponent; }

    // The range closes on both ends; an unset end is infinite. The value is pulled inside at once.
    void SetMinimum(double minimum);
    void SetMaximum(double maximum);
    void SetRange(double minimum, double maximum);
    double GetMinimum() const { return m_minimum; }
    double GetMaximum() const { return m_maximum; }

    // One step of the buttons, arrow keys and wheel, in base units.
    void SetIncrement(double increment);
    double GetIncrement() const { return m_increment; }
    // The value is a whole multiple of the resolution (0: any value).
    void SetResolution(double resolution);
    double GetResolution() const { return m_resolution; }
    // Typed numbers must be whole multiples of the resolution (a count, a whole number of microseconds):
    // another one is refused with the reason, never rounded to a multiple the user did not write.
    void SetWholeSteps(bool whole) { m_wholeSteps = whole; }
    bool GetWholeSteps() const { return m_wholeSteps; }
    // Significant digits of the text (1 to 17).
    void SetDigits(int digits);
    int GetDigits() const { return m_digits; }
    // With a list, a step moves to the next listed value up or down (values out of range are skipped);
    // typing stays free.
    void SetValueList(std::vector<double> values);
    const std::vector<double>& GetValueList() const { return m_valueList; }
    // Without step change the edit has no buttons and ignores arrow keys and the wheel.
    void SetStepChange(bool allowed);
    bool GetStepChange() const { return m_stepChange; }
    // Whether clearing the text sets NaN; when not, an emptied text gives the value back on Enter or
    // leaving the edit. SetValue(NaN) always shows an empty text.
    void SetEmptyAllowed(bool allowed) { m_emptyAllowed = allowed; }
    bool GetEmptyAllowed() const { return m_emptyAllowed; }

    // The text for a value, and the value of a text (false when the text is not a number with an optional
    // known prefix and unit); an empty text reads as NaN.
    QString TextFromValue(double value) const;
    // The user has typed since the last confirmation and the edit has the focus: the typing is the user's,
    // a value from elsewhere should wait.
    bool IsEditing() const;
    // The hint shown when a typed text is refused.
    static QString RefusalHint();
    bool ValueFromText(const QString& text, double& value) const;
    // The program's one reading of a typed number, for fields that are no spin edit: a decimal comma or
    // point, an optional exponent, then nothing (the number counts in 10^shownExponent of the unit), the
    // unit, or a prefix with or without the unit. Empty text reads as NaN.
    static bool ReadNumber(const QString& text, const QString& units, int shownExponent, double& value);

    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void ValueChanged(double value);
    void Accepted(double value);
    void Refused(const QString& hint);
    void Reverted();
    // After Accepted: the number typed lay beyond the range and the value kept is the nearest end.
    void Limited(double typed, double kept);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A text refused as the user clicks a button (OK, Apply) also stops that click: the refusal is the answer,
    // and the dialog must not go on with the value from before the typing, as after a refused Return. So does a
    // number pulled to a limit where the owner says limits (Limited connected): the limit is said first.
    void focusOutEvent(QFocusEvent* event) override;

private:
    double Fit(double value) const;
    double StepTarget(int steps) const;
    void Store(double value, bool updateText);
    void ShowValue();
    // The text is a value the edit may hold (a number, or empty where empty is allowed).
    bool Takes(const QString& text, double& value) const;
    // With whole steps: a finite number that is no whole multiple of the resolution.
    bool OffResolution(double value) const;
    QString WholeStepHint() const;
    void OnTextEdited(const QString& text);
    // Takes the typed text; false (the value before the typing shown again) when it is no number.
    bool Commit();
    void Revert();

    double m_value;
    double m_committed;  // the value before the user began typing
    bool m_editing = false;
    double m_limitedTyped;  // the number the last Commit pulled into the range (NaN: none)
    bool m_refused = false;  // the last Commit refused the text
    QString m_units;
    int m_displayExponent = 0;
    int m_shownExponent = 0;  // prefix of the text on screen, for typed numbers without one
    double m_minimum;
    double m_maximum;
    double m_increment = 1.0;
    double m_resolution = 0.0;
    int m_digits = 12;
    std::vector<double> m_valueList;
    bool m_stepChange = true;
    bool m_emptyAllowed = false;
    bool m_wholeSteps = false;
};
