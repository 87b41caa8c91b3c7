#pragma once
#include <string>

// Process-wide named boolean options ("SRP_STEALTH"). An option never set is false. Subscribers are told of
// every change of a value, in the thread that made it, with no lock held, so they may read or set options.
class IOptionSubscriber {
public:
    virtual ~IOptionSubscriber() = default;
    virtual void OptionChanged(const std::string& name, bool value) = 0;
};

bool GetOption(const std::string& name);
void SetOption(const std::string& name, bool value);

void RegisterOptionSubcriber(IOptionSubscriber* subscriber);
// After it returns, the subscriber is not called again and no call to it runs in another thread, so it may
// be destroyed (a subscriber may unregister itself from within OptionChanged).
void UnregisterOptionSubcriber(IOptionSubscriber* subscriber);
