#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Calibration.h"
#include "NetworkKernels.h"
#include "NetworkModels.h"

class CConversionZ;

// Embedding (adding) or de-embedding (removing) a known two-port network at port 1 or port 2. It is a
// calibration object without measurements or error terms, so that it shares the list handling, the enabled
// flag, the XML form and the correction call of the calibrations.
//
// The rows it corrects hold S-parameters (S11 at columns 1-2, S21 3-4, S22 7-8, S12 9-10): the network is
// cascaded with the device in S form, which stays exact for a device without transmission (S21 = 0), where
// a transfer-matrix form has no numbers. The port-1 network faces the analyser with its port 1; the port-2
// network is cascaded behind the device with its port 1 towards the device.
class CNetworkCorrection : public CCustomCalibration {
public:
    CNetworkCorrection();
    ~CNetworkCorrection() override;

    // 0 de-embedding, 1 embedding; sets the id, name and notation for the current port.
    std::uint8_t GetCorrectionType() const { return m_nCorrectionType; }
    void SetCorrectionType(std::uint8_t type);
    // The port only (0 port 1, 1 port 2); SetCorrectionType renews the texts.
    void SetPort(int port) { m_nPort = port; }
    int GetPort() const override { return m_nPort; }
    bool GetInversion() const { return m_bInversion; }
    // The reference impedance of the data at the correction's port (the calibration's, ohms): the network, modelled
    // at 50 ohms, is renormalised to it on both its ports before it is cascaded with the data. 50 at first.
    void SetReferenceImpedance(double ohms)
    {
        if (std::isfinite(ohms) && ohms > 0) m_dReference = ohms;
    }
    double GetReferenceImpedance() const { return m_dReference; }
    // Unique among the corrections made in this process (never reused): editors that keep a correction
    // across a wait name it by this rather than by a position or an address that may be reused.
    std::uint64_t GetSerial() const { return m_nSerial; }
    void SetInversion(bool on) { m_bInversion = on; }

    CNetwork* GetNetwork() const { return m_pNetwork.get(); }
    // A new network of the type (0 data, 1 circuit, 2 line) with its defaults; nullptr (and no network) for
    // another type.
    CNetwork* SetNetworkType(std::uint8_t type);
    // Takes a network made (and loaded) elsewhere; the old one is returned so the caller frees it outside
    // any lock.
    std::unique_ptr<CNetwork> ReplaceNetwork(std::unique_ptr<CNetwork> network)
    {
        m_pNetwork.swap(network);
        return network;
    }

    int Apply(bool checkOnly) override;
    // 0 when read; -1 for a port, correction type or network type out of range, else the network's result.
    int Deserialize(pugi::xml_node element) override;
    int Serialize(pugi::xml_node element) override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;

    // The pass over a matrix's rows (ProcessNetworkCorrections): whether the correction takes the rows (it then
    // holds its network's values at their frequencies), and the correction of the n rows from r0 of in into out.
    // bad counts the rows where an element had no number (made 0).
    bool BeginRows(const SDataMatrixView* data);
    // Whether rows of the last data lay beyond the frequencies a data network's file gives (the file's end
    // values were taken there): the trace is marked as a calibration's beyond its band is.
    bool IsOutsideNetworkData() const { return m_bOutsideData; }
    void CorrectRows(std::size_t r0, unsigned n, const SNetworkRows& in, const SNetworkRows& out, std::size_t& bad) const;

private:
    // Evaluates the model at the rows whose frequency, or whose network revision or inversion, differs from
    // those of the kept values; a sweep on the same grid evaluates nothing.
    void RefreshModel(const SDataMatrixView* data);

    std::uint8_t m_nCorrectionType = 0;
    std::unique_ptr<CNetwork> m_pNetwork;
    bool m_bInversion = false;
    std::uint64_t m_nSerial;
    // The network's S-matrix, inverted where asked, at the frequency of each row of the last data, in the
    // kernels' blocks (a short last block repeats its last row), and each row's frequency (MHz) bit for bit.
    std::vector<SNetworkBlock> m_vModel;
    std::vector<std::uint64_t> m_vModelFrequency;
    std::uint64_t m_nModelRevision = 0;  // the network's revision the values belong to (0 none)
    bool m_bModelInversion = false;
    double m_dReference = 50;
    double m_dModelReference = 50;  // the reference impedance the kept values are at
    bool m_bModelOutside = false;  // a row of the kept values lies beyond the data network's file
    bool m_bOutsideData = false;   // a row of this sweep's data did
};

// Runs the enabled corrections of a list as the data path does: every de-embedding, then every embedding,
// each group in list order; then the impedance conversion when one is given. One pass over the rows: each block
// of rows is read from the matrix once, goes through every step and is written back once, with the bits that
// the steps give one after another.
void ProcessNetworkCorrections(const std::vector<CNetworkCorrection*>& corrections, const SDataMatrixView* data,
                               int kind, CConversionZ* conversion = nullptr);

// S-form cascades. CascadeNetworks: X followed by Y (port 2 of X on port 1 of Y). DeembedLeft: D such that
// N followed by D is M. DeembedRight: D such that D followed by N is M. The data path forms the same values
// with written-out arithmetic; these are the reference it is tested against.
void CascadeNetworks(const CComplexMatrix& X, const CComplexMatrix& Y, CComplexMatrix& out);
void DeembedLeft(const CComplexMatrix& N, const CComplexMatrix& M, CComplexMatrix& out);
void DeembedRight(const CComplexMatrix& M, const CComplexMatrix& N, CComplexMatrix& out);
