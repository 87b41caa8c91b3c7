#pragma once
// Puts the pieces of a sweep back together. A device plug-in sends a long sweep in chunks: a matrix whose
// columns (positions, then values) are parts of the whole sweep with its total point count and the offset
// of the chunk. A sweep is complete when every one of its points has arrived; a new sweep starts with the
// chunk at offset 0. A lone vector is a column of values without positions.
#include <cstddef>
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

class CTraceAssembler {
public:
    enum EResult {
        Refused,   // the packet is damaged or does not fit; nothing changed
        Partial,   // taken; the sweep still misses points
        Complete,  // taken; the whole sweep waits in Take()
    };
    // Sweeps larger than this many numbers (points × columns) are refused: no allocation on a damaged total.
    static constexpr std::size_t kMaxValues = std::size_t(1) << 24;

    // Takes one chunk (a CDoubleMatrix or a CDoubleVector, parts of a sweep or whole ones). With Refused,
    // `why` says why. With Partial or Complete, `dropped` is set when the chunk began a new sweep while the
    // previous one was still missing points (that one is lost).
    EResult Add(const CBasePacket* packet, std::string& why, std::string& dropped);
    // A chunk of one port's pass, as the calibration plug-in sends them with its port on "port": the matrix
    // holds the positions, then four values per port (reflection and transmission, real and imaginary).
    // Port 0 or 1 takes only its own four columns; the others keep what the last pass of their port gave
    // (NaN until one came), so that a sweep measured port by port is written whole. Any other port (2:
    // every port at once) takes every column. Complete when the port's pass has every point; the sweep
    // then waits in Take() and stays for the next passes.
    EResult AddOfPort(const CBasePacket* packet, int port, std::string& why, std::string& dropped);
    // The completed sweep; the assembler is empty afterwards (after AddOfPort, a copy, and the sweep stays).
    STrace Take();
    void Clear();

    // A completed sweep waits in Take() (until the next chunk changes it).
    bool HasComplete() const { return m_complete; }
    // Take() hands the sweep over without a copy (it does not stay for the next passes).
    bool TakeMoves() const { return !m_byPort; }
    bool Assembling() const { return m_assembling; }
    int Filled() const { return m_filled; }
    int Total() const { return m_total; }

private:
    bool m_assembling = false;
    bool m_complete = false;
    int m_total = 0;
    int m_filled = 0;
    std::vector<char> m_have;  // per point: already arrived
    STrace m_trace;
    // AddOfPort: the passes of ports 0, 1 and of every port at once (index 2).
    bool m_byPort = false;
    std::vector<char> m_portHave[3];
    int m_portFilled[3] = {0, 0, 0};
};
