#pragma once
#include <map>

// Tells a key the user pressed from the repeats of a key held down, so that one press is one action.
// X sends the repeats of a held key as a release and a press with one time stamp, and Qt flags as repeats
// only those whose press it already finds queued when it reads the release: the others look like fresh
// presses. Here a press counts as a repeat when Qt says so, when it carries the time of the release just
// before it, or when it comes while the key is down (servers that send repeats as presses alone).
// Times are the window system's (ms); 0 is no time (events made by the program) and trusts Qt's flag.
class CKeyPressGate {
public:
    // At most this far apart a release and a press are one repeat; no hand is that quick.
    static constexpr unsigned long kRepeatGapMs = 4;
    // A press this long after the last one of a key never seen released is a new press (its release went
    // to another window).
    static constexpr unsigned long kHeldMs = 1000;

    enum class EKind { Press, Release };
    // Records the event of key `key` (a physical key: its scan code, or Qt's key code without one) and
    // tells whether it may act. A repeat never acts; a release acts unless the window changed while the key
    // was down. Asking again for the same event (it travels up the parents, or a shortcut check comes
    // before its press) gives the same answer.
    bool Accept(EKind kind, int key, unsigned long time, bool autoRepeat);
    // What the window shows has changed: a key down now acts again only after its release and a new press.
    void Fence();
    // Whether the key was known at the last fence and has not been pressed anew since.
    bool Fenced(int key) const;

private:
    struct SKey {
        bool down = false;
        bool released = false;  // its last event was a release, at `time`
        bool stale = false;     // known across a change of the window and not pressed anew since
        unsigned long time = 0;
    };
    struct SLast {
        EKind kind = EKind::Release;
        int key = 0;
        unsigned long time = 0;
        bool autoRepeat = false;
        bool accepted = false;
        bool valid = false;
    };
    std::map<int, SKey> m_Keys;
    SLast m_Last;
};
