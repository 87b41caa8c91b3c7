/*
 * Supplies two test doubles for the queue and processor tests. TLocalModule is a module whose link
 * points the test registers directly, each accepting only CDoublePacket, and whose Process runs
 * the onProcess hook when one is set. CRecordingProcessor keeps each notification as a queue item
 * under a mutex, so a test can count how often a subscriber or a module was notified.
 */
#pragma once
// A module built inside the test (no library), for the queue and processor tests, and a processor that
// only records what it is told.
#include <algorithm>
#include <mutex>
#include <vector>

#include "BasePlugin.h"
#include "Packets.h"
#include "Processor.h"

namespace ctltest {

class TLocalModule : public CExBasePlugin {
public:
    explicit TLocalModule(const char* name) { SetName(name); }
    CInLinkPoint* AddIn(const char* name, InLinkEventHandler handler = {}, bool gui = false)
    {
        return RegisterInLinkPoint(name, CClassSet(CDoublePacket::Class()), LP_DEFAULT, std::move(handler), gui);
    }
    COutLinkPoint* AddOut(const char* name) { return RegisterOutLinkPoint(name, CClassSet(CDoublePacket::Class())); }
    // Runs the base initialisation with no environment and an empty XML node, so the module works
    // without a scheme.
    void Init() { DoInitialize(nullptr, pugi::xml_node()); }
    int Process() override
    {
        if (onProcess) onProcess();
        return 0;
    }
    std::function<void()> onProcess;
};

class CRecordingProcessor : public IProcessor {
public:
    void AddNotification(ISubscriber* s) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        items.push_back(SQueueItem{s, nullptr});
    }
    void AddNotification(IBasePluginInterface* m) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        items.push_back(SQueueItem{nullptr, m});
    }
    // Removes nothing and reports success, so recorded items stay countable after a module goes.
    bool RemovePluginNotifications(IBasePluginInterface*) override { return true; }
    int Modules(IBasePluginInterface* m) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Counts the items whose plugin is m. Subscriber items store a null plugin, so only module
        // notifications match a non-null m.
        return static_cast<int>(std::count_if(items.begin(), items.end(), [&](const SQueueItem& i) { return i.plugin == m; }));
    }
    int Subscribers(ISubscriber* s) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(
            std::count_if(items.begin(), items.end(), [&](const SQueueItem& i) { return i.subscriber == s; }));
    }
    // Empties the record under the lock, so a test can count only what happens after this point.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        items.clear();
    }
    std::vector<SQueueItem> items;

private:
    mutable std::mutex m_lock;
};

}  // namespace ctltest
