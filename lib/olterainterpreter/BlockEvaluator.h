#pragma once
// Evaluation of a compiled muparser expression over blocks of points at once: the parser's own byte code
// (its reverse Polish form after its optimiser), run one operation at a time over a block instead of one
// point at a time through the whole code. Each operation does what the parser's evaluation does for one point,
// with the same functions, so every point gets the bits of Eval(). Codes it does not know (if-then-else,
// string and bulk functions, functions of many arguments, several results) make Prepare refuse; the caller
// then evaluates point by point.
#include <cstddef>
#include <vector>

#include <muParser.h>

class CBlockEvaluator {
public:
    static constexpr std::size_t kBlock = 256;

    // Where a variable's values come from at point j: column[j], the point's number j, or the variable's
    // own value (unchanged over the points).
    struct SSource {
        const double* variable;  // the storage the parser was given for it
        const double* column;    // null: not a column
        bool index = false;
    };

    // Takes the parser's current byte code (the parser has been evaluated once since its expression and
    // variables were last set). False when the code holds something this evaluator does not do.
    bool Prepare(const mu::Parser& parser);
    // The expression at points [0, n); results may be one of the columns. A block's results are written
    // when the whole block is done: done counts the points written, also when a function throws (the
    // exception leaves; the block that threw has changed no result and no column).
    void Evaluate(const std::vector<SSource>& sources, std::size_t n, double* results, std::size_t& done);

private:
    enum EOp { opConst, opLoad, opVarMul, opPow2, opPow3, opPow4, opBinary, opFun1, opFun2 };
    struct SOp {
        EOp op;
        int code = 0;                  // the parser's code of a binary operation
        const double* variable = nullptr;
        double a = 0, b = 0;           // opConst: b; opVarMul: v * a + b
        mu::generic_callable_type fun{};
    };
    struct SRead {
        const double* column;
        bool index;
        double value;
    };
    std::vector<SOp> m_ops;
    std::size_t m_depth = 0;
    std::vector<double> m_scratch;
    std::vector<SRead> m_reads;
    std::vector<const double*> m_slots;
};
