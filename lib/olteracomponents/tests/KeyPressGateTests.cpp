#include <gtest/gtest.h>

#include <vector>

#include <KeyPressGate.h>

namespace {

using EKind = CKeyPressGate::EKind;
constexpr EKind P = EKind::Press;
constexpr EKind R = EKind::Release;

struct SEvent {
    EKind kind;
    unsigned long time;
    bool acts;
    bool autoRepeat = false;
    int key = 36;
    bool fenceBefore = false;
};

struct SCase {
    const char* what;
    std::vector<SEvent> events;
};

}  // namespace

// One press is one action, as the window systems deliver a held key: X's repeats (a release and a press of
// one time) whether Qt flagged them or not, servers that repeat presses alone, and keys held across a change.
TEST(KeyPressGate, OnePressIsOneAction)
{
    const SCase cases[] = {
        {"X repeats, unflagged",
         {{P, 100, true}, {R, 760, true}, {P, 760, false}, {R, 800, true}, {P, 800, false}, {R, 1500, true},
          {P, 1700, true}}},
        {"repeats flagged by Qt, no times", {{P, 0, false, true}, {R, 0, false, true}, {P, 0, true}, {R, 0, true}}},
        {"no times: presses are fresh", {{P, 0, true}, {R, 0, true}, {P, 0, true}}},
        {"presses alone while held", {{P, 100, true}, {P, 760, false}, {P, 800, false}, {R, 900, true}, {P, 1000, true}}},
        {"a release seen by another window", {{P, 100, true}, {P, 1200, true}}},
        {"a quick second press by hand", {{P, 100, true}, {R, 150, true}, {P, 200, true}}},
        {"held across a change", {{P, 100, true}, {R, 300, false, false, 36, true}, {P, 400, true}, {R, 500, true}}},
        {"a repeat across a change stays one",
         {{P, 100, true}, {R, 760, false, false, 36, true}, {P, 760, false}, {R, 900, false}, {P, 1000, true}}},
        {"one event asked again", {{P, 100, true}, {P, 100, true}, {R, 200, true}, {R, 200, true}}},
        {"keys apart", {{P, 100, true, false, 36}, {P, 101, true, false, 65}, {P, 102, false, false, 36}}},
        {"time wrapped", {{P, 5000, true}, {R, 5010, true}, {P, 3, true}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CKeyPressGate gate;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const SEvent& e = c.events[i];
            if (e.fenceBefore) gate.Fence();
            EXPECT_EQ(gate.Accept(e.kind, e.key, e.time, e.autoRepeat), e.acts) << "event " << i;
        }
    }
}
