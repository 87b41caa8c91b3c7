// Packet sequences through the controller's queues into the trace recorder and its assembler: sweeps in
// pieces (matrices of parts) with their port numbers, pieces out of order, overlapping, beyond their
// sweep, of changing shape, with NaN and infinities, and any other packet the inputs take. Input: the
// settings (1 byte), then steps: a byte below 0x40 sends a sweep's pieces (count, piece length, columns,
// port from the next bytes), else one packet step (see PacketFeed.h). Whatever arrives: no crash, every
// Process ends, the recorder writes its file and ends.
#include <algorithm>

#include "PacketFeed.h"
#include "TraceRecorder.h"

namespace {

const char* const kSettings[] = {
    R"(file="trace.csv")",
    R"(file="trace.csv" columns="f,a,b,c" scale="1e3" position_scale="1e-6")",
    R"(file="trace.csv" scale="nan")",
    R"(file="trace.csv" position_scale="0" scale="-1")",
    R"(file="trace.csv" columns=",,")",
};

// Pieces one input may send in all: each is a packet through the queues with its checks, and a sweep of
// 2000 one-point pieces costs seconds under the sanitizers on a busy machine without finding more than
// a sweep of 200 does.
constexpr int kPieceBudget = 256;

// One sweep of `count` points in pieces of `piece` points, `cols` columns each; the bytes may damage a
// piece (its offset or the full size) or skip one. `budget` counts the pieces left to this input.
void Sweep(fuzz::CPacketFeed& feed, fuzz::CByteReader& in, int& budget)
{
    // A sweep of more pieces than are left is cut to what is left: its last pieces never come.
    const int count = 1 + in.Word() % 2048, piece = 1 + in.Byte() % 256, cols = in.Byte() % 6;
    const double port = in.Byte() % 4;
    const std::uint8_t damage = in.Byte();
    for (int offset = 0, k = 0; offset < count && budget > 0; offset += piece, ++k, --budget) {
        const int n = std::min(piece, count - offset);
        if ((damage & 0x0f) == k) {
            if (damage & 0x10) continue;  // a piece lost on the way
        }
        auto* m = new CDoubleMatrix();
        for (int c = 0; c < cols; ++c) {
            auto* v = new CDoubleVectorPart(n, count, offset);
            for (int i = 0; i < n; ++i) v->Values()[std::size_t(i)] = c == 0 ? 1e6 * (offset + i) : 0.5 * c + i;
            if ((damage & 0x0f) == k && (damage & 0x20)) {
                // Moved by any count, kept within int: the damage is the offset, not the sum overflowing.
                const long long moved = (long long)offset + fuzz::Count(in);
                v->SetOffset(int(std::clamp<long long>(moved, -2147483647LL - 1, 2147483647LL)));
            }
            if ((damage & 0x0f) == k && (damage & 0x40)) v->SetFullSize(fuzz::Count(in));
            if ((damage & 0x0f) == k && (damage & 0x80)) v->Values()[0] = fuzz::Number(in);
            if (m->InsertColumn(v) != 0) delete v;
        }
        feed.Feed("port", new CDoublePacket(port));
        feed.Feed("data", m);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartPacketBench();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CByteReader in(data, size);
    pugi::xml_document doc;
    std::string settings = kSettings[in.Byte() % std::size(kSettings)];
    settings.replace(settings.find("trace.csv"), 0, fuzz::ScratchDir() + "/");
    const pugi::xml_node node = fuzz::Settings(doc, "<p " + settings + "/>");
    auto* recorder = new TTraceRecorder();
    fuzz::CPacketFeed feed(recorder, node);
    const std::vector<std::string> texts;
    int budget = kPieceBudget;
    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        const std::uint8_t op = in.Byte();
        if (op < 0x40)
            Sweep(feed, in, budget);
        else
            feed.Step(op, in, texts);
    }
    feed.Finish();
    FUZZ_CHECK(recorder->WaitWritten(5000));
    return 0;
}
