#pragma once
// The operator at the simulated bench, for the calibration example and the calibration plug-in's tests:
// a module that connects standards or the device under test to the simulated instrument (output "connect")
// and keeps the corrected sweeps of the calibration plug-in (inputs "data" and "port"); and a factory that
// makes the operator and the calibration plug-in in this program, so that the program drives them directly,
// while every other class comes from the plug-in folder.
#include <complex>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <ModulesFactory.h>
#include <Packets.h>

#include "Correctix.h"

class TExOperator : public CExBasePlugin {
public:
    // The four S-parameters (S11, S21, S12, S22) of one sweep point and how often it was received.
    struct SPoint {
        double frequency = 0;  // MHz
        std::complex<double> s[4];
        int updates = 0;
    };

    int Register(pugi::xml_node) override
    {
        m_connect = RegisterOutLinkPoint("connect", CClassSet(CStringPacket::Class()));
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_port = RegisterInLinkPoint("port", CClassSet(CDoublePacket::Class()));
        m_defCal = RegisterOutLinkPoint("def_calibr", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("gen_error", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("pm_error", CClassSet(CStringPacket::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (m_port->GetPacketReady()) delete m_port->GetPacketCopyAndRelease();
        while (m_data->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            auto* m = dynamic_cast<CDoubleMatrix*>(p.get());
            if (!m || m->Cols() < 9) continue;
            auto* c0 = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(0));
            const int offset = c0 ? c0->Offset() : 0;
            const int full = c0 ? c0->FullSize() : m->Rows();
            if (int(m_points.size()) != full) m_points.assign(std::size_t(std::max(full, 0)), SPoint{});
            for (int r = 0; r < m->Rows(); ++r) {
                const std::size_t i = std::size_t(offset + r);
                if (i >= m_points.size()) break;
                SPoint& pt = m_points[i];
                auto at = [&](int c) { return std::complex<double>(m->GetValue(c, r), m->GetValue(c + 1, r)); };
                pt.frequency = m->GetValue(0, r);
                // Corrected columns: S11, S21, then port 2's block S22, S12.
                pt.s[0] = at(1);
                pt.s[1] = at(3);
                pt.s[2] = at(7);
                pt.s[3] = at(5);
                ++pt.updates;
            }
            ++m_matrices;
        }
        return 0;
    }
    // Sends a connection text to the simulated instrument (see sim/instrument/SimConnection.h).
    bool Connect(const std::string& text)
    {
        auto* p = new CStringPacket(text);
        if (TrySend(p, m_connect) != 0) {
            delete p;
            return false;
        }
        return true;
    }
    // Sends a factory calibration text to the calibration plug-in.
    bool SendFactoryCalibration(const std::string& text)
    {
        auto* p = new CStringPacket(text);
        if (TrySend(p, m_defCal) != 0) {
            delete p;
            return false;
        }
        return true;
    }
    void ClearPoints()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_points.clear();
    }
    std::vector<SPoint> Points()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_points;
    }
    int Matrices()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_matrices;
    }
    // Every point received at least n times.
    bool Covered(int n)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_points.empty()) return false;
        for (const SPoint& p : m_points)
            if (p.updates < n) return false;
        return true;
    }

private:
    std::mutex m_lock;
    COutLinkPoint *m_connect = nullptr, *m_defCal = nullptr;
    CInLinkPoint *m_data = nullptr, *m_port = nullptr;
    std::vector<SPoint> m_points;
    int m_matrices = 0;
};

// The plug-in folder's classes, with TCorrectix and TExOperator made in this program.
class CBenchFactory : public IModulesFactory {
public:
    CBenchFactory(const std::string& pluginFolder, IEnvironmentInterface* env, IProcessor* processor)
        : m_plugins(pluginFolder.c_str(), env, processor)
    {
    }
    std::string GetInfoString() override { return {}; }
    int Count() override { return 2 + m_plugins.Count(); }
    std::string GetClass(int i) override
    {
        return i == 0 ? "TCorrectix" : i == 1 ? "TExOperator" : m_plugins.GetClass(i - 2);
    }
    std::string GetFileName(int i) override { return i < 2 ? "calibrate_vx7" : m_plugins.GetFileName(i - 2); }
    std::string GetVersion(int i) override { return i < 2 ? "1" : m_plugins.GetVersion(i - 2); }
    std::string GetDescription(int i) override { return i < 2 ? GetClass(i) : m_plugins.GetDescription(i - 2); }
    int CreateInstance(IBasePluginInterface*& module, int i, const char* name) override
    {
        if (i >= 2) return m_plugins.CreateInstance(module, i - 2, name);
        CExBasePlugin* m = nullptr;
        if (i == 0)
            m = new TCorrectix();
        else
            m = new TExOperator();
        m->SetClassName(GetClass(i).c_str());
        m->SetName(name);
        module = m;
        return 0;
    }
    int DestroyInstance(IBasePluginInterface* module) override
    {
        if (dynamic_cast<TCorrectix*>(module) || dynamic_cast<TExOperator*>(module)) {
            delete module;
            return 0;
        }
        return m_plugins.DestroyInstance(module);
    }

private:
    CModulesFactory m_plugins;
};
