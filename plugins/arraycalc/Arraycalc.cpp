/*
 * Combines two inputs, "vector1" and "vector2" (numbers, whole vectors or parts of vectors), by a
 * named operation from the table below or by a compiled interpreter expression, and sends the
 * result on "vector". Process repeats InternalProcess until a step does nothing. For "cFFT" a
 * worker thread runs that loop instead, and Process only wakes it. Each step applies any string
 * that came on "operation", then runs either the parametric-2 step or the normal step, then tries
 * to send. m_pending holds at most one unsent result, and while it is set no new result is
 * computed. Where it can, the result is written into a private copy of one input packet. The
 * module owns Parameter1, Parameter2 and m_pending, and DeleteOwned frees them.
 */
#include "Arraycalc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <OperationSupport.h>
#include <Packets.h>
#include <XmlHelpers.h>

#include "ArraycalcOps.h"

using namespace arraycalc;

namespace {

// The class and method names given to every report from this file.
const char* const kClass = "TArraycalc";
const char* const kStep = "InternalProcess";

// Maps an operation name to its code. A name that is not in the table is compiled as an expression
// instead.
struct SOperation {
    const char* name;
    EArrayOperation code;
};
// Searched from the last entry to the first.
const SOperation kOperations[] = {
    {"vector1", aoFirst},
    {"vector2", aoSecond},
    {"/", aoDivide},
    {"F", aoFill},
    {"=", aoEqual},
    {"c", aoCopyIfEqual},
    {"h", aoGate},
    {"interpreter", aoInterpreter},
    {"det_max", aoDetectMax},
    {"det_min", aoDetectMin},
    {"cFFT", aoFFT},
    {"cFFTc", aoFFTComplex},
    {"icFFTc", aoInverseFFTComplex},
    {"cut", aoCut},
    {"(vector1+vector2)/2", aoAverage},
    {"cycle_shift", aoCycleShift},
    {"det_sample", aoDetectSample},
};

// The three transform codes. SetOperation creates m_pFourier for these codes and drops it for
// every other code.
bool IsFourier(EArrayOperation code)
{
    return code == aoFFT || code == aoFFTComplex || code == aoInverseFFTComplex;
}

// The most elements a detector may be asked for: no unchecked allocation from a number on the input.
constexpr long long kMaxDetectorSize = 10'000'000;

CDoubleVector* NewVector(std::size_t n)
{
    return new CDoubleVector(static_cast<int>(n));
}

// Equality of the parametric-2 mode: numbers by value, vectors (parts included) by size and elements.
bool EqualLatched(const TArraycalc::SOperand& a, const TArraycalc::SOperand& b)
{
    // Two numbers compare by value, so NaN never equals NaN. A number against a vector is unequal,
    // and a part compares like a whole vector with the same elements.
    if (a.number && b.number) return a.number->Value() == b.number->Value();
    if (!a.vector || !b.vector || a.vector->Size() != b.vector->Size()) return false;
    return std::equal(a.vector->Values().begin(), a.vector->Values().end(), b.vector->Values().begin());
}

// Equality of two vector operands in the normal mode: parts also by their place in the full vector, and
// a part never equals a whole vector.
bool EqualVectors(const TArraycalc::SOperand& a, const TArraycalc::SOperand& b)
{
    // A part never equals a whole vector, even with the same elements. For example, a part at
    // offset 2 of a full size of 8 against a whole three-element vector gives unequal.
    if (static_cast<bool>(a.part) != static_cast<bool>(b.part)) return false;
    if (a.part && (a.part->FullSize() != b.part->FullSize() || a.part->Offset() != b.part->Offset())) return false;
    return a.vector->Size() == b.vector->Size() &&
           std::equal(a.vector->Values().begin(), a.vector->Values().end(), b.vector->Values().begin());
}

}  // namespace

TArraycalc::TArraycalc() = default;

// The worker is stopped before the owned packets are deleted, so no step in flight can use them
// after they are freed.
TArraycalc::~TArraycalc()
{
    StopWorker();
    DeleteOwned();
}

// Sorts a packet into number, vector or part. The code relies on a part also being reachable
// through vector.
TArraycalc::SOperand TArraycalc::Type(CBasePacket* packet)
{
    SOperand o;
    o.packet = packet;
    o.number = dynamic_cast<CDoublePacket*>(packet);
    o.vector = dynamic_cast<CDoubleVector*>(packet);
    if (auto* part = dynamic_cast<CDoubleVectorPart*>(packet)) {
        const long long offset = part->Offset(), size = part->Size(), full = part->FullSize();
        // For example, offset 2, size 3 and full size 4 run to element 5, past 4, so the part is
        // damaged. A part that covers its whole vector (size equals full size) keeps part null and
        // is handled as a whole vector.
        o.damaged = offset < 0 || full < 0 || offset + size > full;
        if (!o.damaged && size != full) o.part = part;
    }
    return o;
}

void TArraycalc::Report(const char* method, const std::string& expression, const std::string& message)
{
    OP_REPORT(kClass, method, Name(), expression, message);
}

int TArraycalc::Register(pugi::xml_node)
{
    // The output can be a vector, a matrix (the complex transforms) or a number (equality).
    const CClassSet operands =
        CClassSet(CDoublePacket::Class()).Add(CDoubleVector::Class()).Add(CDoubleVectorPart::Class());
    RegisterInLinkPoint("vector1", operands);
    RegisterInLinkPoint("vector2", operands);
    RegisterInLinkPoint("operation", CClassSet(CStringPacket::Class()));
    RegisterOutLinkPoint("vector",
                         CClassSet(CDoubleVector::Class()).Add(CDoubleMatrix::Class()).Add(CDoublePacket::Class()));
    return 0;
}

int TArraycalc::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    // Initialize can be called again, so the worker is stopped and the owned packets are freed
    // before the state is reset.
    StopWorker();
    DeleteOwned();
    // A module initialised again makes a new interpreter; the old one is released here.
    m_interpreter.Reset();
    // These are cleared here and set again by SetExpression when an expression is compiled.
    m_var1 = m_var2 = m_varI = nullptr;
    m_pFourier.reset();
    m_parametric = m_parametric2 = false;
    m_workerMode = false;
    m_operation = aoNone;
    m_reportedNoExpression = false;
    // This default is not in the table, so it goes on to be compiled as an expression.
    std::string operation = "vector1+vector2";
    if (parameters) {
        operation = GetNodeStringValue(parameters, "@operation", operation);
        m_parametric = GetNodeBoolValue(parameters, "@parametric", false);
        m_parametric2 = GetNodeBoolValue(parameters, "@parametric2", false);
    }
    SetOperation(operation);
    // A missing link point is only reported. InternalProcess and Send both accept a null srco or
    // dst.
    if (!(srco = GetInLinkPoint("operation"))) Report("Initialize", "(srco = GetInLinkPoint(\"operation\"))!=NULL");
    if (!(dst = GetOutLinkPoint("vector"))) Report("Initialize", "(dst = GetOutLinkPoint(\"vector\"))!=NULL");
    // Worker mode depends only on the configured operation. A later "cFFT" that arrives on
    // "operation" does not start the thread.
    if (operation == "cFFT") {
        // The transforms run off the processing thread; Process only wakes the worker.
        m_workerMode = true;
        ThreadStart();
    }
    return 0;
}

int TArraycalc::Process()
{
    if (m_workerMode.load()) {
        m_wake.Set();
        return 0;
    }
    // An exception ends the loop for this call; it is reported, and the next Process starts again.
    try {
        while (InternalProcess()) {
        }
    } catch (const std::exception& e) {
        Report(kStep, "false", e.what());
    }
    return 0;
}

void TArraycalc::ThreadCycle()
{
    // Process sets the event for every notification; the time-out only bounds how late a stop is seen.
    m_wake.Wait(100);
    try {
        // The stop flag is checked between steps, so a stop takes effect after the step in flight.
        while (!ThreadShouldStop() && InternalProcess()) {
        }
    } catch (const std::exception& e) {
        Report(kStep, "false", e.what());
    }
}

void TArraycalc::StopWorker()
{
    // There is nothing to do when no thread runs. The event is set after the asynchronous stop so
    // that a waiting ThreadCycle returns at once.
    if (!Active()) return;
    ThreadStopAsync();
    m_wake.Set();
    // The step in flight still uses the packets that Finalize deletes: its end is waited for, however long
    // a transform takes.
    while (!ThreadStop(1000)) LogEvent(FormatArgs(TrSarvena("%0: ожидание завершения шага БПФ"), Name()));
}

int TArraycalc::Finalize()
{
    StopWorker();
    DeleteOwned();
    m_pFourier.reset();
    return 0;
}

void TArraycalc::DeleteOwned()
{
    // The pointers are nulled after deletion, so a second call (from Finalize and then the
    // destructor) deletes nothing twice.
    delete m_pending;
    delete Parameter1;
    delete Parameter2;
    m_pending = Parameter1 = Parameter2 = nullptr;
}

void TArraycalc::SetOperation(const std::string& operation)
{
    // Clearing the flag lets a missing expression be reported again under the new operation.
    m_reportedNoExpression = false;
    // The loop searches from the last table entry to the first. SetExpression calls back with
    // "interpreter", which is in the table, so that recursion ends here.
    for (auto it = std::rbegin(kOperations); it != std::rend(kOperations); ++it) {
        if (operation == it->name) {
            m_operation = it->code;
            if (!IsFourier(m_operation))
                m_pFourier.reset();
            else if (!m_pFourier)
                m_pFourier = std::make_unique<Fourier::CFourierTransform>();
            return;
        }
    }
    // "1" is reported, but it is still compiled as an expression.
    if (operation == "1") Report("SetOperation", "strcmp(szOperation,\"1\")!=0");
    SetExpression(operation);
}

void TArraycalc::SetExpression(const std::string& expression)
{
    m_reportedNoExpression = false;
    // The variable addresses are looked up even when compilation fails. On failure m_operation
    // keeps its previous code, which is aoNone right after Initialize.
    const bool compiled =
        m_interpreter.SetExpressionReported(expression, kClass, Name(), TrSarvena("Синтаксически неверное выражение"));
    m_var1 = m_interpreter.Address("vector1");
    m_var2 = m_interpreter.Address("vector2");
    m_varI = m_interpreter.Address("i");
    if (compiled) SetOperation("interpreter");
}

bool TArraycalc::ExpressionReady()
{
    // Every table operation is ready. The interpreter is ready only when compiled and when all
    // three variable addresses were found. The report is made once until SetOperation or
    // SetExpression clears the flag.
    if (m_operation != aoInterpreter && m_operation != aoNone) return true;
    if (m_operation == aoInterpreter && m_interpreter.Compiled() && m_var1 && m_var2 && m_varI) return true;
    if (!m_reportedNoExpression) {
        m_reportedNoExpression = true;
        Report(kStep, "Inter != NULL", TrSarvena("Операция не задана: нет откомпилированного выражения"));
    }
    return false;
}

// Callers pass null for a column whose variable they have already set to a number. On failure, m_i
// keeps the element index where evaluation stopped.
bool TArraycalc::EvaluateVector(const double* v1, const double* v2, std::size_t n, double* out)
{
    const double* columns[2] = {v1, v2};
    std::size_t failedAt = 0;
    if (m_interpreter.EvaluateVector(columns, 2, 2, n, out, failedAt)) return true;
    m_i = static_cast<unsigned>(failedAt);
    Report(kStep, "false", TrSarvena("Ошибка при расчёте выражения") +
                               (m_interpreter.LastError().empty() ? "" : ": " + m_interpreter.LastError()));
    return false;
}

// Returns true when anything was read, computed or sent, so Process keeps looping while there is
// work.
bool TArraycalc::InternalProcess()
{
    bool did = false;
    // A packet that is not a string is released and ignored.
    if (srco && srco->GetPacketReady()) {
        // Applied at every step, also while a result waits to be sent.
        if (auto* text = dynamic_cast<CStringPacket*>(srco->GetPacketRef())) SetOperation(text->GetString());
        srco->ReleasePacket();
        did = true;
    }
    // The mode is read at every step, so the mode flags decide which step runs.
    did |= m_parametric2 ? ParametricStep() : NormalStep();
    did |= Send();
    return did;
}

bool TArraycalc::Send()
{
    if (!m_pending || !dst) return false;
    // A refused send keeps the result in m_pending for a retry at the next step. Until then, no
    // new result is computed.
    if (TrySend(m_pending, dst) != 0) return false;
    m_pending = nullptr;
    return true;
}

// Both inputs are latched. A result is computed each time either input brings a packet while both
// are held. When both inputs are ready, only "vector1" is read in this step and "vector2" waits
// for the next one.
bool TArraycalc::ParametricStep()
{
    // With a result still waiting, nothing is read, so at most one result is ever pending.
    if (m_pending) return false;
    CInLinkPoint* src1 = GetInLinkPoint("vector1");
    CInLinkPoint* src2 = GetInLinkPoint("vector2");
    if (!src1 || !src2) {
        Report(kStep, !src1 ? "(src1 = GetInLinkPoint(\"vector1\"))!=NULL" : "(src2 = GetInLinkPoint(\"vector2\"))!=NULL");
        return false;
    }
    bool fire = false;
    if (src1->GetPacketReady()) {
        delete Parameter1;
        if (!(Parameter1 = src1->GetPacketCopyAndRelease()))
            Report(kStep, "(Parameter1 = src1->GetPacketCopyAndRelease()) != NULL");
        // For example, "vector1" then "vector2" = 1 and "vector2" = 2 give two results, each made
        // with the same latched "vector1".
        fire = Parameter1 && Parameter2;
    } else if (src2->GetPacketReady()) {
        delete Parameter2;
        if (!(Parameter2 = src2->GetPacketCopyAndRelease()))
            Report(kStep, "(Parameter2 = src2->GetPacketCopyAndRelease()) != NULL");
        fire = Parameter1 && Parameter2;
    } else {
        return false;
    }
    if (fire) {
        const SOperand a = Type(Parameter1), b = Type(Parameter2);
        // A null result leaves nothing to send, but the step still counts as done because a packet
        // was read.
        m_pending = ParametricResult(a, b);
        // A damaged latched operand is told once and dropped: the next packet on the other input would
        // only tell it again.
        if (a.damaged) {
            delete Parameter1;
            Parameter1 = nullptr;
        }
        if (b.damaged) {
            delete Parameter2;
            Parameter2 = nullptr;
        }
    }
    return true;
}

// In this mode only division, equality and copy-if-equal have results. Any other operation is
// reported and gives nothing.
CBasePacket* TArraycalc::ParametricResult(const SOperand& p1, const SOperand& p2)
{
    if (p1.damaged || p2.damaged) {
        Report(kStep, "DVP->Offset() + DVP->Size() <= DVP->FullSize()", TrSarvena("Повреждённая часть вектора"));
        return nullptr;
    }
    switch (m_operation) {
    case aoDivide: {
        const bool whole1 = p1.vector && !p1.part, whole2 = p2.vector && !p2.part;
        if (!whole1 || !whole2) {
            OP_REPORT(kClass, kStep, Name(), "false", TrSarvena("Не поддерживаемая операция для данных типов"));
            return nullptr;
        }
        // Vectors of different sizes give an empty vector, and this is not reported.
        if (p1.vector->Size() != p2.vector->Size()) return new CDoubleVector();
        CDoubleVector* r = NewVector(static_cast<std::size_t>(p1.vector->Size()));
        Divide(p1.vector->Data(), p2.vector->Data(), r->Data(), r->Values().size(), 1e-40);
        return r;
    }
    case aoEqual:
        return new CDoublePacket(EqualLatched(p1, p2) ? 1.0 : 0.0);
    case aoCopyIfEqual:
        // Equal numbers pass the number itself: it has no vector to copy.
        if (EqualLatched(p1, p2)) return p1.packet->Copy();
        return new CDoubleVector();
    default:
        Report(kStep, "false", TrSarvena("Не поддерживаемая операция"));
        return nullptr;
    }
}

// Normally each result consumes one packet from each input. With m_parametric, "vector1" is
// latched and replaced whenever a new one arrives while nothing is pending, and each "vector2"
// packet gives one result.
bool TArraycalc::NormalStep()
{
    CInLinkPoint* src1 = GetInLinkPoint("vector1");
    CInLinkPoint* src2 = GetInLinkPoint("vector2");
    if (!src1 || !src2) {
        Report(kStep, !src1 ? "(src1 = GetInLinkPoint(\"vector1\"))!=NULL" : "(src2 = GetInLinkPoint(\"vector2\"))!=NULL");
        return false;
    }
    bool did = false;
    if (!m_pending && m_parametric && src1->GetPacketReady()) {
        delete Parameter1;
        if (!(Parameter1 = src1->GetPacketCopyAndRelease()))
            Report(kStep, "(Parameter1 = src1->GetPacketCopyAndRelease()) != NULL");
        did = true;
    }
    if (m_pending) return did;
    // Computing needs no pending result, a "vector1" packet (or a latched one), and a "vector2"
    // packet.
    if ((!m_parametric && !src1->GetPacketReady()) || (m_parametric && !Parameter1) || !src2->GetPacketReady())
        return did;
    // Carries the link points and the latched packet. Take1 and Take2 clear the release flags when
    // they take a packet over.
    SStepInputs in{src1, src2, m_parametric ? Parameter1 : nullptr};
    CBasePacket* result = StepResult(in);
    // Packets only looked at are released at the end; a taken one is ours (a private copy).
    if (in.release1) src1->ReleasePacket();
    if (in.release2) src2->ReleasePacket();
    m_pending = result;
    return true;
}

// A latched packet is copied, so it stays for later "vector2" packets. A queued packet is taken
// over instead, and then it must not be released again.
std::unique_ptr<CBasePacket> TArraycalc::SStepInputs::Take1()
{
    if (latched) return std::unique_ptr<CBasePacket>(latched->Copy());
    release1 = false;
    return std::unique_ptr<CBasePacket>(src1->GetPacketCopyAndRelease());
}

std::unique_ptr<CBasePacket> TArraycalc::SStepInputs::Take2()
{
    release2 = false;
    return std::unique_ptr<CBasePacket>(src2->GetPacketCopyAndRelease());
}

// A null result still consumes the inputs; only the send is skipped. The checks run in order:
// present, not damaged, number or vector, not two numbers, operation ready.
CBasePacket* TArraycalc::StepResult(SStepInputs& in)
{
    CBasePacket* bp1 = m_parametric ? Parameter1 : in.src1->GetPacketRef();
    if (!bp1) {
        Report(kStep, "(BP = ( Parametric ? Parameter1 : src1->GetPacketRef() ) ) != NULL",
               TrSarvena("Не задан параметр при параметрическом задании"));
        return nullptr;
    }
    CBasePacket* bp2 = in.src2->GetPacketRef();
    if (!bp2) {
        Report(kStep, "(BP = src2->GetPacketRef())!=NULL");
        return nullptr;
    }
    const SOperand a = Type(bp1), b = Type(bp2);
    // Both inputs are still consumed when a part is damaged.
    if (a.damaged || b.damaged) {
        Report(kStep, "DVP->Offset() + DVP->Size() <= DVP->FullSize()", TrSarvena("Повреждённая часть вектора"));
        if (m_parametric && a.damaged) {
            // A damaged latched operand is reported once and dropped, not again with every "vector2".
            delete Parameter1;
            Parameter1 = in.latched = nullptr;
        }
        return nullptr;
    }
    if ((!a.number && !a.vector) || (!b.number && !b.vector)) {
        Report(kStep, "(DP1 || DV1) && (DP2 || DV2)");
        return nullptr;
    }
    if (a.number && b.number) {
        Report(kStep, "!(DP1 && DP2)", TrSarvena("Один из агрументов должен быть вектором"));
        return nullptr;
    }
    // With no ready expression, the vector input passes on unchanged. With two vectors, "vector1"
    // passes only when it alone is a part; otherwise "vector2" passes.
    if (!ExpressionReady()) {
        // Nothing to compute: the vector the result would have been written into passes on unchanged, as
        // Arithmo and Numcalc pass theirs, so that the modules downstream are not left waiting for it.
        if (a.number) return in.Take2().release();
        if (b.number) return in.Take1().release();
        return (a.part && !b.part ? in.Take1() : in.Take2()).release();
    }
    // Private copies: taken from the input (the queue hands over the packet when no other reader needs
    // it), or copied from the latched packet. The views are made again on the copy.
    if (a.number) {
        std::unique_ptr<CBasePacket> own2 = in.Take2();
        return NumberAndVector(a.number->Value(), own2);
    }
    if (b.number) {
        const double y = b.number->Value();
        std::unique_ptr<CBasePacket> own1 = in.Take1();
        return VectorAndNumber(own1, y);
    }
    // A latched part is refused here, though a latched number or whole vector is accepted.
    if (m_parametric && a.part) {
        // The latched part cannot be walked as the part of a later whole vector.
        Report(kStep, "Parametric!=true");
        return nullptr;
    }
    return TwoVectors(a, b, in);
}

// Fills al with the element count, the offset into the whole vector, and which operand's packet (1
// or 2) holds the result. Two parts must share offset and full size, and are then compared by size
// like two whole vectors. Example: a part of 3 elements at offset 2 of full size 8, against a
// whole vector of 8, gives n 3, an offset of 2 into the whole vector, and the part as holder.
bool TArraycalc::Align(const SOperand& a, const SOperand& b, SAlignment& al)
{
    const std::size_t n1 = a.vector->Values().size(), n2 = b.vector->Values().size();
    if (a.part && b.part) {
        if (a.part->Offset() != b.part->Offset() || a.part->FullSize() != b.part->FullSize()) {
            Report(kStep, "DVP1->Offset() == DVP2->Offset() && DVP1->FullSize() == DVP2->FullSize()");
            return false;
        }
    } else if (a.part || b.part) {
        // One part: the result covers its range of the other, whole, vector, in a copy of the part.
        const bool second = b.part != nullptr;
        const CDoubleVectorPart* part = second ? b.part : a.part;
        if (static_cast<std::size_t>(part->FullSize()) != (second ? n1 : n2)) {
            Report(kStep, second ? "DVP2->FullSize() == DV1->Size()" : "DVP1->FullSize() == DV2->Size()");
            return false;
        }
        al.n = second ? n2 : n1;
        (second ? al.off1 : al.off2) = static_cast<std::size_t>(part->Offset());
        al.holder = second ? 2 : 1;
        return true;
    }
    if (n1 != n2) {
        Report(kStep, "DV1->Size() == DV2->Size()");
        return false;
    }
    al.n = n2;
    return true;
}

CBasePacket* TArraycalc::TwoVectors(const SOperand& a, const SOperand& b, SStepInputs& in)
{
    SAlignment al;
    switch (m_operation) {
    case aoDivide:
    case aoAverage:
    case aoInterpreter: {
        if (!Align(a, b, al)) return nullptr;
        const std::size_t n = al.n;
        // The result goes into the holder's private copy. The other operand is read at its offset,
        // either from the queued packet that is only looked at or from the latched packet.
        std::unique_ptr<CBasePacket> own = al.holder == 2 ? in.Take2() : in.Take1();
        auto* h = dynamic_cast<CDoubleVector*>(own.get());
        // A taken copy that is not a vector of the aligned size gives no result.
        if (!h || h->Values().size() != n) return nullptr;
        double* out = h->Data();
        const double* x = al.holder == 1 ? out : a.vector->Data() + al.off1;
        const double* y = al.holder == 2 ? out : b.vector->Data() + al.off2;
        if (m_operation == aoDivide) {
            Divide(x, y, out, n, 1e-100);
        } else if (m_operation == aoAverage) {
            Mean(x, y, out, n);
        } else {
            if (!EvaluateVector(x, y, n, out)) return nullptr;
        }
        return own.release();
    }
    case aoFirst:
    case aoSecond: {
        const bool first = m_operation == aoFirst;
        // Without a part, or with two, the chosen operand passes as it is (the sizes need not match).
        if (static_cast<bool>(a.part) == static_cast<bool>(b.part)) return (first ? in.Take1() : in.Take2()).release();
        if (!Align(a, b, al)) return nullptr;
        // When the chosen operand is itself the part, it passes unchanged.
        if (first == (al.holder == 1)) return (first ? in.Take1() : in.Take2()).release();
        // The chosen operand is the whole vector: its slice over the part's range, in a copy of the part.
        std::unique_ptr<CBasePacket> own = al.holder == 2 ? in.Take2() : in.Take1();
        auto* h = dynamic_cast<CDoubleVector*>(own.get());
        if (!h || h->Values().size() != al.n) return nullptr;
        // The copy keeps the part's offset and full size. Example: a whole vector {0..7} chosen
        // against a part at offset 2 with 3 elements gives elements 2, 3 and 4 in the part.
        const double* from = al.holder == 2 ? a.vector->Data() + al.off1 : b.vector->Data() + al.off2;
        std::copy(from, from + al.n, h->Data());
        return own.release();
    }
    case aoEqual:
        return new CDoublePacket(EqualVectors(a, b) ? 1.0 : 0.0);
    case aoCut:
        return CutRange(a, b);
    case aoFFT:
    case aoFFTComplex:
    case aoInverseFFTComplex:
        return Fourier(a, b, in);
    default:
        Report(kStep, "0");
        // An operation with no two-vector form is reported, and "vector2" passes on unchanged.
        return in.Take2().release();
    }
}

// Bounds are truncated toward zero, and a negative or too large bound becomes the last index.
// Example: 5 elements with bounds {4, 1} gives elements 1 to 4; bounds {3.7, -1} give 3 to 4.
CBasePacket* TArraycalc::CutRange(const SOperand& a, const SOperand& b)
{
    // Cut the first operand's elements lo ... hi, the bounds given by the second operand.
    const std::size_t n1 = a.vector->Values().size(), n2 = b.vector->Values().size();
    if (n2 < 2) {
        Report(kStep, "DV2->Size()==2", TrSarvena("Некорректно задан интервал значений"));
        return nullptr;
    }
    // More than two bounds are reported, but the first two are still used.
    if (n2 > 2) Report(kStep, "DV2->Size()==2", TrSarvena("Некорректно задан интервал значений"));
    // An empty vector is refused here, since the last index n1 - 1 would wrap around.
    if (n1 == 0) {
        Report(kStep, "DV1->Size() > 0", TrSarvena("Операция неприменима"));
        return nullptr;
    }
    const double* v = b.vector->Data();
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) {
        Report(kStep, "isfinite(DV2[0]) && isfinite(DV2[1])", TrSarvena("Некорректно задан интервал значений"));
        return nullptr;
    }
    // A negative bound counts as beyond the end; the range check comes before any conversion.
    auto bound = [n1](double z) {
        const double t = std::trunc(z);
        return t < 0 || t >= static_cast<double>(n1) ? n1 - 1 : static_cast<std::size_t>(t);
    };
    std::size_t lo = bound(v[0]), hi = bound(v[1]);
    if (lo > hi) std::swap(lo, hi);
    CDoubleVector* r = NewVector(hi - lo + 1);
    std::copy(a.vector->Data() + lo, a.vector->Data() + hi + 1, r->Data());
    return r;
}

CBasePacket* TArraycalc::Fourier(const SOperand& a, const SOperand& b, SStepInputs& in)
{
    const std::size_t n1 = a.vector->Values().size(), n2 = b.vector->Values().size();
    if (n1 != n2) {
        Report(kStep, "DV1->Size() == DV2->Size()",
               TrSarvena("Размерности векторов мнимой и действительной части отличаются"));
        return nullptr;
    }
    // Zero also passes this test, so empty vectors reach the transform calls, which are skipped
    // for n1 = 0.
    if ((n1 & (n1 - 1)) != 0) {
        Report(kStep, "IsPowerOf2(DV1->Size())",
               TrSarvena("Размерность вектора для БПФ не является степенью двойки"));
        return nullptr;
    }
    if (!m_pFourier) {
        Report(kStep, "m_pFourier != NULL");
        return nullptr;
    }
    if (m_operation == aoFFT) {
        // The first operand's data and the private copy of the second go into the transform, and
        // the copy holds the output.
        std::unique_ptr<CBasePacket> own = in.Take2();
        auto* h = dynamic_cast<CDoubleVector*>(own.get());
        if (!h || h->Values().size() != n1) return nullptr;
        // An empty vector is an ordinary operand: its transform is the empty vector.
        if (n1 > 0 && !m_pFourier->Transform(n1, a.vector->Data(), h->Data(), h->Data(), false)) return nullptr;
        return own.release();
    }
    const bool inverse = m_operation == aoInverseFFTComplex;
    std::unique_ptr<CDoubleVector> re, im;
    // Whole plain vectors become the result's columns, transformed in place: no new arrays to clear.
    if (!m_parametric && typeid(*a.packet) == typeid(CDoubleVector) && typeid(*b.packet) == typeid(CDoubleVector)) {
        std::unique_ptr<CBasePacket> own1 = in.Take1(), own2 = in.Take2();
        if (auto* v = dynamic_cast<CDoubleVector*>(own1.get()); v && v->Values().size() == n1) {
            own1.release();
            re.reset(v);
        }
        if (auto* v = dynamic_cast<CDoubleVector*>(own2.get()); v && v->Values().size() == n1) {
            own2.release();
            im.reset(v);
        }
        // Either copy missing, or of the wrong size, gives no result.
        if (!re || !im) return nullptr;
        if (n1 > 0 && !m_pFourier->Transform(n1, re->Data(), im->Data(), re->Data(), im->Data(), inverse))
            return nullptr;
    } else {
        re = std::make_unique<CDoubleVector>(static_cast<int>(n1));
        im = std::make_unique<CDoubleVector>(static_cast<int>(n1));
        if (n1 > 0 && !m_pFourier->Transform(n1, a.vector->Data(), b.vector->Data(), re->Data(), im->Data(), inverse))
            return nullptr;
    }
    auto m = std::make_unique<CDoubleMatrix>();
    // InsertColumn returning 0 hands the column to the matrix. Otherwise the column stays owned by
    // its unique_ptr and is freed.
    if (m->InsertColumn(re.get(), -1) == 0) re.release();
    if (m->InsertColumn(im.get(), -1) == 0) im.release();
    return m.release();
}

// The number came on "vector1" and the vector on "vector2"; the result is written into the copy of
// the vector. With the gate, a zero number drops the vector, and any other number passes it
// unchanged.
CBasePacket* TArraycalc::NumberAndVector(double x, std::unique_ptr<CBasePacket>& own2)
{
    auto* v = dynamic_cast<CDoubleVector*>(own2.get());
    if (!v) return nullptr;
    double* e = v->Data();
    const std::size_t n = v->Values().size();
    switch (m_operation) {
    case aoDivide:
        for (std::size_t j = 0; j < n; ++j) e[j] = x / Guard(e[j], 1e-40);
        break;
    case aoFill:
    case aoFirst:
        std::fill(e, e + n, x);
        break;
    case aoGate:
        if (x == 0.0) return nullptr;
        break;
    case aoInterpreter:
        *m_var1 = x;
        if (!EvaluateVector(nullptr, e, n, e)) return nullptr;
        break;
    default:
        // An operation without this form is reported, but the vector still passes on unchanged.
        Report(kStep, "0");
        break;
    }
    return own2.release();
}

CBasePacket* TArraycalc::VectorAndNumber(std::unique_ptr<CBasePacket>& own1, double y)
{
    auto* v = dynamic_cast<CDoubleVector*>(own1.get());
    if (!v) return nullptr;
    double* e = v->Data();
    const std::size_t n = v->Values().size();
    switch (m_operation) {
    case aoDetectMax:
    case aoDetectMin:
    case aoDetectSample: {
        // A count of 1 passes the vector unchanged, before the range and empty checks.
        if (y == 1.0) return own1.release();
        // A count that, after truncation, falls outside 1 to kMaxDetectorSize is refused before
        // anything is allocated.
        const auto count = TruncChecked(y, 1, kMaxDetectorSize);
        if (!count) {
            Report(kStep, "1 <= (int)DP2->Value() && (int)DP2->Value() <= 10000000",
                   TrSarvena("Недопустимое число точек детектора"));
            return nullptr;
        }
        if (n == 0) {
            Report(kStep, "DV1->Size() > 0", TrSarvena("Операция неприменима"));
            return nullptr;
        }
        const int mode = m_operation == aoDetectMax   ? detMaximum
                         : m_operation == aoDetectMin ? detMinimum
                                                      : detSample;
        std::unique_ptr<CDoubleVector> r(NewVector(static_cast<std::size_t>(*count)));
        // A nonzero return from the resampler gives no result.
        if (DetectorResample(e, n, r->Data(), r->Values().size(), mode) != 0) return nullptr;
        return r.release();
    }
    case aoInterpreter:
        *m_var2 = y;
        if (!EvaluateVector(e, nullptr, n, e)) return nullptr;
        return own1.release();
    case aoCycleShift: {
        if (n == 0) return own1.release();  // nothing to shift
        if (!std::isfinite(y)) {
            Report(kStep, "isfinite(DP2->Value())", TrSarvena("Операция неприменима"));
            return nullptr;
        }
        std::unique_ptr<CDoubleVector> r(NewVector(n));
        // The shift y is reduced by ShiftRemainder against the length n before the copy.
        CycleShift(e, r->Data(), n, ShiftRemainder(y, n));
        return r.release();
    }
    case aoDivide: {
        const double d = Guard(y, 1e-40);
        for (std::size_t j = 0; j < n; ++j) e[j] /= d;
        return own1.release();
    }
    // Here the vector passes unchanged; for the two next codes, every element becomes the number.
    case aoFirst:
        return own1.release();
    case aoSecond:
    case aoFill:
        std::fill(e, e + n, y);
        return own1.release();
    case aoCut: {
        if (!std::isfinite(y)) {
            Report(kStep, "isfinite(DP2->Value())", TrSarvena("Операция неприменима"));
            return nullptr;
        }
        // A positive count keeps the first k elements and a negative one keeps the last k.
        // Example: with 5 elements, -2.9 truncates to -2 and keeps elements 3 and 4. A count of 0
        // gives an empty vector, and a count larger than n passes the vector whole after a report.
        const double t = std::trunc(y);
        if (std::fabs(t) > static_cast<double>(n)) {
            Report(kStep, "0", TrSarvena("Операция неприменима"));
            return own1.release();
        }
        const auto k = static_cast<std::size_t>(std::fabs(t));
        if (k == n) return own1.release();
        CDoubleVector* r = NewVector(k);
        std::copy(t >= 0 ? e : e + (n - k), t >= 0 ? e + k : e + n, r->Data());
        return r;
    }
    default:
        Report(kStep, "0", TrSarvena("Для операндов данных типов (вектор и скаляр) операция не определена"));
        return nullptr;
    }
}
