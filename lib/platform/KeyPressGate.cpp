/*
 * Keeps per key its down, released and fenced state and last time, classing each event as an
 * action or a repeat; the last answer is cached so asking twice agrees.
 */
#include "KeyPressGate.h"

bool CKeyPressGate::Accept(EKind kind, int key, unsigned long time, bool autoRepeat)
{
    if (m_Last.valid && m_Last.kind == kind && m_Last.key == key && m_Last.time == time &&
        m_Last.autoRepeat == autoRepeat)
        return m_Last.accepted;
    SKey& k = m_Keys[key];
    bool accepted;
    if (kind == EKind::Press) {
        bool repeat = autoRepeat;
        // Release at 5000 then press at 5003: 3 ms is within kRepeatGapMs, a repeat. Time 0, or
        // one before the key's last, trusts Qt's flag alone.
        if (!repeat && time != 0 && time >= k.time) {
            if (k.down)
                repeat = time - k.time <= kHeldMs;
            else if (k.released)
                repeat = time - k.time <= kRepeatGapMs;
        }
        if (repeat) {
            k.down = true;
            k.released = false;
        } else {
            // A new press clears the fence mark.
            k = SKey{true, false, false, 0};
        }
        k.time = time;
        accepted = !repeat;
    } else {
        accepted = !autoRepeat && !k.stale;
        if (!autoRepeat) {
            k.down = false;
            k.released = true;
            k.time = time;
        }
    }
    m_Last = SLast{kind, key, time, autoRepeat, accepted, true};
    return accepted;
}

void CKeyPressGate::Fence()
{
    // Every key known: one released just now may be a repeat's release, its press still to come.
    for (auto& [key, k] : m_Keys) k.stale = true;
}

bool CKeyPressGate::Fenced(int key) const
{
    const auto k = m_Keys.find(key);
    return k != m_Keys.end() && k->second.stale;
}
