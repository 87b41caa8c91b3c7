#pragma once
// The data packets of the framework. Every class has its meta-class (`Class()`), a deep `Copy` and is
// deleted through the virtual destructor of CBasePacket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BasePacket.h"

#define NEXOLIN_PACKET_CLASS(cls)                                  \
public:                                                            \
    static CMetaClass Class();                                     \
    CMetaClass GetMetaClass() const override { return Class(); }   \
    cls* Copy() const override

// A block of raw bytes.
class NEXOLIN_API CDataBlock : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CDataBlock);

public:
    CDataBlock() = default;
    explicit CDataBlock(size_t size) : m_data(size, 0) {}
    CDataBlock(const void* data, size_t size);
    ~CDataBlock() override;

    size_t Size() const { return m_data.size(); }
    void Resize(size_t size) { m_data.resize(size, 0); }
    uint8_t* Data() { return m_data.data(); }
    const uint8_t* Data() const { return m_data.data(); }
    void SetData(const void* data, size_t size);

private:
    std::vector<uint8_t> m_data;
};

// One number.
class NEXOLIN_API CDoublePacket : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CDoublePacket);

public:
    explicit CDoublePacket(double value = 0.0) : m_Value(value) {}
    ~CDoublePacket() override;

    double Value() const { return m_Value; }
    double GetValue() const { return m_Value; }
    void SetValue(double value) { m_Value = value; }

private:
    double m_Value;
};

// A vector of numbers. Reads and writes outside the vector are reported and have no effect (reads give 0).
class NEXOLIN_API CDoubleVector : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CDoubleVector);

public:
    CDoubleVector() = default;
    explicit CDoubleVector(int count) : m_data(count > 0 ? static_cast<size_t>(count) : 0, 0.0) {}
    explicit CDoubleVector(std::vector<double> values) : m_data(std::move(values)) {}
    ~CDoubleVector() override;

    int Size() const { return static_cast<int>(m_data.size()); }
    double GetValue(int index) const;
    bool SetValue(int index, double value);
    void resize(int count, double fill = 0.0) { m_data.resize(count > 0 ? static_cast<size_t>(count) : 0, fill); }
    double* Data() { return m_data.data(); }
    const double* Data() const { return m_data.data(); }
    std::vector<double>& Values() { return m_data; }
    const std::vector<double>& Values() const { return m_data; }

private:
    std::vector<double> m_data;
};

// A piece of a longer vector: Size values starting at Offset of a vector of FullSize values.
class NEXOLIN_API CDoubleVectorPart : public CDoubleVector {
    NEXOLIN_PACKET_CLASS(CDoubleVectorPart);

public:
    CDoubleVectorPart() = default;
    CDoubleVectorPart(int count, int total, int offset) : CDoubleVector(count), m_FullSize(total), m_Offset(offset) {}
    ~CDoubleVectorPart() override;

    int FullSize() const { return m_FullSize; }
    void SetFullSize(int total) { m_FullSize = total; }
    int Offset() const { return m_Offset; }
    void SetOffset(int offset) { m_Offset = offset; }

private:
    int m_FullSize = 0;
    int m_Offset = 0;
};

// A matrix held as owned column vectors (any CDoubleVector, parts included).
class NEXOLIN_API CDoubleMatrix : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CDoubleMatrix);

public:
    CDoubleMatrix() = default;
    CDoubleMatrix(int cols, int rows) { SetSize(cols, rows); }
    CDoubleMatrix(const CDoubleMatrix& other);
    CDoubleMatrix& operator=(const CDoubleMatrix&) = delete;
    ~CDoubleMatrix() override;

    int Cols() const { return static_cast<int>(m_columns.size()); }
    // The length of the shortest column: every row below it exists in every column.
    int Rows() const;
    // cols columns of rows zeros each; the old columns are freed.
    void SetSize(int cols, int rows);
    double GetValue(int col, int row) const;
    bool SetValue(int col, int row, double value);

    // Takes the vector at position (-1 appends); 0 on success. On failure (null, a dead packet, a
    // position out of range, a vector already in the matrix) the caller keeps the vector.
    int InsertColumn(CDoubleVector* vector, int position = -1);
    // Hands the column over to the caller; null when there is no such column.
    CDoubleVector* RemoveColumn(int index);
    // The column, still owned by the matrix; null when there is none.
    CDoubleVector* GetColumn(int index) const;
    CDoubleVector* operator[](int index) const { return GetColumn(index); }
    void Clear();

private:
    std::vector<CDoubleVector*> m_columns;
};

// A text.
class NEXOLIN_API CStringPacket : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CStringPacket);

public:
    CStringPacket() = default;
    explicit CStringPacket(const char* text) : m_text(text ? text : "") {}
    explicit CStringPacket(std::string text) : m_text(std::move(text)) {}
    ~CStringPacket() override;

    const std::string& GetString() const { return m_text; }
    void SetString(const std::string& text) { m_text = text; }

private:
    std::string m_text;
};

// An ordered list of owned packets of any class.
class NEXOLIN_API CStructure : public CBasePacket {
    NEXOLIN_PACKET_CLASS(CStructure);

public:
    CStructure() = default;
    CStructure(const CStructure& other);
    CStructure& operator=(const CStructure&) = delete;
    ~CStructure() override;

    // Takes the packet at position (-1 appends); 0 on success. On failure (null, a dead packet, the
    // structure itself, a packet already in it, a position out of range) the caller keeps the packet.
    int InsertElement(CBasePacket* packet, int position = -1);
    int Count() const { return static_cast<int>(m_elements.size()); }
    int ElementCount() const { return Count(); }
    // Still owned by the structure; null when there is none.
    CBasePacket* GetElement(int index) const;
    // Hands the element over to the caller; null when there is none.
    CBasePacket* RemoveElement(int index);
    void Clear();

private:
    std::vector<CBasePacket*> m_elements;
};
