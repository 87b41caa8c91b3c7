#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "ComplexMatrix.h"
#include "Touchstone.h"

// A two-port network that a network correction embeds or removes: it gives its 2x2 S-matrix at a
// frequency and keeps its parameters as attributes of a "parameters" element.
//
// Its values change only through its setters (and reading), each of which gives the network a new revision:
// a correction evaluates the model once per sweep grid and keeps the values while the revision stands.
class CNetwork {
public:
    explicit CNetwork(std::uint8_t type) : m_nType(type) { Changed(); }
    virtual ~CNetwork() = default;
    CNetwork(const CNetwork&) = delete;
    CNetwork& operator=(const CNetwork&) = delete;

    // 0 when read.
    virtual int Deserialize(pugi::xml_node node) = 0;
    // S at a frequency in hertz (S[0][0] = S11, S[1][0] = S21, S[0][1] = S12, S[1][1] = S22).
    virtual void GetValue(double frequency, CSParamMatrix& S) const = 0;
    virtual int Serialize(pugi::xml_node element) const = 0;

    // Unique in the process: a new one with every change of the values, and none shared by two networks, so
    // that a network put in the place of another is never taken for it.
    std::uint64_t GetRevision() const { return m_nRevision; }

    // 0 data file, 1 circuit, 2 line (the correction's "network" attribute).
    const std::uint8_t m_nType;

protected:
    // Every change of the values calls it.
    void Changed();

private:
    std::uint64_t m_nRevision = 0;
};

// Measured two-port data from a Touchstone file, interpolated between its frequencies.
class CDataNetwork : public CNetwork {
public:
    CDataNetwork() : CNetwork(0) {}

    // Reads a two-port Touchstone file; data of other reference impedances is renormalised to 50 ohms. 0 on
    // success (data and name kept); otherwise the reader's code, or TS_ERROR_UNSUPPORTED for a file that is
    // not a two-port, TS_ERROR_FORMAT for frequencies that are not strictly ascending; no data is kept then.
    int LoadFromFile(const std::string& fileName);
    const std::string& GetFileName() const { return m_sFileName; }
    const SVCore::CDoubleTable* GetData() const { return m_pData.get(); }
    // The frequencies (Hz) the file gives the network at, its first and last rows; false without data.
    bool DataRange(double& lowest, double& highest) const;

    int Deserialize(pugi::xml_node node) override;
    // Without data the contract report is made and an ideal thru is given, so that nothing is changed.
    void GetValue(double frequency, CSParamMatrix& S) const override;
    int Serialize(pugi::xml_node element) const override;

private:
    // Column 0 Hz, then S11, S21, S12, S22 (re, im). Never changed once loaded: the networks that load one
    // unchanged file share one table, whatever path names it (a profile may name one large file in each of
    // its corrections).
    std::shared_ptr<const SVCore::CDoubleTable> m_pData;
    std::string m_sFileName;
};

// The circuit values that the circuit dialog shows and edits.
struct SCircuitParameters {
    std::uint8_t model = 0;
    float c1 = 0, c2 = 0, r1 = 0, r2 = 0;
};

// The line values as the line dialog edits them: delay in nanoseconds, characteristic impedance in ohms,
// skin-effect loss in GOhm/s, attenuation in dB/GHz.
struct SLineParameters {
    float dt = 0, ZL = 0, RLoss = 0, RdB = 0;
};

// Two lumped elements, one in series and one in shunt. Bit 1 of the model makes element 1 an inductor
// (else a capacitor), bit 0 element 2, bit 2 puts the shunt element first (seen from port 1). An inductor
// has its resistor in series (R + jwL), a capacitor in parallel (R / (1 + jwRC); R = 0 shorts it).
class CParamNetwork : public CNetwork {
public:
    CParamNetwork() : CNetwork(1) {}

    void GetParameters(SCircuitParameters& p) const;
    void SetParameters(std::uint8_t model, float c1, float c2, float r1, float r2);
    // Display name of the current model (not translated).
    std::string GetModelName() const;
    static const char* ModelName(unsigned model);

    // A missing attribute keeps the value of a new circuit; -1 for a model outside 0..7 or a number that is
    // not finite.
    int Deserialize(pugi::xml_node node) override;
    void GetValue(double frequency, CSParamMatrix& S) const override;
    int Serialize(pugi::xml_node element) const override;

    // Impedance of element k (1 or 2) at angular frequency w.
    cplx ElementImpedance(int k, double w) const;

private:
    std::uint8_t circuit_model = 0;
    double r1 = 15000000;
    double r2 = 12000;
    double c1 = 7e-12;
    double c2 = 2.3e-8;
    double m_dZ[2] = {50, 50};
};

// A length of transmission line with skin-effect and extra loss, between 50-ohm ports.
class CLineNetwork : public CNetwork {
public:
    CLineNetwork() : CNetwork(2) {}

    SLineParameters GetParameters() const { return {dt, ZL, RLoss, RdB}; }
    void SetParameters(const SLineParameters& p);

    // A missing attribute keeps the value of a new line; -1 for a number that is not finite.
    int Deserialize(pugi::xml_node node) override;
    void GetValue(double frequency, CSParamMatrix& S) const override;
    int Serialize(pugi::xml_node element) const override;

private:
    float dt = 5;       // delay, ns
    float ZL = 0.02f;   // characteristic impedance, ohm
    float RLoss = 0.01f;  // skin-effect loss
    float RdB = 0.1f;   // extra loss, dB per GHz
    double m_dZ = 50;
};

// A new network of a type (0 data, 1 circuit, 2 line) with its defaults; nullptr for another type.
std::unique_ptr<CNetwork> CreateNetwork(std::uint8_t type);
