#pragma once
// What is connected to the ports of the simulated vector analyser: the device under test, or standards of
// a calibration kit (a one-port standard on either port, a two-port standard between them), modelled by
// the kit library from a kit file, so that a calibration with the same kit sees exactly those standards.
//
// The connection text (input "connect" of the instrument, and the electronic calibrator's states):
//   "dut"                           the device under test (the default)
//   "thru"                          the kit's first thru
//   "port1=open;port2=short"        one-port standards; a port not named is left open-circuited (Γ = 1)
//   "port1=#2", "thru=#4"           a standard by its index in the kit
// Standard names are the kit's type names: open, short, load, arbitrary (or a standard's label).
#include <complex>
#include <string>

#include <Etalonbank.h>

namespace sim {

class CSimConnection {
public:
    CSimConnection() = default;
    ~CSimConnection();
    CSimConnection(const CSimConnection&) = delete;
    CSimConnection& operator=(const CSimConnection&) = delete;

    // Loads the kit file (folder macros allowed); false with a message.
    bool LoadKit(const std::string& file, std::string* error);
    bool HasKit() const { return m_kit != 0; }
    // Applies a connection text; false with a message (the connection is then unchanged).
    bool Connect(const std::string& text, std::string* error);
    // S11, S21, S12, S22 of what is connected at f (Hz); false when the device under test is connected.
    bool SParameters(double f, std::complex<double> s[4]) const;
    const std::string& Text() const { return m_text; }

private:
    EbkHandle Find(const std::string& name, bool twoPort, std::string* error) const;

    EbkHandle m_kit = 0;
    bool m_dut = true;
    EbkHandle m_port[2] = {0, 0};
    EbkHandle m_thru = 0;
    std::string m_text = "dut";
};

}  // namespace sim
