// The plug-in's network correction dialog and port configuration.
#include <QPointer>

#include <Catalogue.h>
#include <GuiMessageBox.h>
#include <FormatArgs.h>
#include <Log.h>

#include "ConversionZ.h"
#include "Correctix.h"
#include "NetworkCorrectionList.h"
#include "NetworkListForm.h"
#include "NetworkModelSettings.h"
#include "PortConfigurationForm.h"

// The plug-in's side of the network list: its corrections under lock 1.
class CCorrectixNetHost : public INetworkCorrectionHost {
public:
    explicit CCorrectixNetHost(TCorrectix& plugin) : m_plugin(plugin) {}
    std::vector<CNetworkCorrection*>& NetCorrectionList() override { return m_plugin.NetCorrections(); }
    void WithCalibrationLock(const std::function<void()>& change) override
    {
        CSafeLock lock(m_plugin);
        change();
    }
    void NetCorrectionsChanged() override
    {
        m_plugin.UpdateMask();
        m_plugin.UpdateCalibStatus();
    }

private:
    TCorrectix& m_plugin;
};

class CCorrectixDialogs {
public:
    explicit CCorrectixDialogs(TCorrectix& plugin) : host(plugin), networks(host) {}
    ~CCorrectixDialogs()
    {
        // The host window may have taken its children with it already.
        delete networkForm.data();
    }
    CCorrectixNetHost host;
    NetworkCorrectionList networks;
    QPointer<TFormNetworkList> networkForm;
};

void TCorrectix::SDialogsDeleter::operator()(CCorrectixDialogs* d) const { delete d; }

NetworkCorrectionList& TCorrectix::NetworkList()
{
    if (!m_pDialogs) m_pDialogs.reset(new CCorrectixDialogs(*this));
    return m_pDialogs->networks;
}

void TCorrectix::OnNetworkListClick(IMenuItem*)
{
    NetworkCorrectionList& list = NetworkList();
    QWidget* parent = GetParent();
    if (!parent) {
        // Headless: no dialog; its modal answer is Cancel, pending edits stay as they are.
        LogEvent(FormatArgs(TrSarvena("%0: окно цепей недоступно без главного окна"), Name()));
        return;
    }
    if (!m_pDialogs->networkForm) m_pDialogs->networkForm = new TFormNetworkList(list, parent);
    if (m_pDialogs->networkForm->isVisible()) return;
    m_pDialogs->networkForm->ShowModal();
}

SPortConfiguration TCorrectix::GetPortConfiguration()
{
    SPortConfiguration c;
    CSafeLock lock(DataLock());
    if (m_pConversionZ) {
        // The target impedances whether or not the conversion is on.
        c.impedance1 = m_pConversionZ->GetImpedancePort1(true);
        c.impedance2 = m_pConversionZ->GetImpedancePort2(true);
        c.useConversion = m_pConversionZ->IsEnabled();
    }
    c.port2PowerOffset = m_currentSweep.dPower2Offset;
    return c;
}

void TCorrectix::SetPortConfiguration(const SPortConfiguration& configuration)
{
    const SPortConfiguration c = ClampPortConfiguration(configuration, GetPortConfiguration());
    {
        // The data path converts with these values: they change together, under its lock.
        CSafeLock lock(DataLock());
        if (m_pConversionZ) {
            m_pConversionZ->SetImpedances(c.impedance1, c.impedance2);
            m_pConversionZ->SetEnabled(c.useConversion);
        }
        m_currentSweep.dPower2Offset = c.port2PowerOffset;
        // The conversion needs both ports: the run follows at once, not only with the next piece.
        UpdateMask();
    }
    SendImpedances();
    SendPort2PowerOffset(c.port2PowerOffset);
    UpdateCalibStatus();
}

void TCorrectix::OnPortConfigClick(IMenuItem*)
{
    SPortConfiguration c = GetPortConfiguration();
    bool ok = false;
    if (EditPortConfiguration) {
        m_showPortConfiguration = [&c](const SPortConfiguration& now) { c = now; };
        ok = EditPortConfiguration(c);
    } else if (QWidget* parent = GetParent()) {
        TFormPortConfiguration form(parent);
        form.SetConfiguration(c);
        m_showPortConfiguration = [&form](const SPortConfiguration& now) { form.SetConfiguration(now); };
        // The key that chose its command may still be down: its repeats would press OK before it could be read.
        platform::HoldKeysAsABox(&form);
        ok = form.exec() == 1;
        c = form.GetConfiguration();
    }
    m_showPortConfiguration = nullptr;
    // Headless without a dialog: Cancel, nothing changes and nothing is sent.
    if (ok) SetPortConfiguration(c);
}

void TCorrectix::RefreshPortConfigurationDialog(double port2PowerOffset)
{
    if (!m_showPortConfiguration) return;
    SPortConfiguration c = GetPortConfiguration();
    c.port2PowerOffset = port2PowerOffset;
    m_showPortConfiguration(c);
}
