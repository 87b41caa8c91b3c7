#pragma once
// The interfaces between the scheme controller, the host and the plug-in modules. The controller
// implements IProcessor, IDispatcher, ISubscribersManager and ISubscriber (packet queues); the framework
// implements the link points; every module implements IBasePluginInterface (through CExBasePlugin).
#include <pugixml.hpp>

#include "NexolinTypes.h"

class CBasePacket;
class CInLinkPoint;
class COutLinkPoint;
class IEnvironmentInterface;
class IAutomationObject;  // automation object of a module (lib/automation)

class ISubscriber {
public:
    virtual CBasePacket* GetPacketRef() = 0;             // lent, still owned by the queue
    virtual bool GetPacketReady() = 0;
    virtual CBasePacket* GetPacketCopyAndRelease() = 0;  // the caller owns the result
    virtual int ReleasePacket() = 0;                     // skips the packet
    virtual void NotifySubscriber() = 0;                 // delivers the packet to the input's handler
    virtual CInLinkPoint* GetInLinkPoint() = 0;

protected:
    ~ISubscriber() = default;  // the queue deletes its subscribers itself
};

class ISubscribersManager {
public:
    virtual ISubscriber* Subscriber(CInLinkPoint* input) = 0;
    virtual ISubscriber* RegisterSubscriber(CInLinkPoint* input) = 0;
    virtual int UnregisterSubscriber(CInLinkPoint* input) = 0;

protected:
    ~ISubscribersManager() = default;
};

// The queue behind an output link point.
class IDispatcher {
public:
    virtual int Reset() = 0;
    // 0: accepted, the pointer is set to null and the queue owns the packet; -2: full, nothing changed.
    virtual int AddPacket(CBasePacket*& packet) = 0;
    virtual bool QueueFull() = 0;
    virtual ~IDispatcher() = default;
    // The subscription side of the same queue.
    virtual ISubscribersManager* GetSubscribersManager() = 0;
};

class IBasePluginInterface;

// The scheduler of a scheme.
class IProcessor {
public:
    virtual void AddNotification(ISubscriber* subscriber) = 0;
    virtual void AddNotification(IBasePluginInterface* module) = 0;
    // Drops the module's pending work; false while a GUI-thread delivery for it is still posted.
    virtual bool RemovePluginNotifications(IBasePluginInterface* module) = 0;
    virtual ~IProcessor() = default;
};

// Every module as the host and the controller see it.
class IBasePluginInterface {
public:
    virtual CInLinkPoint* GetInLinkPoint(int index) = 0;
    virtual COutLinkPoint* GetOutLinkPoint(int index) = 0;
    virtual int GetInLinkPointCount() = 0;
    virtual int GetOutLinkPointCount() = 0;
    virtual void SetName(const char* name) = 0;
    virtual const char* Name() = 0;
    virtual bool Initialized() = 0;
    virtual int DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters) = 0;
    virtual int DoFinalize() = 0;
    virtual int DoDeserialize(pugi::xml_node element, const char* name) = 0;
    virtual int DoSerialize(pugi::xml_node element, const char* name) = 0;
    virtual int DoProcess() = 0;
    virtual int DoRegister(pugi::xml_node parameters) = 0;
    virtual bool GetReadyFinalize() = 0;
    virtual const char* ClassName() = 0;
    virtual ~IBasePluginInterface() = default;
    // A new reference to the module's automation object (the caller releases it); null when it has none.
    virtual IAutomationObject* GetAutomationObject() = 0;
};

// Plug-in library exports (extern "C"):
//   const char* GetPluginName();
//   IBasePluginInterface* CreateInstance();
//   int DestroyInstance(IBasePluginInterface*);
using GetPluginNameFunc = const char* (*)();
using CreateInstanceFunc = IBasePluginInterface* (*)();
using DestroyInstanceFunc = int (*)(IBasePluginInterface*);
