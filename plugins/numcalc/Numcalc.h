#pragma once
// Numcalc: combines the single values of "value1" and "value2" (numbers or texts) into one value on
// "value": comparisons, extremes, bit and logic operations, logarithms, rounding, text tests, trimming,
// numbers with units, or a free expression of "value1" and "value2". Each packet on "value2" triggers one
// computation; "value1" may be latched.
#include <string>

#include <BasePlugin.h>
#include <InterpreterBinding.h>

class CBasePacket;

class TNumcalc : public CBasePlugin {
public:
    TNumcalc() = default;
    ~TNumcalc() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    void SetOperation(const std::string& operation);
    void SetExpression(const std::string& expression);

    char OperationCode() const { return m_operation; }
    bool HasInterpreter() const { return m_interpreter.HasObject(); }

private:
    bool Step();
    bool Send();
    // The result of the operation on the two operands; null: no result (reported where it is a fault).
    CBasePacket* Compute(CBasePacket* first, CBasePacket* second);
    void Report(const char* method, const std::string& expression, const std::string& message = {});

    CInLinkPoint* src1 = nullptr;
    CInLinkPoint* src2 = nullptr;
    COutLinkPoint* m_output = nullptr;
    char m_operation = 0;
    bool Parametric = false;
    bool m_reportedNoOperation = false;
    CBasePacket* Parameter = nullptr;
    CBasePacket* m_pending = nullptr;
    CInterpreterBinding m_interpreter{{"value1", "value2"}};
};
