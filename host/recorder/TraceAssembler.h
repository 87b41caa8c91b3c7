#pragma once
// Puts the pieces of a sweep back together. A device plug-in sends a long sweep in chunks: a matrix whose
// columns (positions, then values) are parts of the whole sweep with its total point count and the offset
// of the chunk. A sweep is complete when every one of its points has arrived; a new sweep starts with the
// chunk at offset 0. A lone vector is a column of values without positions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBasePacket;
class CDoubleVector;

// One chunk as it came: its columns (in the packet) and where it lies in the sweep.
struct STraceChunk {
    std::vector<const CDoubleVector*> columns;
    bool pointNumbers = false;  // a lone vector: values without positions
    int count = 0;
    int offset = 0;
    int total = 0;
};
// Reads a chunk (a CDoubleMatrix, or a CDoubleVector); false with the reason when it is damaged or does not
// fit in its sweep. The columns stay the packet's.
bool ReadTraceChunk(const CBasePacket* packet, STraceChunk& chunk, std::string& why);

// One whole sweep: column 0 holds the positions (frequencies), the others the values, all of equal length.
struct STrace {
    std::vector<std::vector<double>> columns;
    // Column 0 holds point numbers: the sweep came as lone vectors, without positions.
    bool pointNumbers = false;

    int Points() const { return columns.empty() ? 0 : static_cast<int>(columns[0].size()); }
};

// One chunk as it was taken, its packet kept alive by the pieces that hold it.
struct STracePiece {
    std::shared_ptr<const CBasePacket> packet;  // a CDoubleMatrix or a CDoubleVector, read by ReadTraceChunk
    int firstColumn = 0;  // the sweep's column of the packet's first
    int offset = 0;
    int count = 0;
    int pass = 2;  // the columns it fills: 2 every one, 0 or 1 the positions and that port's four values
    std::uint64_t seq = 0;
};

// A completed sweep as the chunks it is made of: handing it over costs no copy of its numbers, and it is put
// together only where it is written. Later pieces lie over earlier ones, as they came.
struct STraceParts {
    int total = 0;  // points; 0: no sweep
    int columns = 0;
    bool pointNumbers = false;
    double fill = 0.0;  // a value no piece gave: 0, or NaN in a sweep put together by port
    std::shared_ptr<const STrace> base;  // what earlier pieces made, once folded; null: only `fill`
    std::vector<STracePiece> pieces;

    bool Empty() const { return total == 0; }
    STrace Compose() const;
};

class CTraceAssembler {
public:
    enum EResult {
        Refused,   // the packet is damaged or does not fit; nothing changed
        Partial,   // taken; the sweep still misses points
        Complete,  // taken; the whole sweep waits in Take()
    };
    // Sweeps larger than this many numbers (points × columns) are refused: no allocation on a damaged total.
    static constexpr std::size_t kMaxValues = std::size_t(1) << 24;

    // Takes one chunk (a CDoubleMatrix or a CDoubleVector, parts of a sweep or whole ones) and keeps the
    // packet, never copying its numbers. With Refused, `why` says why. With Partial or Complete, `dropped`
    // is set when the chunk began a new sweep while the previous one was still missing points (that one is
    // lost).
    EResult Add(std::shared_ptr<const CBasePacket> packet, std::string& why, std::string& dropped);
    // A chunk of one port's pass, as the calibration plug-in sends them with its port on "port": the matrix
    // holds the positions, then four values per port (reflection and transmission, real and imaginary).
    // Port 0 or 1 takes only its own four columns; the others keep what the last pass of their port gave
    // (NaN until one came), so that a sweep measured port by port is written whole. Any other port (2:
    // every port at once) takes every column. Complete when the port's pass has every point; the sweep
    // then waits in Take() and stays for the next passes.
    EResult AddOfPort(std::shared_ptr<const CBasePacket> packet, int port, std::string& why, std::string& dropped);
    // The completed sweep (empty when none waits); the assembler is empty afterwards, except after AddOfPort,
    // where the sweep stays for the next passes.
    STraceParts Take();
    void Clear();

    // A completed sweep waits in Take() (until the next chunk changes it).
    bool HasComplete() const { return m_complete; }
    bool Assembling() const { return m_assembling; }
    int Filled() const { return m_filled; }
    int Total() const { return m_total; }
    // The numbers carried by the packets held for the sweep.
    std::size_t KeptValues() const { return m_keptValues; }

private:
    // The points of one pass that have arrived since its chunk at offset 0.
    struct SPass {
        bool started = false;
        int filled = 0;
        std::vector<char> have;  // per point; unused when a whole pass came in one chunk
        std::uint64_t startSeq = 0;
    };
    static void Start(SPass& pass, std::uint64_t seq);
    static int Mark(SPass& pass, int total, int offset, int count);
    void Keep(std::shared_ptr<const CBasePacket> packet, const STraceChunk& chunk, int pass);
    // Pieces that later ones cover wholly are let go; past a bound the rest are folded into the base.
    void Forget(int pass);

    STraceChunk m_chunk;
    bool m_assembling = false;
    bool m_complete = false;
    int m_total = 0;
    int m_filled = 0;
    STraceParts m_parts;
    std::size_t m_keptValues = 0;  // numbers held by the pieces
    std::uint64_t m_seq = 0;
    std::uint64_t m_baseSeq = 0;  // the base holds the pieces before this one
    // AddOfPort: the passes of ports 0, 1 and of every port at once (index 2); Add uses index 2 alone.
    bool m_byPort = false;
    SPass m_passes[3];
};
