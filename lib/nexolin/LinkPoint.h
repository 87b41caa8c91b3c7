#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MetaClass.h"
#include "PluginInterface.h"

class CBasePacket;

// Handler of an input: (subscriber, packet at its read position, handled). A handler that takes or skips
// the packet sets handled; one that leaves it false makes the input skip the packet.
using InLinkEventHandler = std::function<void(ISubscriber* subscriber, CBasePacket* packet, bool& handled)>;

// What a plug-in sees of its input.
class IInLinkPoint {
public:
    // Sets (or, with an empty handler, clears) the handler; useGuiThread: it runs in the GUI thread.
    virtual void SetEventHandler(InLinkEventHandler handler, bool useGuiThread = false) = 0;
    virtual bool IsLinked() const = 0;
    virtual bool GetPacketReady() = 0;
    virtual CBasePacket* GetPacketRef() = 0;             // the waiting packet, not taken; null when none
    virtual CBasePacket* GetPacketCopyAndRelease() = 0;  // takes it; the caller owns the result
    virtual int ReleasePacket() = 0;                     // skips it
    virtual const char* Name() const = 0;

protected:
    ~IInLinkPoint() = default;
};

// What a plug-in sees of its output.
class IOutLinkPoint {
public:
    // 0: the queue took the packet; -2: full, the caller keeps it; -3: no wire (the caller deletes it).
    virtual int Send(CBasePacket* packet) = 0;
    virtual bool IsLinked() const = 0;
    virtual const char* Name() const = 0;

protected:
    ~IOutLinkPoint() = default;
};

class NEXOLIN_API CInLinkPoint : public IInLinkPoint {
public:
    CInLinkPoint(const char* name, const CClassSet& classes, IBasePluginInterface* owner,
                 ELinkPointType type = LP_DEFAULT, InLinkEventHandler handler = {}, bool useGuiThread = false);
    virtual ~CInLinkPoint();  // unsubscribes from every queue it is subscribed to

    const char* Name() const override { return m_name.c_str(); }
    const CClassSet& GetClassSet() const { return m_classes; }
    ELinkPointType GetType() const { return m_type; }

    IBasePluginInterface* GetPlugin() const { return m_plugin; }
    void SetPlugin(IBasePluginInterface* plugin) { m_plugin = plugin; }

    // Subscribes through the manager's RegisterSubscriber; 0 on success.
    int AddSubscription(ISubscribersManager* manager);
    // Drops every subscription (UnregisterSubscriber of each manager).
    void RemoveSubscriptions();
    // Forgets the subscription to one manager without calling it (the queue is going away itself).
    void ForgetSubscription(ISubscribersManager* manager);
    int GetSubscriptionCount() const { return static_cast<int>(m_subscriptions.size()); }
    ISubscriber* GetSubscription(int index) const;

    void SetEventHandler(InLinkEventHandler handler, bool useGuiThread = false) override;
    // A member function of `object` as the handler.
    template <class T>
    void SetEventHandler(T* object, void (T::*method)(ISubscriber*, CBasePacket*, bool&), bool useGuiThread = false)
    {
        if (!object || !method) {
            SetEventHandler(InLinkEventHandler{}, useGuiThread);
            return;
        }
        SetEventHandler(InLinkEventHandler([object, method](ISubscriber* s, CBasePacket* p, bool& h) {
                            (object->*method)(s, p, h);
                        }),
                        useGuiThread);
    }
    bool EventAssigned() const;
    bool EventUseGuiThread() const { return m_useGui.load(); }
    // Runs the handler (the caller's thread); without a handler nothing happens.
    void EventFire(ISubscriber* subscriber, CBasePacket* packet, bool& handled);

    bool IsLinked() const override { return !m_subscriptions.empty(); }
    // Reads go to the first subscription that has a packet waiting.
    bool GetPacketReady() override;
    CBasePacket* GetPacketRef() override;
    CBasePacket* GetPacketCopyAndRelease() override;
    int ReleasePacket() override;
    // Lets the waiting packet go unread: looked at first, as a queue wants of every packet it lets go.
    int SkipPacket()
    {
        GetPacketRef();
        return ReleasePacket();
    }

private:
    struct Subscription {
        ISubscribersManager* manager;
        ISubscriber* subscriber;
    };
    std::string m_name;
    CClassSet m_classes;
    ELinkPointType m_type;
    IBasePluginInterface* m_plugin;
    // The handler is swapped as a whole, so a delivery running in another thread keeps the one it took. A
    // delivery only marks itself in its thread's record (no lock and no shared write on the packet path); a
    // replaced handler is freed once no thread's record shows a delivery to this input, seen by a later swap,
    // or with the input.
    std::mutex m_handlerLock;
    std::unique_ptr<const InLinkEventHandler> m_owned;                   // the current one
    std::vector<std::unique_ptr<const InLinkEventHandler>> m_replaced;  // maybe still running
    std::atomic<const InLinkEventHandler*> m_handler{nullptr};
    std::atomic<bool> m_useGui;
    std::vector<Subscription> m_subscriptions;
};

class NEXOLIN_API COutLinkPoint : public IOutLinkPoint {
public:
    COutLinkPoint(const char* name, const CClassSet& classes, IBasePluginInterface* owner,
                  ELinkPointType type = LP_DEFAULT);
    virtual ~COutLinkPoint() = default;

    const char* Name() const override { return m_name.c_str(); }
    const CClassSet& GetClassSet() const { return m_classes; }
    ELinkPointType GetType() const { return m_type; }
    IBasePluginInterface* GetPlugin() const { return m_plugin; }
    void SetPlugin(IBasePluginInterface* plugin) { m_plugin = plugin; }

    // The output's queue (not owned); once set the output is linked.
    void SetDispatcher(IDispatcher* dispatcher) { m_dispatcher.store(dispatcher); }
    IDispatcher* GetDispatcher() const { return m_dispatcher.load(); }

    bool IsLinked() const override { return m_dispatcher.load() != nullptr; }
    // AddPacket's code, or -3 without a wire. Throws for a damaged packet (null or no longer alive).
    int Send(CBasePacket* packet) override;

private:
    std::string m_name;
    CClassSet m_classes;
    ELinkPointType m_type;
    IBasePluginInterface* m_plugin;
    std::atomic<IDispatcher*> m_dispatcher{nullptr};
};
