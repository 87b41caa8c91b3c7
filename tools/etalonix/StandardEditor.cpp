/*
 * Runs the dialog that edits one standard of a kit: Begin copies a CEStandard into the editable
 * fields and keeps a snapshot of them, and the type, table-check and name-focus handlers recompute
 * which controls are enabled and whether the name still follows the type. LoadTable and SaveTable
 * read and write Touchstone tables through the host's file prompts. Accept validates the fields,
 * and only after it succeeds should Apply write them back. Apply compares each field with the
 * snapshot, so that a field the user never touched keeps the standard's exact stored value.
 */
#include "StandardEditor.h"

#include <cmath>
#include <cstring>

#include "FormatArgs.h"
#include "MessageBox.h"
#include "NumberFormat.h"
#include "TextHelpers.h"
#include "Touchstone.h"

using platform::MessageBox;

namespace {

// Positions of the type list; Begin maps record type 1..5 to items 0..4, so record type = item +
// 1.
constexpr int kItemOpen = 0, kItemShort = 1, kItemLoad = 2, kItemThru = 3, kItemArbitrary = 4;

// Error box with the given untranslated text passed through Tr, for the failures of the table
// commands and Accept.
void ErrorBox(const char* text)
{
    MessageBox(Tr(text), Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
}

// Only '/' is treated as a separator; a path without one is returned whole.
std::string FilePart(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Resets every per-dialog member first, because one editor object serves successive dialogs.
void CStandardEditor::Begin(const KitModel& model, const CEStandard& standard, bool ecalMode, EbkHandle kit)
{
    m_model = &model;
    m_kit = kit;
    m_fileParams.clear();
    m_fileName.clear();
    m_ecalMode = ecalMode;
    // The name follows the type only while the label is still the default Tr("Новая мера");
    // NameFocusOut turns this off once the user types a name.
    m_autoName = standard.label == Tr("Новая мера");
    m_work = standard;
    m_originalLabel = standard.label;
    m_focusName = false;
    m_focusText.clear();

    const StandardRecord& r = standard.record;
    fields = SStandardFields{};
    fields.label = standard.label;
    fields.sn = standard.sn;
    // Any type outside 1..5, such as 0, is shown as the arbitrary item; Apply restores the
    // original value if the item is left alone.
    fields.typeItem = (r.type >= 1 && r.type <= 5) ? r.type - 1 : kItemArbitrary;
    fields.connector1 = r.connector1;
    fields.connector2 = r.connector2;
    fields.fmin = r.fmin;
    fields.fmax = r.fmax;
    fields.delay = r.delay * 1e-12;
    fields.loss = r.loss * 1e9;
    fields.z0 = r.Z0;
    fields.reflection = r.reflection;
    fields.ecalCode = (!ecalMode || r.ecalCode == -1) ? 0.0 : r.ecalCode;
    // ECal ports are shown 1-based: stored port 0 shows as 1, and -1 (none) also shows as 1.
    fields.port = (!ecalMode || r.ecalPort == -1) ? 1.0 : r.ecalPort + 1.0;
    fields.switchTime = r.switchTime;
    fields.coef[0] = r.C0;
    fields.coef[1] = r.C1;
    fields.coef[2] = r.C2;
    fields.coef[3] = r.C3;
    fields.fromFile = standard.hasTable;

    if (standard.points > 0) {
        m_fileParams = FormatTableInfo(standard.firstFrequency, standard.lastFrequency, standard.points);
        m_fileName = FilePart(standard.tablePath);
        // reflectionChoice 7 is what LoadTable stores for reflection index 1 (6*1+1), so it shows
        // S22; anything else shows S11.
        if (!IsThru(standard) && !standard.tablePath.empty())
            m_fileName += standard.reflectionChoice == 7 ? ", S22" : ", S11";
    }
    // TypeChanged runs before the snapshot so that m_begin already holds the automatic name and
    // the enables; Apply treats fields equal to m_begin as untouched.
    TypeChanged(fields.typeItem);
    m_begin = fields;
}

void CStandardEditor::TypeChanged(int item)
{
    fields.typeItem = item;
    if (m_autoName)
        fields.label = DefaultStandardName(item);
    UpdateEnables();
}

// Rebuilds every enable flag from scratch out of the type item and the from-file box;
// m_tableAllowed is also read by CheckTableFitsType and Apply.
void CStandardEditor::UpdateEnables()
{
    const int item = fields.typeItem;
    const bool file = fields.fromFile;
    SStandardEnables& e = m_enables;
    e = SStandardEnables{};
    e.ecal = m_ecalMode;
    bool portOn = true;
    switch (item) {
    case kItemOpen:
    case kItemShort:
    case kItemThru:
        m_tableAllowed = true;
        // The polynomial coefficients apply only to an open or short modelled without a table; the
        // coefficient labels read as capacitance for open and thru, inductance for short.
        e.polynomial = item != kItemThru && !file;
        portOn = item != kItemThru;
        e.tableLabels = file;
        e.reflection = false;
        e.parameters = !file;
        e.connector2 = item == kItemThru;
        e.capacitance = item != kItemShort;
        break;
    // A load never takes a table, so the table check, load and save all stay disabled for it.
    case kItemLoad:
        m_tableAllowed = false;
        e.parameters = true;
        break;
    default:
        m_tableAllowed = true;
        e.reflection = !file;
        e.tableLabels = file;
        e.parameters = !file;
        break;
    }
    e.port = m_ecalMode && portOn;
    e.tableCheck = m_tableAllowed;
    e.load = m_tableAllowed;
    // Saving needs table data actually present, not just the box ticked.
    e.save = m_tableAllowed && m_work.hasTable && m_work.points > 0;
}

void CStandardEditor::TableCheckClicked(bool checked)
{
    fields.fromFile = checked;
    UpdateEnables();
    // Ticking the box with no table and no file behind it prompts for a file at once; if that is
    // cancelled or fails, the box is cleared again so the flag never claims a missing table.
    if (checked && !m_work.hasTable && m_work.tablePath.empty() && !LoadTable()) {
        fields.fromFile = false;
        UpdateEnables();
    }
}

void CStandardEditor::ShowFileName(int reflectionIndex)
{
    m_fileParams = FormatTableInfo(m_work.firstFrequency, m_work.lastFrequency, m_work.points);
    m_fileName = FilePart(m_work.tablePath);
    if (fields.typeItem != kItemThru)
        m_fileName += ", S" + std::to_string(reflectionIndex + 1) + std::to_string(reflectionIndex + 1);
}

bool CStandardEditor::LoadTable()
{
    const bool thru = fields.typeItem == kItemThru;
    const std::string path = m_host.AskTableFile(thru);
    if (path.empty())
        return false;
    SVCore::CDoubleTable table;
    // An empty table is refused along with a read error, since the first and last frequencies are
    // taken from rows 0 and points-1 below.
    if (SVCore::LoadTouchstone(path, table) != SVCore::TS_OK || table.Empty()) {
        ErrorBox("Ошибка при открытии файла TouchStone.");
        return false;
    }
    const int rows = static_cast<int>(table.Cols());
    const size_t points = table.Rows();
    // The table's columns are the frequency followed by the parameter columns; a thru is refused
    // with fewer than 9, which is taken as not two-port.
    if (thru && rows < 9) {
        ErrorBox("Для перехода нужен двухпортовый файл TouchStone.");
        return false;
    }
    // A thru stores all its columns; a one-port stores 3 (frequency plus one reflection). With a
    // cell limit of 3000 a one-port file may hold 1000 points at most.
    if (!TableFitsLibrary(thru ? rows : 3, points)) {
        MessageBox(FormatArgs(Tr("Таблица файла слишком велика: %0 точек, набор вмещает не более %1."),
                              std::to_string(points).c_str(),
                              std::to_string(EBK_MAX_TABLE_CELLS / (thru ? rows : 3)).c_str()),
                   Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    int index;
    // A one-port file with exactly 3 columns needs no question (index 0); a thru uses index -1,
    // for which ShowFileName adds no S suffix. With 4 or more columns the user picks the
    // reflection, and cancelling leaves the standard unchanged.
    if (rows < 4 || thru) {
        index = (rows == 3 && !thru) ? 0 : -1;
    } else {
        index = m_host.SelectReflection();
        if (index < 0)
            return false;
    }
    m_work.hasTable = true;
    m_work.tablePath = path;
    // Index 0 is stored as 1 and index 1 as 7, the two values Begin and CheckTableFitsType
    // recognise.
    m_work.reflectionChoice = 6 * index + 1;
    m_work.points = static_cast<int>(points);
    m_work.firstFrequency = table(0, 0);
    m_work.lastFrequency = table(points - 1, 0);
    fields.fmin = m_work.firstFrequency;
    fields.fmax = m_work.lastFrequency;
    fields.fromFile = true;
    ShowFileName(index);
    UpdateEnables();
    return true;
}

bool CStandardEditor::SaveTable()
{
    // The file written says R 50: the data, at the chosen file's R or at the kit's impedance (the kit's own
    // table), are renormalised to 50 ohms.
    SVCore::CDoubleTable table;
    // A standard loaded from a file is re-read from that file, so it is exported with the file's
    // own port references.
    if (!m_work.tablePath.empty()) {
        SVCore::STouchstoneInfo info;
        if (SVCore::LoadTouchstone(m_work.tablePath, table, &info) != SVCore::TS_OK) {
            ErrorBox("Ошибка при открытии файла TouchStone.");
            return false;
        }
        RenormaliseTable(table, info.portReferences, 50);
    } else {
        // Otherwise the kit library's table is copied; its rows are parameters and its columns are
        // points, so it is transposed into table(point, parameter). An abandoned library command
        // ends the export quietly.
        try {
            int rows = 0, columns = 0;
            CheckKit(EbkGetDataSize(m_work.handle, &rows, &columns));
            table.Resize(static_cast<size_t>(columns), static_cast<size_t>(rows));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    CheckKit(EbkGetDataValue(m_work.handle, r, c, &table(c, r)));
        } catch (const EKitCommandAbandoned&) {
            return false;
        }
        const double z0 = KitImpedance(m_kit);
        RenormaliseTable(table, {z0, z0}, 50);
    }
    // More than 3 columns means two-port data, so the proposed extension is s2p.
    const bool twoPort = table.Cols() > 3;
    const std::string path = m_host.AskExportFile(twoPort ? "s2p" : "s1p");
    if (path.empty())
        return false;
    if (SVCore::SaveTouchstone(path.c_str(), table, m_work.label.c_str()) != SVCore::TS_OK) {
        ErrorBox("Ошибка при сохранении файла Touchstone.");
        return false;
    }
    return true;
}

void CStandardEditor::NameFocusIn()
{
    m_focusText = fields.label;
}

// Any change made while the name had focus stops the automatic naming for the rest of the dialog.
void CStandardEditor::NameFocusOut()
{
    if (fields.label != m_focusText)
        m_autoName = false;
    m_focusText.clear();
}

bool CStandardEditor::CheckTableFitsType()
{
    // A table from a file must suit the type chosen last: a two-port file kept when the type became a
    // one-port needs its reflection parameter, and a thru needs a two-port file.
    if (!fields.fromFile || !m_tableAllowed)
        return true;
    const bool thru = fields.typeItem == kItemThru;
    if (m_work.tablePath.empty()) {
        // The kit's own table, kept when the type became a thru, must be a two-port one too: a one-port
        // table gives the thru no transmission, and the calibration with it fails.
        int rows = 0, columns = 0;
        if (thru && m_work.hasTable && EbkGetDataSize(m_work.handle, &rows, &columns) == 0 && columns > 0 &&
            rows < 9) {
            ErrorBox("Для перехода нужен двухпортовый файл TouchStone.");
            return false;
        }
        return true;
    }
    // A one-port whose reflection was already chosen (1 or 7) fits; a value left over from a thru
    // (index -1) falls through to re-read the file.
    if (!thru && (m_work.reflectionChoice == 1 || m_work.reflectionChoice == 7))
        return true;
    SVCore::CDoubleTable table;
    if (SVCore::LoadTouchstone(m_work.tablePath, table) != SVCore::TS_OK || table.Empty()) {
        ErrorBox("Ошибка при открытии файла TouchStone.");
        return false;
    }
    const int rows = static_cast<int>(table.Cols());
    if (thru) {
        if (rows >= 9)
            return true;
        ErrorBox("Для перехода нужен двухпортовый файл TouchStone.");
        return false;
    }
    // A 3-column file gets index 0 without asking; with 4 or more columns the user chooses, and
    // cancelling makes Accept fail.
    int index = 0;
    if (rows >= 4) {
        index = m_host.SelectReflection();
        if (index < 0)
            return false;
    }
    m_work.reflectionChoice = 6 * index + 1;
    ShowFileName(index);
    return true;
}

// The checks run in order and stop at the first failure; m_focusName tells the view to put focus
// back on the name after an empty-name refusal.
bool CStandardEditor::Accept()
{
    m_focusName = false;
    if (Trim(fields.label).empty()) {
        MessageBox(Tr("Необходимо ввести название меры."), Tr("Внимание"),
                   platform::MB_OK | platform::MB_ICONWARNING);
        m_focusName = true;
        return false;
    }
    // Keeping the standard's own name, or the default name, skips the duplicate search, so an
    // unchanged standard is never compared against itself.
    if (m_model && fields.label != m_originalLabel && fields.label != Tr("Новая мера")) {
        for (const CEStandard& s : m_model->standards) {
            if (s.label == fields.label) {
                ErrorBox("Название меры совпадает с одним из уже существующих. Необходимо изменить название меры.");
                return false;
            }
        }
    }
    if (m_ecalMode && (std::isnan(fields.ecalCode) || std::isnan(fields.port))) {
        ErrorBox("Необходимо задать значение для управляющего кода ECal или номер порта.");
        return false;
    }
    return CheckTableFitsType();
}

void CStandardEditor::Apply(CEStandard& s) const
{
    // A field the user left as the dialog showed it keeps the standard's own value: the shown one may be a
    // stand-in (type 0 shows as an arbitrary one-port, ECal port -1 as 1) or a conversion that does not come
    // back bit for bit (delay in ps shown in s, loss in GΩ/s shown in Ω/s).
    const StandardRecord& was = m_work.record;
    // memcmp compares bit patterns, so an untouched NaN or -0 still counts as unchanged, where ==
    // would not.
    const auto kept = [](double now, double shown, double own, double fromShown) {
        return std::memcmp(&now, &shown, sizeof now) == 0 ? own : fromShown;
    };
    s.label = CutRecordText(fields.label);
    s.sn = CutRecordText(fields.sn);
    StandardRecord& r = s.record;
    // Changing the type and back again stores item + 1, e.g. a type 0 standard left as arbitrary
    // keeps 0, but re-picking arbitrary stores 5.
    r.type = fields.typeItem == m_begin.typeItem ? was.type : fields.typeItem + 1;
    r.connector1 = fields.connector1;
    r.connector2 = fields.connector2;
    r.fmin = fields.fmin;
    r.fmax = fields.fmax;
    r.delay = kept(fields.delay, m_begin.delay, was.delay, fields.delay * 1e12);
    r.loss = kept(fields.loss, m_begin.loss, was.loss, fields.loss * 1e-9);
    r.Z0 = fields.z0;
    r.reflection = fields.reflection;
    r.C0 = fields.coef[0];
    r.C1 = fields.coef[1];
    r.C2 = fields.coef[2];
    r.C3 = fields.coef[3];
    // A standard made a load here keeps no table, whatever the hidden box says; a load that came with one
    // (a measured load, written by another program) keeps it: the library models it by its table.
    s.hasTable = fields.fromFile && (m_tableAllowed || fields.typeItem == m_begin.typeItem);
    if (s.hasTable) {
        s.tablePath = m_work.tablePath;
        s.firstFrequency = m_work.firstFrequency;
        s.lastFrequency = m_work.lastFrequency;
        s.points = m_work.points;
    }
    // The reflection choice is copied even without a table, keeping what LoadTable or
    // CheckTableFitsType set.
    s.reflectionChoice = m_work.reflectionChoice;
    if (m_ecalMode) {
        // No code (-1) is shown as 0, and 0 is what OK stores: a standard of an ECal kit has a code, and one
        // without makes the kit reopen as no ECal kit. A code the edit cannot hold goes back as it was.
        r.ecalCode = fields.ecalCode == m_begin.ecalCode && was.ecalCode >= 0 ? was.ecalCode
                                                                               : static_cast<std::int32_t>(fields.ecalCode);
        // A thru always stores no port (-1); otherwise a shown port of 2 stores 1, while an
        // untouched port and type keep the original, including -1.
        r.ecalPort = fields.typeItem == kItemThru ? -1
                     : fields.port == m_begin.port && fields.typeItem == m_begin.typeItem
                         ? was.ecalPort
                         : static_cast<std::int32_t>(fields.port) - 1;
        r.switchTime = fields.switchTime;
    }
    // Only an unchanged entry is marked changed; any other state, such as a new entry, is left as
    // it is.
    if (s.state == osUnchanged)
        s.state = osChanged;
}

// Limits both the parameter-row count and the point count separately and their product; the
// product is taken in long long so it cannot overflow int.
bool CStandardEditor::TableFitsLibrary(int rows, size_t points)
{
    return rows <= EBK_MAX_TABLE_ROWS && points <= static_cast<size_t>(EBK_MAX_TABLE_COLUMNS) &&
           static_cast<long long>(rows) * static_cast<long long>(points) <= EBK_MAX_TABLE_CELLS;
}

std::string CStandardEditor::FormatTableInfo(double first, double last, int points)
{
    // Both frequencies are rounded by round_to before formatting, and the point count is appended
    // as a plain integer.
    return Tr("Частота: ") + CalcOptimalValueString(round_to(first, -9, 0), Tr("Гц - ")) +
           CalcOptimalValueString(round_to(last, -9, 0), Tr("Гц")) + Tr("; точек:") + std::to_string(points);
}

std::string CStandardEditor::CoefficientName(int n, bool capacitance)
{
    return (capacitance ? "C" : "L") + std::to_string(n);
}

std::string CStandardEditor::CoefficientUnit(int n, bool capacitance)
{
    // Worked exponents: C0 gives 1e-15 F and L0 1e-12 H; for n = 1, 2, 3 capacitance gives 27, 36,
    // 45 and inductance 3 less (24, 33, 42), per hertz raised to n.
    int exponent = n == 0 ? (capacitance ? 15 : 12) : 9 * n + 18 - (capacitance ? 0 : 3);
    std::string unit = "(1e-" + std::to_string(exponent);
    if (n == 0)
        return unit + Tr(capacitance ? ")Ф" : ")Гн");
    unit += Tr(capacitance ? ")Ф/Гц" : ")Гн/Гц");
    if (n == 2)
        unit += "^2";
    if (n == 3)
        unit += "^3";
    return unit;
}
