#pragma once
// Arraycalc: one operation on the operands of "vector1" and "vector2" (numbers, vectors or parts of
// vectors), by name from a fixed table or as a free expression of "vector1", "vector2" and "i"; the result
// leaves on "vector". "cFFT" at start-up runs the steps in a worker thread of the module.
#include <atomic>
#include <memory>
#include <string>

#include <BasePlugin.h>
#include <Event.h>
#include <FourierTransform.h>
#include <InterpreterBinding.h>

class CBasePacket;
class CDoublePacket;
class CDoubleVector;
class CDoubleVectorPart;

// The operations, each by the character that stands for it in the operation table.
enum EArrayOperation : char {
    aoNone = 0,
    aoFirst = '1',              // "vector1": the first operand (a vector filled with a number)
    aoSecond = '2',             // "vector2": the second operand (likewise)
    aoDivide = '/',             // "/": first by second, the divisor kept off zero
    aoFill = 'F',               // "F": a vector filled with the number
    aoEqual = '=',              // "=": 1 when the operands are equal, else 0
    aoCopyIfEqual = 'c',        // "c": the first operand when they are equal, else an empty vector
    aoGate = 'h',               // "h": the vector passes unless the number is 0
    aoInterpreter = 'i',        // "interpreter": the expression, element by element
    aoDetectMax = 'M',          // "det_max": resampled to the number's points, the maximum of each
    aoDetectMin = 'm',          // "det_min": likewise, the minimum
    aoDetectSample = 's',       // "det_sample": likewise, a sample
    aoFFT = '3',                // "cFFT": the transform's real output
    aoFFTComplex = '5',         // "cFFTc": real and imaginary output
    aoInverseFFTComplex = '6',  // "icFFTc": the inverse, real and imaginary output
    aoCut = '4',                // "cut": a run of elements
    aoAverage = 'v',            // "(vector1+vector2)/2"
    aoCycleShift = 'r',         // "cycle_shift": the elements rotated
};

class TArraycalc : public CBasePlugin {
public:
    TArraycalc();
    ~TArraycalc() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;
    void ThreadCycle() override;

    void SetOperation(const std::string& operation);
    void SetExpression(const std::string& expression);
    // One step: reads what the operation needs, computes, offers the result. True when it read or sent
    // something (another step may then have work).
    bool InternalProcess();

    EArrayOperation OperationCode() const { return m_operation; }
    const std::string& Expression() const { return m_interpreter.Expression(); }
    bool WorkerMode() const { return m_workerMode.load(); }
    bool HasFourier() const { return m_pFourier != nullptr; }
    bool HasInterpreter() const { return m_interpreter.HasObject(); }

    // An operand as the step sees it.
    struct SOperand {
        CBasePacket* packet = nullptr;
        CDoublePacket* number = nullptr;
        CDoubleVector* vector = nullptr;   // parts included
        CDoubleVectorPart* part = nullptr;  // only a part shorter than its full vector
        bool damaged = false;               // a part whose range lies outside its full vector
    };
    static SOperand Type(CBasePacket* packet);

private:
    bool NormalStep();
    bool ParametricStep();
    bool Send();
    // The result of each operand kind; null: no result.
    CBasePacket* NumberAndVector(double x, std::unique_ptr<CBasePacket>& own2);
    CBasePacket* VectorAndNumber(std::unique_ptr<CBasePacket>& own1, double y);
    // The two operand inputs of a normal step: a packet is looked at in place, or taken as the step's
    // private copy (latched: the parametric first operand, copied instead of taken); the inputs still
    // holding their packet are released when the step ends.
    struct SStepInputs {
        CInLinkPoint* src1 = nullptr;
        CInLinkPoint* src2 = nullptr;
        CBasePacket* latched = nullptr;
        bool release1 = latched == nullptr;
        bool release2 = true;
        std::unique_ptr<CBasePacket> Take1();
        std::unique_ptr<CBasePacket> Take2();
    };
    // Where two vectors meet when one is a part of the other: element j of the result comes from first[j +
    // off1] and second[j + off2]; holder is the operand (1, 2) whose private copy receives the result.
    struct SAlignment {
        std::size_t n = 0, off1 = 0, off2 = 0;
        int holder = 2;
    };
    // The result of the operands ready on the inputs; null: no result (reported).
    CBasePacket* StepResult(SStepInputs& in);
    CBasePacket* TwoVectors(const SOperand& a, const SOperand& b, SStepInputs& in);
    // False (reported) when the sizes and parts do not fit together.
    bool Align(const SOperand& a, const SOperand& b, SAlignment& al);
    CBasePacket* CutRange(const SOperand& a, const SOperand& b);
    CBasePacket* Fourier(const SOperand& a, const SOperand& b, SStepInputs& in);
    CBasePacket* ParametricResult(const SOperand& p1, const SOperand& p2);
    // False, with one report while it lasts, when the operation needs an expression that is not compiled.
    bool ExpressionReady();
    // Evaluates the expression at n points in one call, "vector1" and "vector2" from v1 and v2 (a null one
    // keeps its value), "i" the point; out may be v1 or v2. False after reporting a failure.
    bool EvaluateVector(const double* v1, const double* v2, std::size_t n, double* out);
    void Report(const char* method, const std::string& expression, const std::string& message = {});
    void StopWorker();
    void DeleteOwned();

    std::atomic<bool> m_workerMode{false};
    platform::CEvent m_wake;
    unsigned m_i = 0;
    EArrayOperation m_operation = aoNone;
    bool m_parametric = false;
    bool m_parametric2 = false;
    bool m_reportedNoExpression = false;
    std::unique_ptr<Fourier::CFourierTransform> m_pFourier;
    CInterpreterBinding m_interpreter{{"vector1", "vector2", "i"}};
    double* m_var1 = nullptr;
    double* m_var2 = nullptr;
    double* m_varI = nullptr;
    CBasePacket* Parameter1 = nullptr;
    CBasePacket* Parameter2 = nullptr;
    CBasePacket* m_pending = nullptr;
    CInLinkPoint* srco = nullptr;
    COutLinkPoint* dst = nullptr;
};
