// Packet sequences through the controller's queues into the calibration module's data inputs: pieces of
// sweeps (the data and source matrices with their reset, port, averaging and run), device echoes, masks,
// the calibrator's and the peers' texts, whatever their order and shape. Input: steps: a byte below 0x40
// sends one piece (port, offset, length, full size, columns, averaging, values from the next bytes), else
// one packet step (see PacketFeed.h). Whatever arrives: no crash, every Process ends, no flood.
#include <algorithm>

#include "Correctix.h"
#include "PacketFeed.h"

namespace {

const std::vector<std::string> kTexts = {"1/1", "3/0", "5/2", "x/y", "-1/4", "2/3", "", "0", "1", "builtin.okf",
                                         "nan"};

void Piece(fuzz::CPacketFeed& feed, fuzz::CByteReader& in)
{
    const std::uint8_t shape = in.Byte();
    const int port = shape & 3, size = in.Byte() % 64, offset = in.Byte() & 0x80 ? fuzz::Count(in) : 0;
    const int full = shape & 4 ? fuzz::Count(in) : int(std::min<long long>(2147483647LL, (long long)offset + size));
    const int cols = shape & 8 ? in.Byte() % 10 : 7, srcCols = shape & 16 ? in.Byte() % 12 : 9;
    auto column = [&](int k) {
        auto* v = new CDoubleVectorPart(size, full, offset);
        for (int i = 0; i < size; ++i)
            v->Values()[std::size_t(i)] = k == 0 ? 100.0 + offset + i : shape & 32 ? fuzz::Number(in) : 0.1 * k + port;
        return v;
    };
    auto* m = new CDoubleMatrix();
    for (int k = 0; k < cols; ++k) m->InsertColumn(column(k));
    auto* s = new CDoubleMatrix();
    for (int k = 0; k < srcCols; ++k) s->InsertColumn(column(k + 1));
    feed.Feed("data", m);
    feed.Feed("src_data", s);
    feed.Feed("reset", new CDoublePacket(shape & 64 ? 1 : 0));
    feed.Feed("port", new CDoublePacket(port));
    feed.Feed("averaging", new CStringPacket(kTexts[in.Byte() % 6]));
    if (shape & 128) feed.Feed("run", new CDoublePacket(fuzz::Number(in)));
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
    const pugi::xml_node node =
        fuzz::Settings(doc, R"(<parameters settle_time="0"><kit device_filename="builtin.okf"/></parameters>)");
    fuzz::SFeedOptions options;
    options.checkStall = false;  // pieces are taken only whole: a part of one waits for the rest
    options.outputSlack = 16;    // the mask and the state it tells at its start
    fuzz::CPacketFeed feed(new TCorrectix(), node, options);
    for (int step = 0; step < 48 && !in.Empty(); ++step) {
        const std::uint8_t op = in.Byte();
        if (op < 0x40)
            Piece(feed, in);
        else
            feed.Step(op, in, kTexts);
    }
    feed.Finish();
    return 0;
}
