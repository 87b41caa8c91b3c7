#include "SimGenerator.h"

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <Log.h>

TSimGenerator::TSimGenerator() = default;

TSimGenerator::~TSimGenerator()
{
    for (CDevCommand* c : m_pending) delete c;
}

int TSimGenerator::Register(pugi::xml_node)
{
    RegisterInLinkPoint("gen_cmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("gen_cmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    return SVA_OK;
}

int TSimGenerator::Initialize(IEnvironmentInterface*, pugi::xml_node)
{
    m_pIn = GetInLinkPoint("gen_cmd");
    m_pOut = GetOutLinkPoint("gen_cmd");
    // The device plug-in takes a stop command as the generator's announcement.
    Offer(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    Flush();
    return SVA_OK;
}

int TSimGenerator::Finalize()
{
    Offer(new CDevCommand(MI_RESET, 0, 0, 0, 0xFFFFFFFFu, 0));
    Flush();
    std::lock_guard<std::mutex> g(m_lock);
    for (CDevCommand* c : m_pending) delete c;
    m_pending.clear();
    return SVA_OK;
}

void TSimGenerator::Offer(CDevCommand* cmd)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.push_back(cmd);
}

void TSimGenerator::Flush()
{
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_pending.empty()) {
        if (TrySend(m_pending.front(), m_pOut) != SVA_OK) return;  // full: again at the next Process
        m_pending.pop_front();
    }
}

int TSimGenerator::Process()
{
    while (m_pIn && m_pIn->GetPacketReady()) {
        CBasePacket* p = m_pIn->GetPacketCopyAndRelease();
        auto* cmd = dynamic_cast<CDevCommand*>(p);
        if (!cmd) {
            delete p;
            continue;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (auto* prm = dynamic_cast<CDevParameter*>(cmd)) {
                if (prm->ParameterID() == 79) m_rfOn = prm->Value(0) != 0;
                if (prm->ParameterID() == P_FREQUENCY) m_frequency = prm->Value(0);
            } else if (cmd->Command() == MI_RUN) {
                ++m_runs;
            }
        }
        cmd->SetStatus(0);
        Offer(cmd);
    }
    Flush();
    return SVA_OK;
}

bool TSimGenerator::RFOn() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_rfOn;
}

double TSimGenerator::Frequency() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_frequency;
}

unsigned long TSimGenerator::Runs() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_runs;
}
