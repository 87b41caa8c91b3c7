#pragma once
// Arithmo: an expression over up to 26 inputs named "a" ... "z", evaluated element by element when inputs
// carry vectors; the result leaves on "result". The letters that stand alone in the expression decide
// which inputs exist. A short table of named operations takes the inputs "a" (and "b") instead.
#include <memory>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <InterpreterBinding.h>

class CBasePacket;

class TArithmo : public CBasePlugin {
public:
    TArithmo() = default;
    ~TArithmo() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    void SetOperation(const std::string& operation);
    void SetExpression(const std::string& expression);

    // The name of input k: "a" ... "z", empty for any other index.
    static std::string InputLetterName(int k);
    // The letters that stand alone as names in the expression (bit k: 'a' + k): not inside a longer name
    // ("exp"), nor the exponent of a number ("1e-3").
    static unsigned ScanLetters(const std::string& expression);

    char OperationCode() const { return m_operation; }
    unsigned LetterMask() const { return m_mask; }
    bool HasInterpreter() const { return m_interpreter.HasObject(); }

private:
    // One step; true when it read or sent something.
    bool Step();
    bool Send();
    void Report(const char* method, const std::string& expression, const std::string& message = {});

    std::vector<CInLinkPoint*> vSources;
    std::vector<int> m_letters;  // the letter index of each used input
    COutLinkPoint* m_output = nullptr;
    char m_operation = 0;
    bool Parametric = false;
    bool m_reportedNoOperation = false;
    unsigned m_mask = 0;
    CBasePacket* Parameter = nullptr;
    CBasePacket* m_pending = nullptr;
    CInterpreterBinding m_interpreter;
    std::vector<double*> m_vars;  // per used input
    double* m_index = nullptr;
};
