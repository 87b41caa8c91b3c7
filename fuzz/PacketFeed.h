#pragma once
// The packet targets' bench: one module wired to the controller's packet queues as a scheme wires it, fed
// a sequence of packets that the input bytes choose, with a processor of the target's own thread that
// serves the notifications the queues give (the input's handler, then the module's Process) in order, as
// the scheme's worker does. Checks after every step: the served notifications end (no module keeps
// notifying itself), the packets sent stay bounded by the computations the packets taken allow (no flood:
// SFeedOptions::packetsPerComputation), and a module whose every input holds a packet takes one (no stall).
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <BasePlugin.h>
#include <Environment.h>
#include <DevCommand.h>
#include <LinkPoint.h>
#include <PacketQueue.h>
#include <Packets.h>
#include <PluginInterface.h>

#include "FuzzHost.h"

namespace fuzz {

// The headless start with an environment the modules find (menus and tool windows are only recorded).
inline void StartPacketBench()
{
    StartHeadless();
    static auto* environment = new CHeadlessEnvironment();
    SetEnvironment(environment);
}

// The input bytes read from the front; past the end every read gives 0.
class CByteReader {
public:
    CByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint16_t Word() { return std::uint16_t(Byte() | Byte() << 8); }
    std::uint32_t Long() { return std::uint32_t(Word()) | std::uint32_t(Word()) << 16; }
    std::string Text(std::size_t n)
    {
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return s;
    }
    void Bytes(void* out, std::size_t n)
    {
        auto* o = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < n; ++i) o[i] = Byte();
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// A number the way the data path meets them: ordinary values, the edges of the type, NaN and the
// infinities, or any eight bytes.
inline double Number(CByteReader& in)
{
    static const double kValues[] = {0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 7.0, 1e9, -1e-3, 1e308, -1e308, 5e-324,
                                     2147483648.0, -2147483649.0, 4294967296.0, 1e19,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), -0.0};
    const std::uint8_t b = in.Byte();
    if (b < 0xf0) return kValues[b % std::size(kValues)];
    double d;
    in.Bytes(&d, sizeof d);
    return d;
}

// Up to 63 values each chosen on its own, or a longer run of one value.
inline std::vector<double> Values(CByteReader& in)
{
    const std::uint8_t b = in.Byte();
    if (b & 0x80) {
        const std::size_t n = std::size_t(b & 0x7f) * 37;  // up to 4699: longer than a chunk of a sweep
        return std::vector<double>(n, Number(in));
    }
    std::vector<double> v(b & 0x3f);
    for (double& d : v) d = Number(in);
    return v;
}

// A count or an offset as a piece of a sweep gives it: small, odd, negative or far too large.
inline int Count(CByteReader& in)
{
    static const int kCounts[] = {0, 1, 2, 3, 5, 8, 16, 100, 1001, 1601, -1, -100, 2147483647, -2147483647 - 1,
                                  1 << 20, 65536};
    const std::uint8_t b = in.Byte();
    if (b < 0x80) return b & 0x3f;
    if (b < 0xf0) return kCounts[b % std::size(kCounts)];
    return static_cast<int>(in.Long());
}

enum EKind { kNumber, kText, kVector, kPart, kMatrix, kCommand, kParameter, kBlock, kStructure, kKinds };

inline CMetaClass KindClass(int kind)
{
    switch (kind) {
        case kNumber: return CDoublePacket::Class();
        case kText: return CStringPacket::Class();
        case kVector: return CDoubleVector::Class();
        case kPart: return CDoubleVectorPart::Class();
        case kMatrix: return CDoubleMatrix::Class();
        case kCommand: return CDevCommand::Class();
        case kParameter: return CDevParameter::Class();
        case kBlock: return CDataBlock::Class();
        default: return CStructure::Class();
    }
}

// Whether a scheme may wire an output sending this kind to the input: the input names the class or a base.
inline bool Accepts(const CClassSet& classes, int kind)
{
    const CMetaClass c = KindClass(kind);
    for (const CMetaClass& a : classes)
        if (c == a || c.Inherit(a)) return true;
    return false;
}

inline CBasePacket* MakePacket(int kind, CByteReader& in, const std::vector<std::string>& texts, int depth = 0);

inline CDoubleVector* MakeVector(CByteReader& in)
{
    if (in.Byte() & 1) {
        const int count = Count(in), total = Count(in), offset = Count(in);
        auto* p = new CDoubleVectorPart();
        p->Values() = Values(in);
        if (count >= 0 && count <= 4096 && (in.Byte() & 1)) p->resize(count, Number(in));
        p->SetFullSize(total);
        p->SetOffset(offset);
        return p;
    }
    return new CDoubleVector(Values(in));
}

// One packet of the kind; texts are picked from the target's words or read from the input.
inline CBasePacket* MakePacket(int kind, CByteReader& in, const std::vector<std::string>& texts, int depth)
{
    switch (kind) {
        case kNumber: return new CDoublePacket(Number(in));
        case kText: {
            const std::uint8_t b = in.Byte();
            if (b < 0xc0 && !texts.empty()) return new CStringPacket(texts[b % texts.size()]);
            return new CStringPacket(in.Text(b & 0x3f));
        }
        case kVector: return new CDoubleVector(Values(in));
        case kPart: {
            auto* v = MakeVector(in);
            if (dynamic_cast<CDoubleVectorPart*>(v)) return v;
            auto* p = new CDoubleVectorPart();
            p->Values() = v->Values();
            p->SetFullSize(Count(in));
            p->SetOffset(Count(in));
            delete v;
            return p;
        }
        case kMatrix: {
            // Columns of their own lengths, parts among them, or a plain rectangle.
            auto* m = new CDoubleMatrix();
            const std::uint8_t b = in.Byte();
            if (b & 0x80) {
                m->SetSize(b & 7, (b >> 3) & 0x0f);
                for (int c = 0; c < m->Cols(); ++c)
                    for (int r = 0; r < m->Rows(); ++r) m->SetValue(c, r, Number(in));
            } else {
                for (int c = 0; c < (b & 7); ++c) {
                    CDoubleVector* v = MakeVector(in);
                    if (m->InsertColumn(v) != 0) delete v;
                }
            }
            return m;
        }
        case kCommand:
        case kParameter: {
            auto* c = kind == kCommand ? new CDevCommand() : new CDevParameter();
            in.Bytes(c->HeadBytes(), CDevCommand::HeadLength());
            const std::string body = in.Text(in.Byte());
            c->SetBody(body.data(), body.size());
            return c;
        }
        case kBlock: return new CDataBlock(in.Text(in.Byte()).data(), 0);
        default: {
            auto* s = new CStructure();
            const int n = depth < 2 ? in.Byte() % 4 : 0;
            for (int i = 0; i < n; ++i) {
                CBasePacket* e = MakePacket(in.Byte() % kKinds, in, texts, depth + 1);
                if (s->InsertElement(e) != 0) delete e;
            }
            return s;
        }
    }
}

// The scheme worker's part: notifications in arrival order, served in the target's thread. A module with
// a thread of its own may notify from there.
class CFeedProcessor : public IProcessor {
public:
    void AddNotification(ISubscriber* subscriber) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back({subscriber, nullptr});
        m_added.notify_all();
    }
    void AddNotification(IBasePluginInterface* module) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back({nullptr, module});
        m_added.notify_all();
    }
    // Waits until a notification is pending (a module's own thread sent or took something); false when
    // none came within the time.
    bool WaitNotification(unsigned ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_added.wait_for(g, std::chrono::milliseconds(ms), [&] { return !m_items.empty(); });
    }
    bool RemovePluginNotifications(IBasePluginInterface* module) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::erase_if(m_items, [&](const SItem& i) {
            return i.module == module || (i.subscriber && i.subscriber->GetInLinkPoint() &&
                                          i.subscriber->GetInLinkPoint()->GetPlugin() == module);
        });
        return true;
    }
    // Serves what is pending and what that brings, up to `limit` notifications; the number served.
    int Pump(int limit)
    {
        int served = 0;
        for (;;) {
            SItem item;
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_items.empty() || served >= limit) return served;
                item = m_items.front();
                m_items.pop_front();
            }
            ++served;
            IBasePluginInterface* module = item.module;
            if (item.subscriber) {
                CInLinkPoint* input = item.subscriber->GetInLinkPoint();
                module = input ? input->GetPlugin() : nullptr;
                item.subscriber->NotifySubscriber();
            }
            if (module) module->DoProcess();
        }
    }
    bool Idle() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.empty();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.clear();
    }

private:
    struct SItem {
        ISubscriber* subscriber = nullptr;
        IBasePluginInterface* module = nullptr;
    };
    mutable std::mutex m_lock;
    std::condition_variable m_added;
    std::deque<SItem> m_items;
};

struct SFeedOptions {
    int queueSize = 10;
    // Most notifications one packet may bring about (each sent packet brings one).
    int stepLimit = 2000;
    // Packets the module may send for each computation, and besides (its start, its own timers).
    int outputsPerComputation = 0;  // 0: the number of outputs
    // The fewest packets one computation takes from the inputs (a two-input module without a latched input
    // takes two for one result): the computations are at most the packets taken over this.
    int packetsPerComputation = 1;
    int outputSlack = 4;
    // Whether a module whose every input holds a packet must take one (modules that combine their inputs).
    bool checkStall = true;
    // How long a module with a thread of its own may take to move before it counts as stalled.
    unsigned stallWaitMs = 500;
};

// The module wired as in a scheme: each input reads a queue the bench feeds, each output writes a queue the
// bench reads (or leaves full, as a slow reader would).
class CPacketFeed {
public:
    CPacketFeed(IBasePluginInterface* module, pugi::xml_node parameters, const SFeedOptions& options = {})
        : m_module(module), m_options(options), m_packetsBefore(GlobalPacketsCount())
    {
        m_module->SetName("scheme.module");
        m_module->DoRegister(parameters);
        for (int i = 0; i < m_module->GetInLinkPointCount(); ++i) {
            CInLinkPoint* in = m_module->GetInLinkPoint(i);
            auto feed = std::make_unique<SFeed>();
            feed->input = in;
            feed->output = std::make_unique<COutLinkPoint>(in->Name(), in->GetClassSet(), nullptr);
            feed->queue = std::make_unique<CPacketQueue>(options.queueSize, &m_processor, feed->output.get());
            feed->output->SetDispatcher(feed->queue.get());
            in->AddSubscription(feed->queue.get());
            m_feeds.push_back(std::move(feed));
        }
        for (int i = 0; i < m_module->GetOutLinkPointCount(); ++i) {
            COutLinkPoint* out = m_module->GetOutLinkPoint(i);
            auto sink = std::make_unique<SSink>();
            sink->queue = std::make_unique<CPacketQueue>(options.queueSize, &m_processor, out);
            sink->input = std::make_unique<CInLinkPoint>(out->Name(), out->GetClassSet(), nullptr);
            sink->input->AddSubscription(sink->queue.get());
            out->SetDispatcher(sink->queue.get());
            m_sinks.push_back(std::move(sink));
        }
        m_module->DoInitialize(GetEnvironment(), parameters);
        Settle();
    }
    ~CPacketFeed()
    {
        if (m_module->Initialized()) m_module->DoFinalize();
        m_processor.Clear();
        for (int i = 0; i < m_module->GetOutLinkPointCount(); ++i) m_module->GetOutLinkPoint(i)->SetDispatcher(nullptr);
        for (int i = 0; i < m_module->GetInLinkPointCount(); ++i) m_module->GetInLinkPoint(i)->RemoveSubscriptions();
        m_sinks.clear();
        m_feeds.clear();
        delete m_module;
        // Every packet made on the way is gone with the module and the queues: one that a module forgets (a
        // refused send never freed) is still registered as alive, so no leak checker would see it.
        FUZZ_CHECK(GlobalPacketsCount() == m_packetsBefore);
    }
    CPacketFeed(const CPacketFeed&) = delete;
    CPacketFeed& operator=(const CPacketFeed&) = delete;

    IBasePluginInterface* Module() const { return m_module; }
    int Inputs() const { return static_cast<int>(m_feeds.size()); }
    long Sent() const { return m_sent; }
    // The fewest packets one computation takes, once the module's inputs are known (see SFeedOptions).
    void SetPacketsPerComputation(int packets) { m_options.packetsPerComputation = std::max(1, packets); }

    // Runs the packet sequence of the input bytes (Step after Step), then reads the outputs.
    void Run(CByteReader& in, const std::vector<std::string>& texts, int maxSteps = 64)
    {
        for (int step = 0; step < maxSteps && !in.Empty(); ++step) Step(in.Byte(), in, texts);
        Finish();
    }

    // One step: feeds one packet (op picks the input), or with op 0xf8/0xf9 lets the outputs fill as a reader
    // that stops would, or reads them again; then serves what follows. The packet is of a kind the input takes,
    // unless the kind byte's high bit asks for any kind: a wire needs only one class in common, so an output
    // that also sends other classes brings them to the input too.
    void Step(std::uint8_t op, CByteReader& in, const std::vector<std::string>& texts)
    {
        if (op >= 0xf8) {
            m_holdOutputs = op & 1;
        } else if (!m_feeds.empty()) {
            SFeed& f = *m_feeds[op % m_feeds.size()];
            const std::uint8_t raw = in.Byte();
            int kind = raw % kKinds;
            if (!(raw & 0x80))
                for (int k = 0; k < kKinds && !Accepts(f.input->GetClassSet(), kind); ++k) kind = (kind + 1) % kKinds;
            Queue(f, MakePacket(kind, in, texts));
        }
        Settle();
    }

    // Puts a packet made by the target in the named input's queue (deleted when there is no such input or
    // the queue is full), then serves what follows.
    void Feed(const std::string& input, CBasePacket* packet)
    {
        for (auto& f : m_feeds)
            if (f->input->Name() == input) {
                Queue(*f, packet);
                Settle();
                return;
            }
        delete packet;
    }

    void Finish()
    {
        m_holdOutputs = false;
        Settle();
    }

    // Serves everything pending and reads the outputs, then checks the bounds.
    void Settle()
    {
        for (int round = 0;; ++round) {
            const int served = m_processor.Pump(m_options.stepLimit);
            FUZZ_CHECK(served < m_options.stepLimit);  // a module that keeps notifying itself never ends
            if (!m_holdOutputs) Drain();
            if (m_processor.Idle()) break;
            FUZZ_CHECK(round < 100);
        }
        const long perComputation = m_options.outputsPerComputation ? m_options.outputsPerComputation
                                                        : std::max(1, m_module->GetOutLinkPointCount());
        // No flood: at most the outputs' worth of packets per computation. Bounded by the packets fed instead, a
        // two-input module that sent one result too many per computation would stay within the bound.
        const long computations = Taken() / std::max(1, m_options.packetsPerComputation);
        FUZZ_CHECK(m_sent <= (computations + 1) * perComputation + m_options.outputSlack);
        if (m_options.checkStall && !m_holdOutputs) CheckStall();
    }

private:
    struct SFeed {
        CInLinkPoint* input = nullptr;
        std::unique_ptr<COutLinkPoint> output;
        std::unique_ptr<CPacketQueue> queue;
        long fed = 0;
    };
    struct SSink {
        std::unique_ptr<CPacketQueue> queue;
        std::unique_ptr<CInLinkPoint> input;
    };

    void Queue(SFeed& f, CBasePacket* p)
    {
        if (f.queue->AddPacket(p) == 0) ++f.fed;
        delete p;  // null when the queue took it
    }

    // The packets the module has taken from its inputs so far.
    long Taken() const
    {
        long taken = 0;
        for (auto& f : m_feeds) taken += f->fed - f->queue->QueueLen();
        return taken;
    }

    void Drain()
    {
        for (auto& s : m_sinks)
            while (s->input->GetPacketReady()) {
                delete s->input->GetPacketCopyAndRelease();
                ++m_sent;
            }
        // A freed slot wakes the sender: what that brings is served too.
        m_processor.Pump(m_options.stepLimit);
    }

    // With every input holding a packet and nothing pending, a module that waits for more never moves again
    // (a module with a thread of its own is given the time to move first).
    bool AllInputsHold() const
    {
        if (m_feeds.empty()) return false;
        for (auto& f : m_feeds)
            if (f->queue->QueueLen() == 0 || !f->input->IsLinked()) return false;
        return true;
    }
    void CheckStall()
    {
        // A thread of the module's own takes packets without a notification: it is looked at again after
        // each short wait, up to the stall time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.stallWaitMs);
        while (AllInputsHold()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "stall: every input of %s holds a packet and nothing is pending:",
                             m_module->ClassName());
                for (auto& f : m_feeds) std::fprintf(stderr, " %s %d", f->input->Name(), f->queue->QueueLen());
                std::fprintf(stderr, "\n");
                FUZZ_CHECK(!"a module stalled with a packet at every input");
            }
            m_processor.WaitNotification(10);
            m_processor.Pump(m_options.stepLimit);
            Drain();
        }
    }

    IBasePluginInterface* m_module;
    SFeedOptions m_options;
    long m_packetsBefore;
    CFeedProcessor m_processor;
    std::vector<std::unique_ptr<SFeed>> m_feeds;
    std::vector<std::unique_ptr<SSink>> m_sinks;
    bool m_holdOutputs = false;
    long m_sent = 0;
};

// A settings node from text (the module reads it in Register and Initialize).
inline pugi::xml_node Settings(pugi::xml_document& doc, const std::string& xml)
{
    doc.load_string(xml.c_str());
    return doc.first_child();
}

}  // namespace fuzz
