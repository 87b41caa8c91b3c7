/*
 * Keeps two copies of the parameter 8 table. m_stored is replaced only by an accepted device
 * answer in Store. m_working is a copy made by BeginEdit; the Set methods change it and MakeApply
 * copies it into an MI_SET packet. Calls go BeginEdit, then Output, the Set methods and MakeApply,
 * then EndEdit. Outside an edit Valid fails, so reads give defaults and writes do nothing. The
 * stride is read from FlagA once per edit. A sent table leaves m_stored as it was until the
 * device's echo comes back through Store.
 */
#include "SyncTable.h"

#include <cmath>

#include <Catalogue.h>
#include <DevCommand.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <SvTexts.h>

namespace trigport {

const char* const kSyncModeTexts[kSyncModes] = {
    "не используется",    "старт развёртки",        "след. точка",        "захват ФАПЧ",
    "транслируется вход", "транс. синхрогенератор", "на частоте маркера",
};

int SyncModeToDeviceCode(int index)
{
    return index == 6 ? 11 : index;
}

int DeviceCodeToSyncMode(double code)
{
    if (code == 11) return 6;
    // A fractional code such as 2.5 fails the floor test, and 6 to 10 or negatives fail the range.
    // NaN fails every comparison, so it also ends as -1.
    if (code >= 0 && code <= 5 && code == std::floor(code)) return static_cast<int>(code);
    return -1;
}

CSyncTable::CSyncTable() = default;
CSyncTable::~CSyncTable() = default;

EAnswer CSyncTable::Store(const CBasePacket* packet, std::string* why)
{
    auto* prm = dynamic_cast<const CDevParameter*>(packet);
    // dynamic_cast of a null pointer gives null, so a null packet is Ignored rather than
    // dereferenced.
    if (!prm || prm->ParameterID() != kSyncTableParameter ||
        (prm->Command() != MI_SET && prm->Command() != MI_GET))
        return EAnswer::Ignored;
    // Any status other than OK or CORRECTED returns before the copy below, so the previous table
    // survives.
    if (prm->Status() != DEV_STATUS_OK && prm->Status() != DEV_STATUS_CORRECTED) {
        if (why) {
            // The code once: a status without words of its own is already named by it.
            const std::string text = GetAnswerErrorString(*prm);
            *why = NamesStatusCode(text, prm->Status())
                       ? text
                       : FormatArgs(TrSarvena("%0; код %1"), text.c_str(), std::to_string(prm->Status()).c_str());
        }
        return EAnswer::Refused;
    }
    // FlagA is taken as the stride. For stride 3 the last field used is 2·3 + 2 = 8, so 9 values
    // are needed; stride 4 needs 2·4 + 3 = 11.
    const int stride = prm->Head()->FlagA;
    // Values k·s + 2 of all three outputs must lie in the table, and the three fields of one output must
    // not overlap the next one's.
    if (stride < 3 || prm->CheckStructure() != DEV_STRUCT_OK || prm->ValuesCount() < 2 * stride + 3) {
        if (why)
            *why = FormatArgs(TrSarvena("шаг %0, значений %1"), std::to_string(stride).c_str(),
                              std::to_string(prm->ValuesCount()).c_str());
        return EAnswer::Malformed;
    }
    // The packet is copied, so the caller keeps its own. An open edit's m_working is not touched:
    // an answer arriving during the dialog only affects the next BeginEdit.
    m_stored.reset(prm->Copy());
    return EAnswer::Stored;
}

void CSyncTable::Clear()
{
    m_stored.reset();
    m_working.reset();
}

bool CSyncTable::BeginEdit()
{
    // Each edit starts from a fresh copy of the latest answer, with Apply disabled.
    m_working.reset();
    m_applyEnabled = false;
    if (!m_stored) return false;
    m_working.reset(m_stored->Copy());
    // All index arithmetic until EndEdit uses this cached stride.
    m_stride = m_working->Head()->FlagA;
    return true;
}

void CSyncTable::EndEdit()
{
    m_working.reset();
    m_applyEnabled = false;
}

bool CSyncTable::Valid(int k) const
{
    return m_working && k >= 0 && k < kOutputs;
}

double CSyncTable::Value(int i) const
{
    // No null check: callers go through Valid first.
    return m_working->Value(i);
}

void CSyncTable::SetValue(int i, double v)
{
    m_working->SetValue(i, v);
}

CSyncTable::SOutput CSyncTable::Output(int k) const
{
    SOutput o;
    if (!Valid(k)) return o;
    const int s = m_stride;
    o.modeIndex = DeviceCodeToSyncMode(Value(k * s));
    // Any nonzero raw value counts as inverted.
    o.inverted = Value(k * s + 1) != 0;
    o.duration = Value(k * s + 2);
    return o;
}

bool CSyncTable::OutputActive(int k) const
{
    // This tests the raw code, so an unknown code such as 7 counts as active even though Output
    // reports modeIndex -1.
    return Valid(k) && Value(k * m_stride) != 0;
}

void CSyncTable::SetMode(int k, int index)
{
    if (!Valid(k) || index < 0 || index >= kSyncModes) return;
    const int code = SyncModeToDeviceCode(index);
    // The comparison is against the device code, so choosing the mode already set leaves Apply as
    // it was.
    if (code != Value(k * m_stride)) m_applyEnabled = true;
    SetValue(k * m_stride, code);
}

void CSyncTable::SetInverted(int k, bool inverted)
{
    if (!Valid(k)) return;
    const int state = inverted ? 1 : 0;
    if (state != Value(k * m_stride + 1)) m_applyEnabled = true;
    SetValue(k * m_stride + 1, state);
}

void CSyncTable::SetDuration(int k, int duration)
{
    // The range check comes before any write, so a stored 300 stays in the table until the user
    // picks a differing value within 1...255.
    if (!Valid(k) || duration < kMinDuration || duration > kMaxDuration) return;
    if (duration != Value(k * m_stride + 2)) m_applyEnabled = true;
    SetValue(k * m_stride + 2, duration);
}

std::unique_ptr<CDevParameter> CSyncTable::MakeApply() const
{
    if (!m_working) return nullptr;
    // The working copy is copied, so it stays available for further edits while m_stored waits for
    // the echo.
    std::unique_ptr<CDevParameter> p(m_working->Copy());
    p->SetParameterID(kSyncTableParameter);
    p->SetStatus(kApplyStatus);
    // A table read with MI_GET would only be read again: the device is told to set it.
    p->SetCommand(MI_SET);
    return p;
}

void CSyncTable::Applied(bool sent)
{
    // A failed send leaves the flag set, so the user can retry.
    if (sent) m_applyEnabled = false;
}

}  // namespace trigport
