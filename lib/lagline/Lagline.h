#pragma once
// The phase-delay filter: a delay in nanoseconds and the electrical length it stands for. Only what its
// property page needs is here; the data pass unchanged (README.md).
#include <Filter.h>

#define LAGLINE_API __attribute__((visibility("default")))

class LAGLINE_API CLagline : public CDynamicFilter {
public:
    // Speed of light in vacuum, m/s.
    static constexpr double kLightSpeed = 299792458.0;

    CLagline();
    ~CLagline() override;

    double GetDelay() const { return m_delay; }
    // A delay that is not finite is refused (the old one stays); false then.
    bool SetDelay(double ns);
    // The electrical length in metres of a delay in ns (c0 · τ); NaN: that of the filter's own delay.
    double GetLength(double delay) const;

    int Serialize(pugi::xml_node element, const char* name) override;
    int Deserialize(pugi::xml_node element, const char* name) override;
    void Assign(CFilter* other) override;
    void UpdateStatus() override;

private:
    double m_delay = 0.0;
};
