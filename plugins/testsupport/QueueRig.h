#pragma once
// A module under test wired to the controller's packet queues: every input of the module reads a queue
// that the test feeds, every output writes a queue that the test reads. The test calls the module's
// DoProcess itself, so each step is seen as it happens; a module with a worker thread gets its own
// wake-ups from DoProcess as it would in a scheme.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <Packets.h>
#include <PacketQueue.h>

class CQueueRig {
public:
    // Takes the module; registers it with the node, wires every link point and initialises it.
    CQueueRig(IBasePluginInterface* module, pugi::xml_node parameters, int queueSize = 10)
        : m_module(module)
    {
        m_module->SetName("module");
        m_module->DoRegister(parameters);
        for (int i = 0; i < m_module->GetInLinkPointCount(); ++i) {
            CInLinkPoint* in = m_module->GetInLinkPoint(i);
            auto feed = std::make_unique<SFeed>();
            feed->output = std::make_unique<COutLinkPoint>(in->Name(), in->GetClassSet(), nullptr);
            feed->queue = std::make_unique<CPacketQueue>(queueSize, &m_processor, feed->output.get());
            feed->output->SetDispatcher(feed->queue.get());
            in->AddSubscription(feed->queue.get());
            m_feeds[in->Name()] = std::move(feed);
        }
        for (int i = 0; i < m_module->GetOutLinkPointCount(); ++i) {
            COutLinkPoint* out = m_module->GetOutLinkPoint(i);
            auto sink = std::make_unique<SSink>();
            sink->queue = std::make_unique<CPacketQueue>(queueSize, &m_processor, out);
            sink->input = std::make_unique<CInLinkPoint>(out->Name(), out->GetClassSet(), nullptr);
            sink->input->AddSubscription(sink->queue.get());
            out->SetDispatcher(sink->queue.get());
            m_sinks[out->Name()] = std::move(sink);
        }
        m_module->DoInitialize(nullptr, parameters);
    }
    ~CQueueRig()
    {
        if (m_module->Initialized()) m_module->DoFinalize();
        for (int i = 0; i < m_module->GetOutLinkPointCount(); ++i) m_module->GetOutLinkPoint(i)->SetDispatcher(nullptr);
        for (int i = 0; i < m_module->GetInLinkPointCount(); ++i) m_module->GetInLinkPoint(i)->RemoveSubscriptions();
        m_sinks.clear();
        m_feeds.clear();
        delete m_module;
    }
    CQueueRig(const CQueueRig&) = delete;
    CQueueRig& operator=(const CQueueRig&) = delete;

    IBasePluginInterface* Module() const { return m_module; }
    bool HasInput(const std::string& name) const { return m_feeds.count(name) != 0; }

    // Puts the packet in the input's queue; 0 when the queue took it (else the packet is deleted).
    int Feed(const std::string& input, CBasePacket* packet)
    {
        auto it = m_feeds.find(input);
        int r = it == m_feeds.end() ? -1 : it->second->queue->AddPacket(packet);
        delete packet;  // null when the queue took it
        return r;
    }
    int Feed(const std::string& input, double value) { return Feed(input, new CDoublePacket(value)); }
    int Feed(const std::string& input, std::vector<double> values)
    {
        return Feed(input, new CDoubleVector(std::move(values)));
    }
    int Feed(const std::string& input, const char* text) { return Feed(input, new CStringPacket(text)); }
    // Packets still waiting in the input's queue for the module.
    int Waiting(const std::string& input) const { return m_feeds.at(input)->queue->QueueLen(); }

    int Process() { return m_module->DoProcess(); }

    // Takes every packet that arrived on the output, oldest first.
    std::vector<std::unique_ptr<CBasePacket>> Take(const std::string& output)
    {
        std::vector<std::unique_ptr<CBasePacket>> r;
        CInLinkPoint* in = m_sinks.at(output)->input.get();
        while (in->GetPacketReady()) r.emplace_back(in->GetPacketCopyAndRelease());
        return r;
    }
    int Sent(const std::string& output) const { return m_sinks.at(output)->queue->QueueLen(); }
    // Waits until count packets are in the output's queue (a worker thread sends them); false at the time-out.
    // The queue is never asked while the rig's lock is held: the queue calls the rig under its own lock.
    bool WaitSent(const std::string& output, int count, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            unsigned long seen = 0;
            {
                std::lock_guard<std::mutex> g(m_processor.lock);
                seen = m_processor.notes;
            }
            if (Sent(output) >= count) return true;
            std::unique_lock<std::mutex> lk(m_processor.lock);
            if (!m_processor.sent.wait_until(lk, deadline, [&] { return m_processor.notes != seen; })) {
                lk.unlock();
                return Sent(output) >= count;
            }
        }
    }

private:
    // The test runs every step itself; the notification the module's sends give its output queue wakes
    // a test waiting for a worker thread.
    struct SNoProcessor : IProcessor {
        void AddNotification(ISubscriber*) override {}
        void AddNotification(IBasePluginInterface*) override
        {
            std::lock_guard<std::mutex> g(lock);
            ++notes;
            sent.notify_all();
        }
        bool RemovePluginNotifications(IBasePluginInterface*) override { return true; }
        std::mutex lock;
        unsigned long notes = 0;
        std::condition_variable sent;
    };
    struct SFeed {
        std::unique_ptr<COutLinkPoint> output;
        std::unique_ptr<CPacketQueue> queue;
    };
    struct SSink {
        std::unique_ptr<CPacketQueue> queue;
        std::unique_ptr<CInLinkPoint> input;
    };
    SNoProcessor m_processor;
    IBasePluginInterface* m_module;
    std::map<std::string, std::unique_ptr<SFeed>> m_feeds;
    std::map<std::string, std::unique_ptr<SSink>> m_sinks;
};
