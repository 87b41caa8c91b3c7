/*
 * Keeps the dialog's pending edits of network corrections apart from the live list the host owns,
 * and commits them under the host's calibration lock. Refresh copies the live list into m_entries
 * when nothing is pending, and m_rows maps each shown row to an entry that is not marked removed.
 * SelectRow loads an entry into the editor state (m_editor, m_s2pFile, m_circuit, m_line). OnAdd,
 * OnReplace and OnRemove mark entries as added, changed or removed and set m_pending. OnApply
 * builds each network outside the lock, then swaps, deletes or appends corrections inside it,
 * finding each correction by its serial rather than its position.
 */
#include "NetworkCorrectionList.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Assert.h"
#include "Catalogue.h"
#include "CorrectionNetwork.h"
#include "FormatArgs.h"
#include "MessageBox.h"

namespace {

const char* const kOpenError = "Ошибка при открытии файла";

// An error box with only an OK button; callers pass already translated text and caption.
void ErrorBox(const std::string& text, const std::string& caption)
{
    platform::MessageBox(text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

// A value as a person writes it: at most four significant digits, no trailing zeros.
std::string Short(double v)
{
    char text[32];
    // "%.4g" keeps four significant digits and drops trailing zeros, for example 50.0 gives "50",
    // 0.123456 gives "0.1235" and 1e-9 gives "1e-09".
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// Shown whenever a file cannot be read as a data network, both when the editor checks it and when
// OnApply reads it again.
void WrongFormatBox(const std::string& file)
{
    ErrorBox(FormatArgs(TrSarvena("Неверный формат файла \"%0\""), file.c_str()), TrSarvena(kOpenError));
}

// A network of the entry's model with its values; the file of a data network is read here, outside any
// lock. Null after a box (file) or a contract report (model).
std::unique_ptr<CNetwork> MakeNetwork(int model, const std::string& file, const SCircuitParameters& circuit,
                                      const SLineParameters& line, const char* method)
{
    // The casts below assume CreateNetwork returns the network class that matches the model
    // number, so model and class must stay paired.
    std::unique_ptr<CNetwork> network = CreateNetwork(std::uint8_t(model));
    if (!network) {
        PAssertFunction(__DATE__, "NetworkCorrectionList", "NetworkCorrectionList", method, "pNetwork", __LINE__,
                        "");
        return nullptr;
    }
    // Cases 0 and 1 follow ModelDisplayName; any other model value takes the line branch.
    switch (model) {
    case 0:
        // A non-zero result is a failed read: the box is shown, and the half-built network is
        // freed by the unique_ptr on return.
        if (static_cast<CDataNetwork*>(network.get())->LoadFromFile(file) != 0) {
            WrongFormatBox(file);
            return nullptr;
        }
        break;
    case 1:
        static_cast<CParamNetwork*>(network.get())
            ->SetParameters(circuit.model, circuit.c1, circuit.c2, circuit.r1, circuit.r2);
        break;
    default: {
        static_cast<CLineNetwork*>(network.get())->SetParameters(line);
        break;
    }
    }
    return network;
}

// Copies an entry's flags into a correction. Callers hold the lock when the correction is already
// listed; OnApply calls it without the lock for a correction not yet in the list.
void Configure(CNetworkCorrection& c, const SChangedCorrection& e)
{
    c.SetPort(e.port);
    c.SetCorrectionType(e.embedding ? 1 : 0);  // after the port: it renews the texts
    c.SetInversion(e.inversion);
    c.SetEnabled(e.enabled);
}

}  // namespace

// Only a reference is kept, so the host must outlive this object.
NetworkCorrectionList::NetworkCorrectionList(INetworkCorrectionHost& host) : m_host(host) {}

std::vector<std::string> NetworkCorrectionList::ColumnTitles()
{
    // The first column is the "*" mark that GetRowTexts sets for changed and added entries.
    return {"*", TrSarvena("Порт №"), TrSarvena("Действие"), TrSarvena("Модель цепи")};
}

std::string NetworkCorrectionList::ModelDisplayName(int model)
{
    switch (model) {
    case 0: return TrSarvena("S2P");
    case 1: return TrSarvena("Параметрическая цепь");
    case 2: return TrSarvena("Линия");
    default: return {};
    }
}

// ---- list access

CNetworkCorrection* NetworkCorrectionList::GetNetworkCorrection(unsigned index)
{
    // An index past the end gives null rather than failing.
    auto& list = m_host.NetCorrectionList();
    return index < list.size() ? list[index] : nullptr;
}

CNetworkCorrection* NetworkCorrectionList::AddNetworkCorrectionToList(CNetworkCorrection* correction)
{
    // A null correction adds nothing and sends no change notice.
    if (!correction)
        return nullptr;
    // Completed before the push, so the data path never sees the correction in the list before
    // this call.
    correction->CompleteCalibration();
    // Only the append is done under the lock; the notice follows outside it.
    m_host.WithCalibrationLock([&] { m_host.NetCorrectionList().push_back(correction); });
    m_host.NetCorrectionsChanged();
    return correction;
}

void NetworkCorrectionList::RemoveNetworkCorrection(unsigned index)
{
    // Stays null when the index is out of range, so nothing is deleted and no notice is sent.
    CNetworkCorrection* gone = nullptr;
    m_host.WithCalibrationLock([&] {
        auto& list = m_host.NetCorrectionList();
        if (index >= list.size())
            return;
        gone = list[index];
        list.erase(list.begin() + index);
    });
    if (!gone)
        return;
    delete gone;  // out of the list: the data path cannot reach it any more
    m_host.NetCorrectionsChanged();
}

bool NetworkCorrectionList::UpdateNetCorrectionParameters(CNetworkCorrection* correction)
{
    if (!correction)
        return false;
    // A file model with no chosen file is refused before anything is built, and the correction
    // keeps its network.
    if (m_editor.model == 0 && m_s2pFile.empty()) {
        ErrorBox(TrSarvena("Не выбран файл описания исключаемой/встраиваемой цепи"), TrSarvena(kOpenError));
        return false;
    }
    std::unique_ptr<CNetwork> network =
        MakeNetwork(m_editor.model, m_s2pFile, m_circuit, m_line, "UpdateNetCorrectionParameters");
    if (!network)
        return false;
    SChangedCorrection e;
    e.port = m_editor.port;
    e.embedding = m_editor.embedding;
    e.inversion = m_editor.inversion;
    e.enabled = !m_editor.disabled;
    // Settings and network change inside one lock, so the data path sees both or neither.
    // ReplaceNetwork hands back the old network, which takes the new one's place in the local
    // pointer.
    m_host.WithCalibrationLock([&] {
        Configure(*correction, e);
        network = correction->ReplaceNetwork(std::move(network));
    });
    network.reset();  // the old network, freed outside the lock
    m_host.NetCorrectionsChanged();
    return true;
}

// ---- rows and editor

CNetworkCorrection* NetworkCorrectionList::FindCorrection(std::uint64_t serial)
{
    // Serial 0 marks an entry added in the dialog, so it never matches a listed correction.
    if (serial == 0)
        return nullptr;
    for (CNetworkCorrection* c : m_host.NetCorrectionList())
        if (c && c->GetSerial() == serial)
            return c;
    return nullptr;
}

// Takes a snapshot of one correction. A correction with no network keeps model 0 and empty values;
// otherwise the dynamic_cast chain picks the values of whichever network class it holds.
SChangedCorrection NetworkCorrectionList::FromCorrection(const CNetworkCorrection& c) const
{
    SChangedCorrection e;
    e.port = c.GetPort();
    e.embedding = c.GetCorrectionType() == 1;
    e.inversion = c.GetInversion();
    e.enabled = c.IsEnabled();
    e.correction = c.GetSerial();
    e.name = c.GetParameter("name");
    if (const CNetwork* n = c.GetNetwork()) {
        e.model = n->m_nType;
        if (auto* d = dynamic_cast<const CDataNetwork*>(n))
            e.fileName = d->GetFileName();
        else if (auto* p = dynamic_cast<const CParamNetwork*>(n))
            p->GetParameters(e.circuit);
        else if (auto* l = dynamic_cast<const CLineNetwork*>(n))
            e.line = l->GetParameters();
    }
    return e;
}

// SelectRow refuses any row while this flag is set.
void NetworkCorrectionList::Refresh()
{
    m_refreshing = true;
    // While edits are pending, m_entries is kept as it is, and changes to the live list are not
    // pulled in.
    if (!m_pending) {
        // Nothing waits: the entries are an unchanged copy of the list as it is now.
        m_entries.clear();
        for (CNetworkCorrection* c : m_host.NetCorrectionList())
            if (c)
                m_entries.push_back(FromCorrection(*c));
    }
    m_rows.clear();
    // Removed entries stay in m_entries until OnApply but get no row. For example, states
    // [unchanged, removed, added] give m_rows [0, 2], so row 1 shows entry 2.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].state != csRemoved)
            m_rows.push_back(int(i));
    m_refreshing = false;
    // A current row past the new end, for example after the last row was removed, leaves nothing
    // selected.
    if (m_current >= int(m_rows.size()))
        m_current = -1;
    if (m_rows.empty())
        m_canRemove = false;
    Changed();
}

void NetworkCorrectionList::PrepareShow()
{
    Refresh();
    // SelectRow(0) fails when the first correction has gone from the list; the editor is then
    // reset.
    if (!m_rows.empty() && SelectRow(0))
        return;
    ResetEditor();
    Changed();
}

// Sends no notice itself; callers call Changed after it.
void NetworkCorrectionList::ResetEditor()
{
    m_editor = SNetworkEditor();
    m_s2pFile.clear();
    m_current = -1;
    m_canRemove = false;
    m_paneCleared = false;
}

std::vector<std::string> NetworkCorrectionList::GetRowTexts(unsigned row) const
{
    // The row after the last, which the grid shows empty, has no entry and gets four empty cells.
    const int i = EntryOfRow(int(row));
    if (i < 0)
        return {"", "", "", ""};
    const SChangedCorrection& e = m_entries[size_t(i)];
    std::string action = e.name;
    // The correction's own name is shown only while the entry is unchanged; edited and added
    // entries show the generic action text.
    if (e.state != csUnchanged || action.empty())
        action = TrSarvena(e.embedding ? "Встраивание" : "Исключение");
    // A network switched off stays listed: the row says so (in the wide column).
    std::string model = ModelDisplayName(e.model);
    if (!e.enabled)
        model += TrSarvena(" (отключена)");
    // Ports are shown from 1: port 0 shows "1".
    return {e.state == csChanged || e.state == csAdded ? "*" : "", std::to_string(e.port + 1), action, model};
}

int NetworkCorrectionList::EntryOfRow(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : -1;
}

bool NetworkCorrectionList::SelectRow(int row)
{
    // While Refresh rebuilds the rows, every row is refused.
    const int i = m_refreshing ? -1 : EntryOfRow(row);
    if (i < 0) {
        // A refusal blanks the pane's caption and value through m_paneCleared, and the view
        // refills.
        m_paneCleared = true;
        Changed();
        return false;
    }
    SChangedCorrection& e = m_entries[size_t(i)];
    // With edits pending, the entry itself is loaded, because it may hold values not yet applied.
    if (!m_pending) {
        // The copy may be older than the list (automation changes it meanwhile): load the correction
        // itself, and stop when it is gone.
        CNetworkCorrection* c = FindCorrection(e.correction);
        if (!c) {
            PAssertFunction(__DATE__, "NetworkCorrectionList", "NetworkCorrectionList", "SelectRow", "pCorrection",
                            __LINE__, "");
            // Nothing is pending here, so Refresh rebuilds from the live list and the vanished
            // correction's row goes.
            Refresh();
            return false;
        }
        e = FromCorrection(*c);
    }
    LoadEditor(e);
    // m_current is a row index, not an entry index; EntryOfRow maps it.
    m_current = row;
    m_canRemove = true;
    Changed();
    return true;
}

void NetworkCorrectionList::LoadEditor(const SChangedCorrection& e)
{
    m_editor.port = e.port;
    m_editor.embedding = e.embedding;
    m_editor.inversion = e.inversion;
    m_editor.disabled = !e.enabled;
    m_editor.model = e.model;
    // The S2P name belongs to the row: a row that never had a file has none, so switching it to a file asks
    // for one instead of taking another row's; a file row switched to a circuit or a line keeps its own, so
    // that switching it back to "Файл S2P" gives the file back.
    m_s2pFile = e.fileName;
    // Only the entry's own model fills m_circuit or m_line; the other keeps the editor's last
    // values, so switching models starts from them.
    if (e.model == 1)
        m_circuit = e.circuit;
    else if (e.model == 2)
        m_line = e.line;
    m_paneCleared = false;
}

SModelPane NetworkCorrectionList::ModelPane() const
{
    SModelPane pane;
    switch (m_editor.model) {
    case 0:
        pane.button = TrSarvena("Загрузить файл...");
        pane.caption = TrSarvena("Имя файла:");
        // Only the file name is shown, not its folder.
        pane.value = m_s2pFile.empty() ? std::string() : std::filesystem::path(m_s2pFile).filename().string();
        break;
    case 1:
        pane.button = TrSarvena("Настроить...");
        pane.caption = TrSarvena("Тип цепи:");
        pane.value = TrSarvena(CParamNetwork::ModelName(m_circuit.model));
        break;
    default:
        // The line's values at a glance, as the circuit shows its type.
        pane.button = TrSarvena("Настроить...");
        pane.caption = TrSarvena("Линия:");
        // For dt 1 and ZL 50 the two values are formatted as "1" and "50".
        pane.value = FormatArgs(TrSarvena("%0 нс, %1 Ом"), Short(m_line.dt).c_str(), Short(m_line.ZL).c_str());
        break;
    }
    // After a refused SelectRow only the button text is left.
    if (m_paneCleared)
        pane.caption.clear(), pane.value.clear();
    return pane;
}

void NetworkCorrectionList::Changed()
{
    if (OnChanged)
        OnChanged();
}

// ---- commands

bool NetworkCorrectionList::UpdateChangedNetCorrection(SChangedCorrection& entry)
{
    // Any non-zero editor port becomes port 2 (1).
    entry.port = m_editor.port == 0 ? 0 : 1;
    entry.embedding = m_editor.embedding;
    entry.inversion = m_editor.inversion;
    entry.enabled = !m_editor.disabled;
    // Out-of-range models are clamped, for example 5 becomes 2 (line) and -1 becomes 0.
    entry.model = std::uint8_t(std::clamp(m_editor.model, 0, 2));
    if (entry.model == 1) {
        entry.circuit = m_circuit;
        return true;
    }
    if (entry.model == 2) {
        entry.line = m_line;
        return true;
    }
    // Only the file model reaches this point.
    if (m_s2pFile.empty()) {
        ErrorBox(TrSarvena("Не выбран файл описания S2P"), TrSarvena(kOpenError));
        return false;
    }
    // The file is read only to check its format. The probe's data is discarded, and OnApply reads
    // the file again when it commits.
    CDataNetwork probe;
    if (probe.LoadFromFile(m_s2pFile) != 0) {
        WrongFormatBox(m_s2pFile);
        return false;
    }
    entry.fileName = m_s2pFile;
    return true;
}

void NetworkCorrectionList::OnAdd()
{
    SChangedCorrection e;
    if (!UpdateChangedNetCorrection(e))
        return;
    // Set before Refresh, so that Refresh keeps m_entries with the new entry instead of rebuilding
    // from the list.
    m_pending = true;
    e.state = csAdded;
    e.correction = 0;
    m_entries.push_back(std::move(e));
    Refresh();
    // Added entries are appended and removed ones are hidden, so the last row is the new entry.
    SelectRow(int(m_rows.size()) - 1);
}

void NetworkCorrectionList::OnReplace()
{
    const int i = EntryOfRow(m_current);
    if (m_entries.empty() || i < 0)
        return;
    m_pending = true;
    SChangedCorrection copy = m_entries[size_t(i)];
    if (!UpdateChangedNetCorrection(copy)) {
        Changed();
        return;
    }
    // An added entry stays added, so OnApply still creates it; only an unchanged entry becomes
    // changed.
    if (copy.state == csUnchanged)
        copy.state = csChanged;
    m_entries[size_t(i)] = std::move(copy);
    // Saved before Refresh, which may reset m_current.
    const int row = m_current;
    Refresh();
    SelectRow(row);
}

void NetworkCorrectionList::OnRemove()
{
    const int i = EntryOfRow(m_current);
    if (m_entries.empty() || i < 0)
        return;
    m_pending = true;
    m_entries[size_t(i)].state = csRemoved;
    // Selects the row above the removed one, or row 0: a current row of 3 selects 2, while 0
    // selects the entry that moved up into row 0.
    const int row = std::max(m_current - 1, 0);
    Refresh();
    // No row is left to select, so the selection and Remove are cleared.
    if (!SelectRow(row)) {
        m_current = -1;
        m_canRemove = false;
        Changed();
    }
}

bool NetworkCorrectionList::OnApply()
{
    // With nothing pending there is nothing to write, and the dialog may close.
    if (!m_pending)
        return true;
    bool ok = true;
    // i advances only past entries that are kept; erasing a removed entry leaves i on the next
    // one.
    for (size_t i = 0; i < m_entries.size();) {
        SChangedCorrection& e = m_entries[i];
        if (e.state == csRemoved) {
            CNetworkCorrection* gone = nullptr;
            m_host.WithCalibrationLock([&] {
                auto& list = m_host.NetCorrectionList();
                auto it = std::find_if(list.begin(), list.end(),
                                       [&](CNetworkCorrection* c) { return c && c->GetSerial() == e.correction; });
                // A dialog-added entry that was then removed has serial 0, so it only leaves
                // m_entries.
                if (e.correction != 0 && it != list.end()) {
                    gone = *it;
                    list.erase(it);
                }
            });
            // Freed outside the lock; when nothing was found, gone is null and the delete does
            // nothing.
            delete gone;
            m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (e.state == csUnchanged) {
            ++i;
            continue;
        }
        // The new network is complete before the lock is taken; a file that cannot be read now stops here
        // with the correction untouched and this entry (and the ones after it) still pending.
        std::unique_ptr<CNetwork> network = MakeNetwork(e.model, e.fileName, e.circuit, e.line, "OnApply");
        if (!network) {
            ok = false;
            break;
        }
        // A changed entry's correction is looked up by serial inside the lock, since automation
        // may have removed it.
        if (e.state == csChanged) {
            bool found = false;
            m_host.WithCalibrationLock([&] {
                CNetworkCorrection* c = FindCorrection(e.correction);
                if (!c)
                    return;
                found = true;
                Configure(*c, e);
                network = c->ReplaceNetwork(std::move(network));
            });
            // Frees the old network outside the lock, or the unused new one when the correction
            // was not found.
            network.reset();
            // The correction has vanished: this entry and the ones after it stay pending, and
            // earlier entries stay applied.
            if (!found) {
                ErrorBox(FormatArgs(TrSarvena("Цепь порта %0 уже удалена из списка: её изменения не применены"),
                                    std::to_string(e.port + 1).c_str()),
                         TrSarvena("Ошибка"));
                ok = false;
                break;
            }
        } else {
            // The new correction is configured and completed while no other code can see it; only
            // the append needs the lock.
            auto c = std::make_unique<CNetworkCorrection>();
            Configure(*c, e);
            c->ReplaceNetwork(std::move(network));
            c->CompleteCalibration();
            // The serial is recorded so that, if a later entry fails, this entry (now unchanged)
            // names a listed correction.
            e.correction = c->GetSerial();
            CNetworkCorrection* raw = c.release();
            m_host.WithCalibrationLock([&] { m_host.NetCorrectionList().push_back(raw); });
        }
        e.state = csUnchanged;
        // Cleared so that an entry left in m_entries after a failure shows the generic action
        // text.
        e.name.clear();
        ++i;
    }
    // Sent even after a failure, since earlier entries may already have changed the list.
    m_host.NetCorrectionsChanged();
    // Only full success ends the pending state; Refresh then rebuilds the entries from the live
    // list.
    if (ok) {
        m_pending = false;
        m_entries.clear();
    }
    const int row = m_current;
    Refresh();
    // Tries the same row, then row 0, and resets the editor when neither can be loaded.
    if (!SelectRow(row) && !SelectRow(0))
        ResetEditor(), Changed();
    return ok;
}

void NetworkCorrectionList::OnCancel()
{
    // Drops every pending edit; Refresh rebuilds the entries from the live list.
    m_pending = false;
    m_entries.clear();
    Refresh();
}

void NetworkCorrectionList::OnModelChange(bool byUser)
{
    m_paneCleared = false;
    // Switching to the file model with no file asks for one at once; a change from the form's fill
    // (byUser false) never asks.
    if (m_editor.model == 0 && byUser && m_s2pFile.empty()) {
        const std::string name = ChooseS2PFile ? ChooseS2PFile() : std::string();
        if (name.empty()) {
            // Cancelled: the editor goes back to the row's entry, nothing changes.
            m_s2pFile.clear();
            // Loads the current row's entry back into the editor; with no current row the view
            // just refills.
            if (!SelectRow(m_current)) {
                m_editor.model = 0;
                Changed();
            }
            return;
        }
        m_s2pFile = name;
    }
    Changed();
    // A user change is written into the current row's entry; OnReplace does nothing when no row is
    // current.
    if (byUser)
        OnReplace();
}

void NetworkCorrectionList::OnModelButton()
{
    switch (m_editor.model) {
    case 0: {
        // A cancelled file dialog keeps the previous file, but the entry is still rewritten from
        // the editor below.
        const std::string name = ChooseS2PFile ? ChooseS2PFile() : std::string();
        if (!name.empty())
            m_s2pFile = name;
        break;
    }
    case 1: {
        SCircuitParameters p = m_circuit;
        // A cancelled or missing dialog reloads the row into the editor and changes nothing.
        if (!EditCircuit || !EditCircuit(p)) {
            SelectRow(m_current);
            return;
        }
        m_circuit = p;
        break;
    }
    default: {
        SLineParameters l = m_line;
        if (!EditLine || !EditLine(l)) {
            SelectRow(m_current);
            return;
        }
        m_line = l;
        break;
    }
    }
    m_paneCleared = false;
    Changed();
    // With no current row, OnReplace returns at once, so the new values stay only in the editor
    // for the next Add.
    OnReplace();
}
