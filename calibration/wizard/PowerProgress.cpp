#include "PowerProgress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Catalogue.h"

CPowerProgress::CPowerProgress(Clock now) : m_Now(std::move(now))
{
    if (!m_Now)
        m_Now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

CPowerProgress::EChange CPowerProgress::SetProgress(double fraction)
{
    if (fraction >= 1) {
        // The run's loop always ends with this, also after the abort button made it: nothing more to do
        // but the same again.
        m_bCalibrating = false;
        m_bBarVisible = false;
        m_nBar = 0;
        m_sText.clear();
        return pcEnded;
    }
    if (fraction == 0) {
        m_bCalibrating = true;
        m_bBarVisible = true;
        m_sText.clear();
        m_nStart = m_nLastText = m_Now();
        Step(0);
        return pcStarted;
    }
    Step(fraction);
    return pcMoved;
}

bool CPowerProgress::Move(double fraction)
{
    if (!m_bCalibrating) return false;
    Step(fraction);
    return true;
}

void CPowerProgress::Step(double fraction)
{
    // A bar position from any number: NaN and values outside 0..1 are clamped before truncation.
    const double x = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    m_nBar = static_cast<int>(x * 100);
    const long long now = m_Now();
    const double elapsed = double(now - m_nStart) / 1000;
    if (elapsed <= 3 || x <= 0) return;
    // Bounded, so that a tiny fraction cannot overflow the whole seconds.
    const double remaining = std::min(elapsed * (1 / x - 1), 1e9);
    if (remaining >= 1 && elapsed + remaining > 5 && now - m_nLastText > 1000) {
        m_sText = TimeLeftText(static_cast<long long>(std::floor(remaining)));
        m_nLastText = now;
    }
}

std::string CPowerProgress::TimeLeftText(long long seconds)
{
    std::string text = TrSarvena("Выполняется калибровка. До завершения осталось");
    if (const long long minutes = seconds / 60; minutes != 0)
        text += " " + std::to_string(minutes) + TrSarvena(" мин.");
    const long long s = seconds % 60;
    text += " " + std::to_string(s == 0 ? 1 : s) + TrSarvena(" сек.");
    return text;
}
