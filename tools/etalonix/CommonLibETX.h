#pragma once
// The editor's in-memory copy of a kit and the helpers every window of the editor shares.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Etalonbank.h"

namespace SVCore {
class CDoubleTable;
}

enum EObjectState : std::uint8_t {
    osUnchanged = 0,
    osNew = 1,       // not in the library yet
    osChanged = 2,
    osDeleted = 3,   // only inside a dialog's working copy until its result is applied
};

// Texts of the records hold at most this many characters (not bytes).
constexpr std::size_t kMaxRecordText = 255;
std::string CutRecordText(const std::string& text);

struct CBase {
    EObjectState state = osNew;
    // The library handle; for a standard not yet written, a negative identity of its own (see KitModel).
    std::int32_t handle = 0;
};

struct CEConnector : CBase {
    ConnectorRecord record{};
    std::string type;
    std::string media;
    std::int32_t usage = 0;  // computed by CountConnectorUsage, never stored
};

struct CEStandard : CBase {
    StandardRecord record{};
    std::string label;
    std::string sn;
    bool hasTable = false;
    std::string tablePath;           // empty: the table is the kit's own
    std::int32_t reflectionChoice = 0;  // table row of the chosen reflection: 1 S11, 7 S22
    std::int32_t points = 0;
    double lastFrequency = 0.0;
    double firstFrequency = 0.0;
};

struct CCalClass : CBase {
    std::string label;
    std::string type;                     // "reflection", "isolation", "transmission"
    std::vector<std::int32_t> standards;  // standard handles (or identities of unsaved ones), class order
};

// A calibration of the model always has six class slots: four reflection, isolation, transmission.
constexpr int kClassSlotCount = 6;
constexpr int kIsolationSlot = 4;
constexpr int kTransmissionSlot = 5;

struct CCalibration : CBase {
    std::string label;
    std::string family;  // "SOLT", "Response", "TRL"
    std::vector<CCalClass> classes;
    // Six empty slots in state 1.
    void ResetSlots();
};

struct SPendingDeletions {
    std::vector<std::int32_t> connectors;
    std::vector<std::int32_t> standards;
    std::vector<std::int32_t> calibrations;
};

class KitModel {
public:
    std::vector<CEStandard> standards;  // the order of the list on screen
    std::vector<CEConnector> connectors;
    std::vector<CCalibration> calibrations;
    SPendingDeletions pending;
    std::vector<std::string> connectorTypeCatalogue;

    // A fresh identity for a standard that has no library handle yet: negative, so it never equals a
    // library handle, and never given twice, so class lists tell unsaved standards apart.
    std::int32_t NewStandardIdentity() { return m_nextIdentity--; }
    // Index of the standard with this handle or identity; -1 when none.
    int FindStandard(std::int32_t handle) const;
    // Every class of every calibration: the handle replaced (write of a new standard) or removed (to 0).
    void ReplaceInClasses(std::int32_t from, std::int32_t to);
    void RemoveFromClasses(std::int32_t handle);
    // Empties the record lists, the pending deletions and the catalogue.
    void Clear();

private:
    std::int32_t m_nextIdentity = -1;
};

// Thrown by CheckKit after the error box: abandons the current command; what was done stays done.
class EKitCommandAbandoned : public std::runtime_error {
public:
    explicit EKitCommandAbandoned(int code) : std::runtime_error("kit library error"), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

// The library's text of a non-zero code in an "Ошибка" box, then EKitCommandAbandoned. Code 0 does nothing.
void CheckKit(int code);
// The library's description of a code.
std::string KitErrorText(int code);

// Named texts of a library object as UTF-8; a text longer than the record takes is cut to 255 characters.
// Results of the library (non-zero: `value` untouched).
int GetParameterA(EbkHandle h, const char* name, std::string& value);
int SetParameterA(EbkHandle h, const char* name, const std::string& value);

// The impedance a kit's standards are modelled against and its tables hold their data at (its "z0"), ohms; 50
// when the kit names none that is an impedance.
double KitImpedance(EbkHandle kit);
// The S-parameters of a Touchstone reader's table (3 or 9 columns) at the impedances `from` (one per port)
// renormalised to `to` on every port: S' = A^-1 (S - G) (I - G S)^-1 A, power waves of real impedances. With
// `reflection` (the column of S11 or S22 of a two-port table) only that reflection, a one-port's, is renormalised.
void RenormaliseTable(SVCore::CDoubleTable& table, const std::vector<double>& from, double to, int reflection = 0);

void CountConnectorUsage(KitModel& model);
// "Нет" for no connector; else the type, a blank and the gender text "(розетка)", "(вилка)", "(универс.)".
std::string ConnectorDisplayName(const KitModel& model, int index);
std::string MediaDisplayName(const std::string& media);
std::string GenderName(int gender);       // "Розетка", "Вилка", "Униполярный"; "" otherwise
std::string GenderShortName(int gender);  // "(розетка)", "(вилка)", "(универс.)"; "" otherwise
std::string StandardTypeName(int type);   // "Отсутствует", "ХХ", ... for 0-5; "" otherwise
std::string DefaultStandardName(int typeItem);  // "ХХ", "КЗ", "Согласованная", "Переход", "Рассогласованная"
std::string Tr(const char* text);         // the user text through the message catalogue

// Asks the desktop to open a web address or a mail link; tests put a fake in its place.
using OpenDocumentHandler = std::function<bool(const std::string& target)>;
void SetOpenDocumentHandler(OpenDocumentHandler handler);
bool OpenDocument(const std::string& target);

// Standard type numbers (EStandardType) and the editor's radio items (type - 1).
inline bool IsThru(const CEStandard& s)
{
    return s.record.type == STANDARD_THRU;
}
