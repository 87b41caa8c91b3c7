/*
 * Compiles the byte code of a prepared muparser expression into a flat list of block operations,
 * then runs that list over many points at a time. Prepare walks the reverse Polish tokens and
 * tracks stack depth, refusing anything it does not model, and records the deepest stack reached.
 * Evaluate gives each stack level a kBlock-sized region of scratch memory. It runs every operation
 * over one block, where a slot holds a pointer either into scratch or straight into a caller's
 * column, and copies the single remaining slot into the results. Prepare must succeed before
 * Evaluate, because m_depth sizes the scratch.
 */
#include "BlockEvaluator.h"

#include <cmath>

namespace {

// The byte code is a private member of the parser's base; an explicit instantiation may name it (the
// standard's access rules do not apply there), which gives a pointer to it.
struct SByteCodeTag {
    using type = mu::ParserByteCode mu::ParserBase::*;
    friend type ByteCodeMember(SByteCodeTag);
};
template <typename Tag, typename Tag::type Member>
struct SExpose {
    friend typename Tag::type ByteCodeMember(Tag) { return Member; }
};
template struct SExpose<SByteCodeTag, &mu::ParserBase::m_vRPN>;

}  // namespace

// Depth simulation: a value or variable pushes one, a binary operation pops two and pushes one,
// and a two-argument function takes one net. For a+b the depths are 1, 2, 1, so m_depth is 2. On
// false, m_ops holds only the operations before the refusal.
bool CBlockEvaluator::Prepare(const mu::Parser& parser)
{
    m_ops.clear();
    m_depth = 0;
    const mu::ParserByteCode& code = parser.*ByteCodeMember(SByteCodeTag{});
    if (code.GetSize() == 0) return false;
    const mu::SToken* t = code.GetBase();
    std::size_t depth = 0;
    // There is no bound on the loop; it ends only at cmEND or on a refusal.
    for (;; ++t) {
        SOp op{};
        switch (t->Cmd) {
        case mu::cmEND:
            // A depth other than 1 at the end means no single result is left for slot 0.
            if (depth != 1) return false;  // several results
            return true;
        case mu::cmVAL:
            op.op = opConst;
            op.b = t->Val.data2;
            ++depth;
            break;
        case mu::cmVAR:
            op.op = opLoad;
            op.variable = t->Val.ptr;
            ++depth;
            break;
        case mu::cmVARMUL:
            op.op = opVarMul;
            op.variable = t->Val.ptr;
            op.a = t->Val.data;
            // Stored so Evaluate computes v * a + b, the same form the token encodes.
            op.b = t->Val.data2;
            ++depth;
            break;
        case mu::cmVARPOW2:
        case mu::cmVARPOW3:
        case mu::cmVARPOW4:
            op.op = t->Cmd == mu::cmVARPOW2 ? opPow2 : t->Cmd == mu::cmVARPOW3 ? opPow3 : opPow4;
            op.variable = t->Val.ptr;
            ++depth;
            break;
        case mu::cmLE: case mu::cmGE: case mu::cmNEQ: case mu::cmEQ: case mu::cmLT: case mu::cmGT:
        case mu::cmADD: case mu::cmSUB: case mu::cmMUL: case mu::cmDIV: case mu::cmPOW:
        case mu::cmLAND: case mu::cmLOR:
            // With fewer than two operands the slot stack would underflow in Evaluate.
            if (depth < 2) return false;
            op.op = opBinary;
            op.code = t->Cmd;
            --depth;
            break;
        case mu::cmFUNC:
            // A one-argument function replaces the top operand in place; any other argument count,
            // including variadic ones like the min and max bound elsewhere, is refused.
            if (t->Fun.argc == 1 && depth >= 1) {
                op.op = opFun1;
            } else if (t->Fun.argc == 2 && depth >= 2) {
                op.op = opFun2;
                --depth;
            } else {
                return false;
            }
            op.fun = t->Fun.cb;
            break;
        default:
            return false;
        }
        m_ops.push_back(op);
        // The maximum depth sets how many scratch regions Evaluate needs.
        if (depth > m_depth) m_depth = depth;
    }
}

void CBlockEvaluator::Evaluate(const std::vector<SSource>& sources, std::size_t n, double* results, std::size_t& done)
{
    done = 0;
    // Stack level d always writes into scratch[d*kBlock, (d+1)*kBlock).
    m_scratch.resize(m_depth * kBlock);
    // Per operation that reads a variable: where its values are.
    std::vector<SRead>& reads = m_reads;
    // Each variable's current value is read once here, for the whole call; sources are consulted
    // only for operations that load a variable.
    reads.assign(m_ops.size(), SRead{nullptr, false, 0.0});
    for (std::size_t k = 0; k < m_ops.size(); ++k) {
        const double* v = m_ops[k].variable;
        if (!v) continue;
        reads[k] = {nullptr, false, *v};
        for (const SSource& s : sources)
            if (s.variable == v) reads[k] = {s.column, s.index, *v};
    }
    std::vector<const double*>& slot = m_slots;
    slot.assign(m_depth + 1, nullptr);
    for (std::size_t j0 = 0; j0 < n; j0 += kBlock) {
        // The last block may be short: n = 600 runs blocks of 256, 256 and 88.
        const std::size_t m = n - j0 < kBlock ? n - j0 : kBlock;
        std::size_t d = 0;  // slots in use
        for (std::size_t k = 0; k < m_ops.size(); ++k) {
            const SOp& op = m_ops[k];
            double* out = nullptr;
            auto load = [&](double* dst) -> const double* {
                const SRead& r = reads[k];
                // A column is read in place, with no copy, so a slot can point into the caller's
                // data.
                if (r.column) return r.column + j0;
                if (r.index) {
                    // The index variable yields point numbers, so the block starting at 256 sees
                    // 256 to 511.
                    for (std::size_t i = 0; i < m; ++i) dst[i] = static_cast<double>(j0 + i);
                } else {
                    for (std::size_t i = 0; i < m; ++i) dst[i] = r.value;
                }
                return dst;
            };
            switch (op.op) {
            case opConst:
                out = &m_scratch[d * kBlock];
                for (std::size_t i = 0; i < m; ++i) out[i] = op.b;
                slot[d++] = out;
                break;
            case opLoad:
                slot[d] = load(&m_scratch[d * kBlock]);
                ++d;
                break;
            case opVarMul:
            case opPow2:
            case opPow3:
            case opPow4: {
                out = &m_scratch[d * kBlock];
                // load may fill out itself, which is safe because each out[i] depends only on
                // x[i].
                const double* x = load(out);
                if (op.op == opVarMul) {
                    for (std::size_t i = 0; i < m; ++i) out[i] = x[i] * op.a + op.b;
                } else if (op.op == opPow2) {
                    for (std::size_t i = 0; i < m; ++i) out[i] = x[i] * x[i];
                } else if (op.op == opPow3) {
                    for (std::size_t i = 0; i < m; ++i) out[i] = x[i] * x[i] * x[i];
                } else {
                    for (std::size_t i = 0; i < m; ++i) out[i] = x[i] * x[i] * x[i] * x[i];
                }
                slot[d++] = out;
                break;
            }
            case opBinary: {
                // Pop: b is the top and a is below it, and the result takes a's level, so a column
                // behind either pointer is never written.
                --d;
                const double* a = slot[d - 1];
                const double* b = slot[d];
                out = &m_scratch[(d - 1) * kBlock];
                switch (op.code) {
                case mu::cmLE: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] <= b[i]; break;
                case mu::cmGE: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] >= b[i]; break;
                case mu::cmNEQ: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] != b[i]; break;
                case mu::cmEQ: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] == b[i]; break;
                case mu::cmLT: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] < b[i]; break;
                case mu::cmGT: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] > b[i]; break;
                case mu::cmADD: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] + b[i]; break;
                case mu::cmSUB: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] - b[i]; break;
                case mu::cmMUL: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] * b[i]; break;
                case mu::cmDIV: for (std::size_t i = 0; i < m; ++i) out[i] = a[i] / b[i]; break;
                case mu::cmPOW: for (std::size_t i = 0; i < m; ++i) out[i] = std::pow(a[i], b[i]); break;
                // Comparisons and logical operations store 1.0 or 0.0.
                case mu::cmLAND: for (std::size_t i = 0; i < m; ++i) out[i] = (a[i] != 0) & (b[i] != 0); break;
                case mu::cmLOR: for (std::size_t i = 0; i < m; ++i) out[i] = (a[i] != 0) | (b[i] != 0); break;
                }
                slot[d - 1] = out;
                break;
            }
            case opFun1: {
                const double* a = slot[d - 1];
                out = &m_scratch[(d - 1) * kBlock];
                // If a function throws here, the exception leaves before the copy below, so done
                // still counts only completed blocks.
                for (std::size_t i = 0; i < m; ++i) out[i] = op.fun.call_fun<1>(a[i]);
                slot[d - 1] = out;
                break;
            }
            case opFun2: {
                --d;
                const double* a = slot[d - 1];
                const double* b = slot[d];
                out = &m_scratch[(d - 1) * kBlock];
                for (std::size_t i = 0; i < m; ++i) out[i] = op.fun.call_fun<2>(a[i], b[i]);
                slot[d - 1] = out;
                break;
            }
            }
        }
        // Prepare required a final depth of 1, so slot 0 holds the block's results.
        const double* r = slot[0];
        // The copy is skipped when the expression is a lone load of a column that is also results,
        // since slot 0 then already points at results + j0.
        if (r != results + j0)
            for (std::size_t i = 0; i < m; ++i) results[j0 + i] = r[i];
        // done advances only after a whole block has been copied.
        done = j0 + m;
    }
}
