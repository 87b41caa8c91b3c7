#include "OltSpinEdit.h"

#include <Catalogue.h>
#include <TypedNumber.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QLineEdit>
#include <QMetaMethod>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolTip>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

namespace {

// The prefixes of the one reader of typed numbers.
std::span<const STypedPrefix> Prefixes()
{
    int n = 0;
    const STypedPrefix* p = TypedPrefixes(n);
    return {p, static_cast<std::size_t>(n)};
}

QString PrefixText(int exponent, bool latin = false)
{
    for (const STypedPrefix& p : Prefixes())
        if (p.exponent == exponent)
            return QString::fromUtf8(latin ? p.latin : p.cyrillic);
    return {};
}

// A unit written in Latin letters ("V", "Hz", "Ohm", "Ω") takes the Latin prefix: "500 mV", never "500 мV".
bool LatinUnit(const QString& units)
{
    for (QChar c : units)
        if (c.isLetter()) return c.script() != QChar::Script_Cyrillic;
    return false;
}

// Decibels are ratios on a logarithmic scale: "5 м" in a dBm field would be 0.005 dBm, a thousandth of the
// logarithm, which nobody means.
bool LogarithmicUnit(const QString& units)
{
    return IsLogarithmicUnit(units.toStdString());
}

bool ValidExponent(int exponent)
{
    return exponent == 0 || !PrefixText(exponent).isEmpty();
}

double Power10(int exponent)
{
    return std::pow(10.0, exponent);
}

int AutoExponent(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return 0;
    int e = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3.0)) * 3;
    return std::clamp(e, -15, 12);
}

bool SameValue(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

TOltSpinEdit::TOltSpinEdit(QWidget* parent)
    : QAbstractSpinBox(parent),
      m_value(0.0),
      m_committed(0.0),
      m_limitedTyped(std::numeric_limits<double>::quiet_NaN()),
      m_minimum(-std::numeric_limits<double>::infinity()),
      m_maximum(std::numeric_limits<double>::infinity())
{
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TOltSpinEdit::OnTextEdited);
    connect(this, &QAbstractSpinBox::editingFinished, this, &TOltSpinEdit::Commit);
    ShowValue();
}

void TOltSpinEdit::SetValue(double value)
{
    m_editing = false;
    m_limitedTyped = std::numeric_limits<double>::quiet_NaN();  // the owner's value replaces the typing
    Store(value, true);
    m_committed = m_value;
}

bool TOltSpinEdit::IsEditing() const
{
    return m_editing && hasFocus();
}

QString TOltSpinEdit::RefusalHint()
{
    return QString::fromUtf8(TrSarvena("Введите число (можно с приставкой единиц: 1,5 ГГц); прежнее значение восстановлено"));
}

void TOltSpinEdit::SetUnits(const QString& units, int displayExponent)
{
    m_units = units;
    m_displayExponent = (displayExponent == kAutoPrefix || ValidExponent(displayExponent)) ? displayExponent : 0;
    if (LogarithmicUnit(units))
        m_displayExponent = 0;
    ShowValue();
    updateGeometry();
}

bool TOltSpinEdit::SplitPrefixedUnits(const QString& units, QString& base, int& exponent)
{
    // Only bases known to take a prefix: "Гц" is hertz, not giga- of "ц".
    static const char* const kBases[] = {"Гц", "Hz", "с", "s", "В", "V", "Вт", "W", "Ом", "Ohm", "Ω",
                                         "А", "A", "м", "m", "Ф", "F", "Гн", "H"};
    for (const STypedPrefix& p : Prefixes())
        for (const char* name : {p.cyrillic, p.latin, p.other}) {
            if (!name) continue;
            const QString prefix = QString::fromUtf8(name);
            if (!units.startsWith(prefix)) continue;
            const QString rest = units.mid(prefix.size());
            for (const char* b : kBases)
                if (rest == QString::fromUtf8(b)) {
                    base = rest;
                    exponent = p.exponent;
                    return true;
                }
        }
    return false;
}

void TOltSpinEdit::SetMinimum(double minimum)
{
    SetRange(minimum, std::max(minimum, m_maximum));
}

void TOltSpinEdit::SetMaximum(double maximum)
{
    SetRange(std::min(m_minimum, maximum), maximum);
}

void TOltSpinEdit::SetRange(double minimum, double maximum)
{
    if (std::isnan(minimum))
        minimum = -std::numeric_limits<double>::infinity();
    if (std::isnan(maximum))
        maximum = std::numeric_limits<double>::infinity();
    if (maximum < minimum)
        std::swap(minimum, maximum);
    m_minimum = minimum;
    m_maximum = maximum;
    Store(m_value, true);
    m_committed = Fit(m_committed);
}

void TOltSpinEdit::SetIncrement(double increment)
{
    if (std::isfinite(increment) && increment > 0.0)
        m_increment = increment;
}

void TOltSpinEdit::SetResolution(double resolution)
{
    m_resolution = (std::isfinite(resolution) && resolution > 0.0) ? resolution : 0.0;
    Store(m_value, true);
    m_committed = Fit(m_committed);
}

void TOltSpinEdit::SetDigits(int digits)
{
    m_digits = std::clamp(digits, 1, 17);
    ShowValue();
    updateGeometry();
}

void TOltSpinEdit::SetValueList(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    m_valueList = std::move(values);
}

void TOltSpinEdit::SetStepChange(bool allowed)
{
    m_stepChange = allowed;
    setButtonSymbols(allowed ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    update();
}

QString TOltSpinEdit::TextFromValue(double value) const
{
    if (std::isnan(value))
        return {};
    int exponent = m_displayExponent == kAutoPrefix ? AutoExponent(value) : m_displayExponent;
    QString number;
    if (std::isinf(value)) {
        number = value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    } else {
        double shown = ScaleDecimal(value, -exponent);
        if (shown == 0.0)
            shown = 0.0;  // no "-0"
        char buffer[64];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, shown, std::chars_format::general, m_digits);
        number = QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
    }
    QString unit = PrefixText(exponent, LatinUnit(m_units)) + m_units;
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

double TOltSpinEdit::ScaleDecimal(double value, int exponent)
{
    if (exponent == 0 || !std::isfinite(value) || value == 0.0)
        return value;
    // The shortest text that reads back as the value is the decimal the user wrote (or the nearest one to
    // it); moving its exponent and reading it once gives the nearest double of the shifted decimal, where a
    // multiplication by an inexact power of ten is an ulp off ("15,7" ms as 15.699999999999998).
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, r.ptr);
    const std::size_t e = text.find('e');
    const long long shifted = std::stoll(text.substr(e + 1)) + exponent;
    text = text.substr(0, e) + "e" + std::to_string(shifted);
    double result = 0.0;
    auto p = std::from_chars(text.data(), text.data() + text.size(), result);
    if (p.ec != std::errc())
        return value * Power10(exponent);  // beyond the doubles: the product's infinity or zero
    return result;
}

bool TOltSpinEdit::ValueFromText(const QString& text, double& value) const
{
    return ReadNumber(text, m_units, m_shownExponent, value);
}

bool TOltSpinEdit::ReadNumber(const QString& text, const QString& units, int shownExponent, double& value)
{
    return ReadTypedNumber(text.toStdString(), units.toStdString(), shownExponent, value);
}

void TOltSpinEdit::stepBy(int steps)
{
    if (!m_stepChange || isReadOnly() || steps == 0)
        return;
    // A step starts from the value typed so far, or from the one before the typing when that is no number.
    double typed;
    if (m_editing && !Takes(lineEdit()->text(), typed))
        Store(m_committed, false);
    m_editing = false;
    Store(StepTarget(steps), true);
    m_committed = m_value;
    emit Accepted(m_value);
}

QValidator::State TOltSpinEdit::validate(QString& input, int&) const
{
    double value;
    return ValueFromText(input, value) ? QValidator::Acceptable : QValidator::Intermediate;
}

void TOltSpinEdit::fixup(QString&) const
{
    // Left as typed: Commit refuses text that is no number and says so. A fix here (the last number read
    // while typing) would turn the refusal into that number.
}

QSize TOltSpinEdit::sizeHint() const
{
    ensurePolished();
    QString sample = QString(std::min(m_digits, 10) + 2, QLatin1Char('0'));
    if (!m_units.isEmpty())
        sample += QStringLiteral(" мк") + m_units;
    const QFontMetrics fm(fontMetrics());
    int h = lineEdit()->sizeHint().height();
    int w = fm.horizontalAdvance(sample) + 4;
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, QSize(w, h), this);
}

QSize TOltSpinEdit::minimumSizeHint() const
{
    return sizeHint();
}

QAbstractSpinBox::StepEnabled TOltSpinEdit::stepEnabled() const
{
    if (!m_stepChange || isReadOnly())
        return StepNone;
    StepEnabled result = StepNone;
    if (!SameValue(StepTarget(1), m_value))
        result |= StepUpEnabled;
    if (!SameValue(StepTarget(-1), m_value))
        result |= StepDownEnabled;
    return result;
}

void TOltSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const bool taken = Commit();
        const double limited = m_limitedTyped;
        if (!taken) {
            // The refusal is the answer to this Return: it must not also press a dialog's default button
            // and close the dialog with the value from before the typing.
            event->accept();
            return;
        }
        QAbstractSpinBox::keyPressEvent(event);
        if (taken) {
            emit Accepted(m_value);
            if (!std::isnan(limited)) emit Limited(limited, m_value);
        }
        // A limit that is said where it was typed is this Return's answer too: pressing a dialog's default
        // button as well would close the dialog with the limit in force before the user saw it.
        if (!std::isnan(limited) && isSignalConnected(QMetaMethod::fromSignal(&TOltSpinEdit::Limited)))
            event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_editing) {
        Revert();
        event->accept();
        return;
    }
    if (!m_stepChange && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                                 event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

double TOltSpinEdit::Fit(double value) const
{
    if (!std::isfinite(value))
        return std::isnan(value) ? value : std::clamp(value, m_minimum, m_maximum);
    if (m_resolution > 0.0) {
        double steps = std::round(value / m_resolution);
        value = steps * m_resolution;
        // Rounding may step out of the range: take the nearest multiple inside it. A limit that is itself a
        // multiple may give a quotient an ulp short of the whole number (255e-6 / 1e-6): that multiple is
        // the limit, which the clamp below then keeps exactly.
        if (value > m_maximum) {
            const double q = m_maximum / m_resolution;
            value = std::floor(q + std::fabs(q) * 1e-12) * m_resolution;
        }
        if (value < m_minimum) {
            const double q = m_minimum / m_resolution;
            value = std::ceil(q - std::fabs(q) * 1e-12) * m_resolution;
        }
    }
    return std::clamp(value, m_minimum, m_maximum);
}

double TOltSpinEdit::StepTarget(int steps) const
{
    double current = m_value;
    if (!m_valueList.empty()) {
        std::vector<double> inside;
        for (double v : m_valueList)
            if (v >= m_minimum && v <= m_maximum)
                inside.push_back(v);
        if (inside.empty())
            return current;
        if (std::isnan(current))
            return steps > 0 ? inside.front() : inside.back();
        double target = current;
        for (int k = 0; k < std::abs(steps); ++k) {
            if (steps > 0) {
                auto it = std::upper_bound(inside.begin(), inside.end(), target);
                if (it == inside.end())
                    break;
                target = *it;
            } else {
                auto it = std::lower_bound(inside.begin(), inside.end(), target);
                if (it == inside.begin())
                    break;
                target = *(it - 1);
            }
        }
        return target;
    }
    if (std::isnan(current))
        current = Fit(0.0);
    if (std::isnan(current) || std::isinf(current))
        return current;
    return Fit(current + steps * m_increment);
}

void TOltSpinEdit::Store(double value, bool updateText)
{
    value = Fit(value);
    bool changed = !SameValue(value, m_value);
    m_value = value;
    if (updateText)
        ShowValue();
    if (changed)
        emit ValueChanged(m_value);
}

void TOltSpinEdit::ShowValue()
{
    m_shownExponent = m_displayExponent == kAutoPrefix ? AutoExponent(m_value) : m_displayExponent;
    QString text = TextFromValue(m_value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    update();
}

bool TOltSpinEdit::Takes(const QString& text, double& value) const
{
    return ValueFromText(text, value) && (m_emptyAllowed || !std::isnan(value)) && !OffResolution(value);
}

bool TOltSpinEdit::OffResolution(double value) const
{
    if (!m_wholeSteps || !(m_resolution > 0.0) || !std::isfinite(value))
        return false;
    // Within a billionth of a step: "3" мкс read as seconds is 2.9999999999999996 resolutions.
    const double q = value / m_resolution;
    return std::fabs(q - std::round(q)) > std::max(1.0, std::fabs(q)) * 1e-9;
}

QString TOltSpinEdit::WholeStepHint() const
{
    // The step as the field shows it: "целое число" where it is one of the shown units.
    const int exponent = m_displayExponent == kAutoPrefix ? AutoExponent(m_resolution) : m_displayExponent;
    const QString unit = PrefixText(exponent, LatinUnit(m_units)) + m_units;
    if (ScaleDecimal(m_resolution, -exponent) == 1.0)
        return unit.isEmpty()
                   ? QString::fromUtf8(TrSarvena("Введите целое число; прежнее значение восстановлено"))
                   : QString::fromUtf8(TrSarvena("Введите целое число %1; прежнее значение восстановлено")).arg(unit);
    return QString::fromUtf8(TrSarvena("Введите число, кратное %1; прежнее значение восстановлено"))
        .arg(TextFromValue(m_resolution));
}

void TOltSpinEdit::OnTextEdited(const QString& text)
{
    m_editing = true;
    double value;
    if (Takes(text, value))
        Store(value, false);
}

void TOltSpinEdit::focusOutEvent(QFocusEvent* event)
{
    m_refused = false;
    QAbstractSpinBox::focusOutEvent(event);  // editingFinished: Commit
    if (event->reason() != Qt::MouseFocusReason) return;
    // The focus has gone to what the mouse pressed; the press reaches it next, in this same dispatch. A
    // button does not take it: it never goes down, so it is not clicked. The filter goes with the dispatch.
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button) return;
    // A number pulled to a limit as a button of this window is pressed (OK, Apply) is said first, as after
    // Return, where the owner says limits; unless the owner has put a value of its own back meanwhile.
    bool limited = false;
    if (!m_refused && !std::isnan(m_limitedTyped) && button->window() == window() &&
        isSignalConnected(QMetaMethod::fromSignal(&TOltSpinEdit::Limited))) {
        const double typed = m_limitedTyped;
        m_limitedTyped = std::numeric_limits<double>::quiet_NaN();
        limited = true;
        emit Limited(typed, m_value);
    }
    if (!m_refused && !limited) return;
    class CPressEater : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject*, QEvent* e) override
        {
            return e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
        }
    };
    auto* eater = new CPressEater(button);
    button->installEventFilter(eater);
    QTimer::singleShot(0, eater, &QObject::deleteLater);
}

bool TOltSpinEdit::Commit()
{
    m_refused = false;
    m_limitedTyped = std::numeric_limits<double>::quiet_NaN();
    if (!m_editing) {
        ShowValue();
        return true;
    }
    m_editing = false;
    double value;
    if (Takes(lineEdit()->text(), value)) {
        // A limit is compared within a millionth of the field's step (and a billionth of itself, for a
        // field whose step is coarse beside its values): a limit given in other units than the typing
        // ("100 мкс" against 0.1 ms) may differ from it in the last bits only.
        auto slack = [this](double limit) { return std::min(m_increment * 1e-6, std::fabs(limit) * 1e-9); };
        if (value < m_minimum && value >= m_minimum - slack(m_minimum)) value = m_minimum;
        if (value > m_maximum && value <= m_maximum + slack(m_maximum)) value = m_maximum;
        if (value < m_minimum || value > m_maximum) m_limitedTyped = value;
        Store(value, false);
        m_committed = m_value;
        ShowValue();
        return true;
    }
    // The value read from the last number typed on the way is not what the user asked for.
    double typed;
    const bool offStep = ValueFromText(lineEdit()->text(), typed) && OffResolution(typed);
    Store(m_committed, true);
    const QString hint = offStep ? WholeStepHint()
                         : LogarithmicUnit(m_units)
                             ? QString::fromUtf8(TrSarvena("Введите число без приставки: %1 не берёт приставок "
                                                           "единиц; прежнее значение восстановлено"))
                                   .arg(m_units)
                             : RefusalHint();
    if (isVisible()) QToolTip::showText(mapToGlobal(QPoint(0, height())), hint, this);
    m_refused = true;
    emit Refused(hint);
    return false;
}

void TOltSpinEdit::Revert()
{
    m_editing = false;
    Store(m_committed, true);
    emit Reverted();
}
