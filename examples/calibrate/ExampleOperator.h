#pragma once
// The operator at the simulated bench (class TExOperator): connects standards or the device under test to
// the simulated instrument (output "connect") and keeps the corrected sweeps of the calibration plug-in
// (inputs "data" and "port"). A plug-in of its own for hosts (examples/plugins/ExampleOperator.cpp); the
// calibration example and the tests make it in their own program to drive it directly.
#include <algorithm>
#include <complex>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <MessageWait.h>
#include <Packets.h>

class TExOperator : public CExBasePlugin {
public:
    // The four S-parameters (S11, S21, S12, S22) of one sweep point and how often it was received.
    struct SPoint {
        double frequency = 0;  // MHz
        std::complex<double> s[4];
        int updates[2] = {0, 0};  // of port 1's block (S11, S21) and of port 2's (S12, S22)
    };

    int Register(pugi::xml_node) override
    {
        m_connect = RegisterOutLinkPoint("connect", CClassSet(CStringPacket::Class()));
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_port = RegisterInLinkPoint("port", CClassSet(CDoublePacket::Class()));
        m_connected = RegisterInLinkPoint("connected", CClassSet(CStringPacket::Class()));
        m_defCal = RegisterOutLinkPoint("def_calibr", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("gen_error", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("pm_error", CClassSet(CStringPacket::Class()));
        m_parameter = RegisterInLinkPoint("parameter", CClassSet(CStringPacket::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Each sweep matrix comes after its port packet, so the two queues pair up in order.
        while (m_port->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_port->GetPacketCopyAndRelease());
            if (auto* v = dynamic_cast<CDoublePacket*>(p.get())) m_ports.push_back(int(v->Value()));
        }
        while (m_connected->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_connected->GetPacketCopyAndRelease());
            if (auto* t = dynamic_cast<CStringPacket*>(p.get())) m_confirmed.push_back(t->GetString());
        }
        while (m_parameter && m_parameter->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_parameter->GetPacketCopyAndRelease());
            if (auto* t = dynamic_cast<CStringPacket*>(p.get())) m_parameters.push_back(t->GetString());
        }
        while (m_data->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            // A matrix of one port's sweep (0 or 1) carries that port's block only; the other holds fillers.
            int port = 2;
            if (!m_ports.empty()) {
                port = m_ports.front();
                m_ports.pop_front();
            }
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
                if (port != 1) {
                    pt.s[0] = at(1);
                    pt.s[1] = at(3);
                    ++pt.updates[0];
                }
                if (port != 0) {
                    pt.s[2] = at(7);
                    pt.s[3] = at(5);
                    ++pt.updates[1];
                }
            }
            ++m_matrices;
        }
        // The operator's routine waits for these confirmations and sweeps.
        platform::WakeMessageWait();
        return 0;
    }
    // Sends a connection text to the simulated instrument (see sim/instrument/SimConnection.h).
    bool Connect(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_confirmed.clear();
        }
        auto* p = new CStringPacket(text);
        if (TrySend(p, m_connect) != 0) {
            delete p;
            return false;
        }
        return true;
    }
    // True once the instrument has echoed the text on "connected": it has taken the connection, and every
    // request it answers from then on sees it.
    bool Confirmed(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const std::string& t : m_confirmed)
            if (t == text) return true;
        return false;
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
    // The parameter texts received (reference impedances and the like), oldest first.
    std::vector<std::string> ParameterTexts()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_parameters;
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
            if (std::min(p.updates[0], p.updates[1]) < n) return false;
        return true;
    }

private:
    std::mutex m_lock;
    COutLinkPoint *m_connect = nullptr, *m_defCal = nullptr;
    CInLinkPoint *m_data = nullptr, *m_port = nullptr, *m_connected = nullptr, *m_parameter = nullptr;
    std::vector<std::string> m_confirmed;
    std::vector<std::string> m_parameters;  // connection echoes since the last Connect
    std::vector<SPoint> m_points;
    std::deque<int> m_ports;  // port packets whose matrix has not come yet
    int m_matrices = 0;
};
