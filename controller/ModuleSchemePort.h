#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ControllerApi.h"
#include "LinkPoint.h"
#include "PluginInterface.h"

class CBasePacket;

// Binding of a port module to the link point of the nested scheme module that it serves.
class IPluginSchemePort {
public:
    // The enclosing input whose packets the port passes inside; null unbinds.
    virtual void SetInput(IInLinkPoint* input) = 0;
    // The enclosing output on which the port passes packets out; null unbinds.
    virtual void SetOutput(IOutLinkPoint* output) = 0;

protected:
    ~IPluginSchemePort() = default;
};

// "TPluginSchemeInput" and "TPluginSchemeOutput": the inside end of one link point of a nested scheme
// module. An input port reads the enclosing input and sends on its own output "link"; an output port reads
// its own input "link" and sends on the enclosing output. The port holds at most one packet of its own;
// everything else waits in the queues, so a full queue downstream holds the packets back upstream.
class CONTROLLER_API TPluginSchemePort : public IBasePluginInterface, public IPluginSchemePort {
public:
    explicit TPluginSchemePort(bool bOutput);
    ~TPluginSchemePort() override;
    TPluginSchemePort(const TPluginSchemePort&) = delete;
    TPluginSchemePort& operator=(const TPluginSchemePort&) = delete;

    // ---- IBasePluginInterface
    CInLinkPoint* GetInLinkPoint(int index) override;
    COutLinkPoint* GetOutLinkPoint(int index) override;
    int GetInLinkPointCount() override { return bOutput ? 1 : 0; }
    int GetOutLinkPointCount() override { return bOutput ? 0 : 1; }
    void SetName(const char* name) override { m_sName = name ? name : ""; }
    const char* Name() override { return m_sName.c_str(); }
    bool Initialized() override { return m_bInitialized.load(); }
    int DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int DoFinalize() override;
    // A port has no state: it leaves nothing in profiles.
    int DoDeserialize(pugi::xml_node, const char*) override { return -1; }
    int DoSerialize(pugi::xml_node, const char*) override { return -1; }
    int DoProcess() override;
    // Passes on what waits (as DoProcess); how many packets went, and whether one waits behind an older name on
    // another port of the module (worker thread).
    int Pass(bool& deferred);
    // Where the packet this port passes on next first came in the order of arrival; 0 when none waits.
    std::uint64_t WaitingArrival();
    int DoRegister(pugi::xml_node parameters) override;
    bool GetReadyFinalize() override { return true; }
    const char* ClassName() override { return bOutput ? "TPluginSchemeOutput" : "TPluginSchemeInput"; }
    IAutomationObject* GetAutomationObject() override { return nullptr; }

    // ---- IPluginSchemePort
    // The enclosing link point stays the nested module's own: its queue leads the processor to the
    // nested module, which passes the call on to its bound ports. So no enclosing link point ever names a
    // port, and binding never writes to a link point that other threads are reading.
    void SetInput(IInLinkPoint* input) override;
    void SetOutput(IOutLinkPoint* output) override;

    // Offers the packet once: 0 when it is gone (taken by the queue, or deleted for want of a wire);
    // otherwise the code, and the caller keeps the packet.
    int TrySend(CBasePacket* packet, IOutLinkPoint* output);

    bool IsOutput() const { return bOutput; }
    bool IsBound() const { return m_pBoundIn || m_pBoundOut; }
    // The enclosing link point that the port serves; null while unbound.
    const void* BoundLinkPoint() const
    {
        return m_pBoundIn ? static_cast<const void*>(m_pBoundIn) : static_cast<const void*>(m_pBoundOut);
    }
    bool HasPendingPacket() const { return pending != nullptr; }
    // The input port leads to the "scheme" input of a nested module inside: what it carries are names of
    // files, held while the enclosing module's own switch waits (set while the port is bound).
    void SetCarriesNames(bool carries) { m_bCarriesNames = carries; }
    bool CarriesNames() const { return m_bCarriesNames.load(); }

    // The packet classes that cross a scheme border.
    static CClassSet PortClasses();

private:
    void Unbind();

    const bool bOutput;
    bool registered = false;
    // Where packets go and where they come from (see the class comment for which one the port owns).
    COutLinkPoint* m_pOutLinkPoint = nullptr;
    CInLinkPoint* m_pInLinkPoint = nullptr;
    std::unique_ptr<COutLinkPoint> m_pOwnOut;
    std::unique_ptr<CInLinkPoint> m_pOwnIn;
    // The enclosing link point while bound (also m_pInLinkPoint or m_pOutLinkPoint).
    CInLinkPoint* m_pBoundIn = nullptr;
    COutLinkPoint* m_pBoundOut = nullptr;
    std::string m_sName;
    CBasePacket* pending = nullptr;
    std::uint64_t m_nPendingArrival = 0;  // where the refused packet first came in the order of arrival
    std::atomic<bool> m_bInitialized{false};
    std::atomic<bool> m_bCarriesNames{false};
};
