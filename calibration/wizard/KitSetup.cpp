#include "KitSetup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <NumberFormat.h>
#include <SvFolders.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Etalonbank.h"
#include "ICalKitList.h"

namespace {

std::string KitText(int h, const wchar_t* name)
{
    wchar_t buffer[EBK_MAX_TEXT_LENGTH + 1] = {};
    if (CheckKitResult(EbkGetParameter(h, name, buffer, EBK_MAX_TEXT_LENGTH + 1)) != 0) return {};
    return WideToUtf8(buffer);
}

// Opens a kit file; 0 with nothing open when it cannot be (the library's error is shown).
int OpenKit(const std::string& file)
{
    EbkHandle h = 0;
    if (CheckKitResult(EbkCreateKit(&h, Utf8ToWide(file).c_str())) != 0) {
        if (h) EbkUnloadKit(h);
        return 0;
    }
    return h;
}

// The kit files of one «Далее», each opened once for all that is read of it (a kit file may be tens of
// megabytes: it was read once per port to check its connector and again for the calibration). What is not taken
// is unloaded at the end.
class CKitFiles {
public:
    CKitFiles() = default;
    CKitFiles(const CKitFiles&) = delete;
    CKitFiles& operator=(const CKitFiles&) = delete;
    ~CKitFiles()
    {
        for (const auto& [file, h] : m_open)
            if (h) EbkUnloadKit(h);
    }
    // The open kit of the file; 0 when it cannot be opened (the library's error is shown once).
    int Get(const std::string& file)
    {
        const auto [at, fresh] = m_open.try_emplace(file, 0);
        if (fresh) at->second = OpenKit(file);
        return at->second;
    }
    // The open kit handed to the caller, who unloads it; 0 when it cannot be opened.
    int Take(const std::string& file)
    {
        const int h = Get(file);
        m_open[file] = 0;
        return h;
    }

private:
    std::map<std::string, int> m_open;
};

// A count of the library; a negative one is shown and counts as none.
int Count(int n)
{
    return CheckKitResult(n) == 0 ? n : 0;
}

// Connectors each taken once (equal as IsSameConnector has them), found among those taken in one look however
// many a kit holds: a kit of many connectors of one type and gender (guides of many sizes) is not compared
// pair by pair.
class CConnectorsOnce {
public:
    // Whether the connector was not taken yet (and is now). A size that is no number equals nothing, not even
    // itself: such a connector is always new.
    bool Add(const SEConnector& c)
    {
        return std::isnan(c.wgWidth) || std::isnan(c.wgHeight) || std::isnan(c.wgRadius) || m_taken.insert(c).second;
    }

private:
    struct SHash {
        std::size_t operator()(const SEConnector& c) const
        {
            // 0 and -0 hash alike, and media in any case.
            const auto number = [](double v) { return std::hash<double>()(v == 0 ? 0.0 : v); };
            std::string media = c.media;
            for (char& ch : media) ch = char(std::tolower((unsigned char)ch));
            std::size_t h = std::hash<std::string>()(c.type);
            for (std::size_t part : {std::hash<std::string>()(media), std::hash<int>()(c.gender), number(c.wgWidth),
                                     number(c.wgHeight), number(c.wgRadius)})
                h = h * 1000003u ^ part;
            return h;
        }
    };
    struct SSame {
        bool operator()(const SEConnector& a, const SEConnector& b) const { return IsSameConnector(a, b); }
    };
    std::unordered_set<SEConnector, SHash, SSame> m_taken;
};

void SayKitLacksConnector(int kit, int port, const SEConnector& wanted)
{
    platform::MessageBox(FormatArgs(TrSarvena("Набор калибровочных мер порта %0 («%1») не содержит соединитель "
                                              "«%2». Обновите список наборов и выберите набор заново."),
                                    std::to_string(port + 1).c_str(), KitText(kit, L"label").c_str(),
                                    ConnectorDisplayText(wanted).c_str()),
                         TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
}

// Whether the kit file (open in h) still holds the connector the page's list gave the port, as it is (media and
// sizes too: the calibration models the port by them); said when it does not.
bool KitHoldsListedConnector(int h, int port, const SEConnector& wanted)
{
    bool held = false;
    const int count = Count(EbkGetConnectorCount(h));
    for (int c = 0; c < count && !held; ++c) {
        SEConnector con;
        held = GetKitConnector(h, c, con) && IsSameConnector(con, wanted);
    }
    if (!held) SayKitLacksConnector(h, port, wanted);
    return held;
}

// Copies the matching connector and its standards of one source kit into the combined kit.
bool CopyPort(int source, int port, const SEConnector& wanted, int combined)
{
    int matched = -1;
    const int connectors = Count(EbkGetConnectorCount(source));
    for (int c = 0; c < connectors; ++c) {
        SEConnector con;
        if (!GetKitConnector(source, c, con) || !IsSameConnector(con, wanted)) continue;
        EbkHandle h = 0, copy = 0;
        if (CheckKitResult(EbkGetConnector(source, c, &h)) != 0 ||
            CheckKitResult(EbkCopyObjectToKit(h, combined, &copy)) != 0)
            return false;
        matched = c;
        break;
    }
    if (matched < 0) {
        // The kit list is read once: the file may have been edited since. Without the port's connector the
        // port would get no standard (or another port's), and the methods needing it would vanish unexplained.
        SayKitLacksConnector(source, port, wanted);
        return false;
    }
    const int standards = Count(EbkGetStandardCount(source));
    for (int s = 0; s < standards; ++s) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (CheckKitResult(EbkGetStandard(source, s, &h)) != 0 || CheckKitResult(EbkGetStandardParams(h, &r)) != 0)
            return false;
        if (r.type == STANDARD_THRU || r.connector1 != matched || (r.ecalPort != -1 && r.ecalPort != port)) continue;
        EbkHandle copy = 0;
        if (CheckKitResult(EbkCopyObjectToKit(h, combined, &copy)) != 0) return false;
        // The standard serves its port only: with the same connector on both ports, the other port's kit
        // would otherwise offer it too (and, being first, in place of that kit's own).
        StandardRecord c{};
        if (CheckKitResult(EbkGetStandardParams(copy, &c)) != 0) return false;
        c.connector1 = port;
        c.ecalPort = port;
        if (CheckKitResult(EbkSetStandardParams(copy, &c)) != 0) return false;
    }
    return true;
}

// Whether a script's record names a connector at all. The kit editor stores a waveguide or an on-wafer
// connector without a type (its media and sizes name it, and a script keeps the sizes of the last run); only
// a coaxial connector, or one of no media, is nothing without its type.
bool NamesConnector(const SEConnector& c)
{
    return !c.type.empty() || EqualNoCase(c.media.c_str(), "waveguide") || EqualNoCase(c.media.c_str(), "wafer");
}

// Whether any standard of the kit stands on the connector (either end of a thru too).
bool AStandardStandsOn(int kit, const SEConnector& connector)
{
    std::unordered_set<int> indexes;
    const int connectors = Count(EbkGetConnectorCount(kit));
    for (int c = 0; c < connectors; ++c) {
        SEConnector con;
        if (GetKitConnector(kit, c, con) && IsSameConnector(con, connector)) indexes.insert(c);
    }
    const int standards = indexes.empty() ? 0 : Count(EbkGetStandardCount(kit));
    for (int s = 0; s < standards; ++s) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (CheckKitResult(EbkGetStandard(kit, s, &h)) != 0 || CheckKitResult(EbkGetStandardParams(h, &r)) != 0)
            continue;
        if (indexes.count(r.connector1) || (r.type == STANDARD_THRU && indexes.count(r.connector2))) return true;
    }
    return false;
}

// Of the kit's connectors of the script's type and gender (`same`, each once), the one the port takes; false
// when the script's words cannot tell, said with the reason.
bool ChooseConnector(int kit, int port, bool exact, std::vector<SEConnector> same, SEConnector& wanted)
{
    if (!exact && same.size() > 1) {
        // The media written decides between connectors of one type that differ in it.
        std::vector<SEConnector> media;
        for (const SEConnector& c : same)
            if (EqualNoCase(c.media.c_str(), wanted.media.c_str())) media.push_back(c);
        if (media.size() != 1) {
            platform::MessageBox(
                FormatArgs(TrSarvena("Набор калибровочных мер содержит несколько соединителей «%0» разных линий "
                                     "передачи или размеров: соединитель порта %1 не определяется однозначно. "
                                     "Укажите соединитель в мастере калибровки."),
                           ConnectorDisplayText(wanted).c_str(), std::to_string(port + 1).c_str()),
                TrSarvena("Ошибка установки параметров"), platform::MB_OK | platform::MB_ICONWARNING);
            return false;
        }
        same = media;
    }
    const SEConnector chosen = exact ? wanted : same.front();
    // A connector no standard stands on (a coaxial line beside a guide of one name, taken by the media a script
    // leaves "coaxial") gives the port nothing to measure: said so, not left to vanish as "no calibration chosen".
    if (!AStandardStandsOn(kit, chosen)) {
        platform::MessageBox(FormatArgs(TrSarvena("Набор калибровочных мер порта %0 («%1») не содержит мер для "
                                                  "соединителя «%2» (%3). Укажите соединитель в мастере калибровки."),
                                        std::to_string(port + 1).c_str(), KitText(kit, L"label").c_str(),
                                        ConnectorDisplayText(chosen).c_str(), chosen.media.c_str()),
                             TrSarvena("Ошибка установки параметров"), platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    wanted = chosen;
    return true;
}

// A script names a port's connector by type, gender and media only: the sizes it leaves are those of an
// earlier run (or none), and the media is "coaxial" unless written. The calibration takes the standards of the
// port's connector itself, so the connector in force is the kit's own of that type and gender; a kit that
// holds several such connectors differing in media or size is refused (no choice is made for the user).
bool TakeKitConnector(int h, int port, SEConnector& wanted)
{
    std::vector<SEConnector> same;
    CConnectorsOnce seen;
    bool exact = false;
    const int count = Count(EbkGetConnectorCount(h));
    for (int c = 0; c < count && !exact; ++c) {
        SEConnector con;
        if (!GetKitConnector(h, c, con) || con.type != wanted.type || con.gender != wanted.gender) continue;
        exact = IsSameConnector(con, wanted);
        if (seen.Add(con)) same.push_back(con);
    }
    // None: no standard of the kit would fit the port, and the methods needing one would vanish with no
    // reason given; the page refuses a kit without the port's connector the same way.
    bool taken = false;
    if (same.empty())
        SayKitLacksConnector(h, port, wanted);
    else
        taken = ChooseConnector(h, port, exact, same, wanted);
    return taken;
}

int BuildCombinedKit(CKitFiles& open, const std::string (&files)[2], const SEConnector (&connectors)[2], int& kit)
{
    kit = 0;
    std::string label[2], serial[2], z0[2];
    double ohms[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int h = open.Get(files[i]);
        if (!h) return -1;
        label[i] = KitText(h, L"label");
        serial[i] = KitText(h, L"SN");
        z0[i] = KitText(h, L"z0");
        if (!TextToDouble(z0[i], ohms[i])) return -1;  // the library's error was shown
    }
    // The library models a standard against the reference impedance of the kit that holds it: the combined
    // kit takes the two kits' own, and kits of two different ones make no one kit.
    if (ohms[0] != ohms[1]) {
        platform::MessageBox(FormatArgs(TrSarvena("Наборы калибровочных мер портов 1 и 2 описаны для разных опорных "
                                                  "сопротивлений (%0 Ом и %1 Ом): мера каждого порта имеет смысл "
                                                  "только при сопротивлении своего набора. Выберите для обоих "
                                                  "портов наборы с одним опорным сопротивлением."),
                                        z0[0].c_str(), z0[1].c_str()),
                             TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
        return -1;
    }
    EbkHandle combined = 0;
    if (CheckKitResult(EbkCreateKit(&combined, L"")) != 0) {
        if (combined) EbkUnloadKit(combined);
        return -1;
    }
    if (CheckKitResult(EbkSetParameter(combined, L"z0", Utf8ToWide(z0[0]).c_str())) != 0) {
        EbkUnloadKit(combined);
        return -1;
    }
    // Two names that each fit a kit may not fit it joined: the joined one is cut to what a kit holds rather
    // than the calibration being refused over a name.
    const auto joined = [](const std::string& a, const std::string& b) {
        return Utf8ToWide(Utf8Left(a + "; " + b, EBK_MAX_TEXT_LENGTH));
    };
    bool ok = CheckKitResult(EbkSetParameter(combined, L"label", joined(label[0], label[1]).c_str())) == 0 &&
              CheckKitResult(EbkSetParameter(combined, L"SN", joined(serial[0], serial[1]).c_str())) == 0;
    for (int i = 0; ok && i < 2; ++i) ok = CopyPort(open.Get(files[i]), i, connectors[i], combined);
    if (!ok) {
        EbkUnloadKit(combined);
        return -1;
    }
    kit = combined;
    return 0;
}

int OpenSetupKit(CKitFiles& open, const SCalParams& params, int& kit)
{
    kit = 0;
    const bool port1 = params.Ports != 2, port2 = params.Ports != 1;
    const std::string& f0 = params.KitFileName[0];
    const std::string& f1 = params.KitFileName[1];
    if (port1 && port2 && !f0.empty() && !f1.empty() && f0 != f1)
        return BuildCombinedKit(open, params.KitFileName, params.Connectors, kit);
    const std::string& file = (!f0.empty() && port1) ? f0 : (!f1.empty() && port2) ? f1 : std::string();
    if (file.empty()) {
        platform::MessageBox(TrSarvena("Не выбран набор калибровочных мер"), TrSarvena("Мастер калибровки VX7"),
                             platform::MB_OK | platform::MB_ICONWARNING);
        return -1;
    }
    kit = open.Take(file);
    return kit ? 0 : -1;
}

}  // namespace

int BuildCombinedKit(const std::string (&files)[2], const SEConnector (&connectors)[2], int& kit)
{
    CKitFiles open;
    return BuildCombinedKit(open, files, connectors, kit);
}

int OpenSetupKit(const SCalParams& params, int& kit)
{
    CKitFiles open;
    return OpenSetupKit(open, params, kit);
}

// ---- the page

namespace {

constexpr const char* kKitHint =
    "Выбор калибровочного набора из списка доступных,\rудовлетворяющих конфигурации соединителей исследуемого "
    "устройства";

// The page's messages, with its caption.
void PageMessage(const char* text, unsigned icon = platform::MB_ICONWARNING)
{
    platform::MessageBox(TrSarvena(text), TrSarvena("Ошибка установки параметров"), platform::MB_OK | icon);
}

void PageMessage(const std::string& text)
{
    platform::MessageBox(text, TrSarvena("Ошибка установки параметров"), platform::MB_OK | platform::MB_ICONWARNING);
}

std::string OrDash(const std::string& text)
{
    return text.empty() ? std::string("-") : text;
}

void ClearBox(SKitSetupBox& box)
{
    box.items.clear();
    box.selected = -1;
}

}  // namespace

std::string ConnectorDisplayText(const SEConnector& c)
{
    wchar_t buffer[33] = {};
    std::string gender;
    if (EbkGetStringByID(1, c.gender, buffer, 32) >= 0) gender = GetKeywordText(WideToUtf8(buffer).c_str());
    if (gender == "0") gender.clear();
    return gender.empty() ? c.type : c.type + " " + gender;
}

CKitSetup::CKitSetup(ICalKitList* kits) : m_pKits(kits)
{
    // Until a record fills the page, a calibrator that connects is asked for its own description.
    m_params.UseECalDescription = true;
    for (int p = 0; p < 2; ++p) {
        m_view.description[p] = TrSarvena("нет данных");
        m_view.kits[p].hint = TrSarvena(kKitHint);
    }
    m_sFolder = GetSVDir(3);
}

CKitSetup::~CKitSetup()
{
    if (m_hKit) EbkUnloadKit(m_hKit);
}

void CKitSetup::Notify()
{
    if (Changed) Changed();
}

void CKitSetup::ReleaseKit()
{
    if (!m_hKit) return;
    const int kit = m_hKit;
    m_hKit = 0;  // cleared first: a report of the unload must not find the handle still here
    CheckKitResult(EbkUnloadKit(kit));
}

void CKitSetup::TakeKit(int kit)
{
    if (kit == m_hKit) return;
    ReleaseKit();
    m_hKit = kit;
}

void CKitSetup::SetParams(SCalParams* params)
{
    if (!params) {
        ReleaseKit();
        Notify();
        return;
    }
    m_bRecordChoices = false;
    if (params->KitHandle) {
        const int kit = params->KitHandle;
        params->KitHandle = 0;
        // The calibrator's description is taken over (one owner); any other kit goes.
        if (params->Mode == CALMODE_ECAL && m_params.UseECalDescription)
            TakeKit(kit);
        else
            CheckKitResult(EbkUnloadKit(kit));
    }
    Fill(*params);
    Notify();
}

void CKitSetup::Fill(SCalParams params)
{
    if (KitListSource) m_pKits = KitListSource();
    params.KitHandle = 0;
    m_params = params;
    m_bUpdating = true;
    if (m_params.Mode == CALMODE_ECAL) {
        // The record's description file first: without one the calibrator's own description is wanted, and
        // the connect request below asks for it when the calibrator is already connected.
        if (!m_params.UseECalDescription) {
            const int kit = LoadKitFile(m_params.KitFileName[0].c_str(), true);
            if (kit) {
                m_sFolder = std::filesystem::path(m_params.KitFileName[0]).parent_path().string();
                TakeKit(kit);
            } else {
                m_params.KitFileName[0].clear();
                m_params.KitFileName[1].clear();
                m_params.UseECalDescription = true;
            }
        }
        m_view.useFile = !m_params.UseECalDescription;
        if (OnECalConnectRequest) OnECalConnectRequest();
    } else {
        FillConnectorList();
        for (int p = 0; p < 2; ++p) {
            SKitSetupBox& box = m_view.connectors[p];
            for (std::size_t i = 0; i < m_vConnectors.size(); ++i)
                if (IsSameConnector(m_vConnectors[i], m_params.Connectors[p])) box.selected = int(i);
            if (box.selected < 0 && !box.items.empty()) box.selected = 0;
        }
    }
    m_params.Ports = std::clamp(m_params.Ports, 0, 2);
    m_view.ports = m_params.Ports;
    UpdateKitCombos();
    m_bUpdating = false;
}

namespace {

// The media of a connector, and a guide's sizes: what tells apart connectors whose type and gender read alike.
std::string ConnectorMediaText(const SEConnector& c)
{
    std::string media = c.media;
    for (char& ch : media) ch = char(std::tolower((unsigned char)ch));
    const std::string name = GetKeywordText(media.c_str());
    std::string text = name == "0" ? c.media : name;
    if (media == "waveguide") {
        const std::string mm = TrSarvena("м");
        text += " " + CalcOptimalValueString(c.wgWidth, mm) + " × " + CalcOptimalValueString(c.wgHeight, mm);
        if (c.wgRadius != 0) text += ", r " + CalcOptimalValueString(c.wgRadius, mm);
    }
    return text;
}

// The boxes' texts of the connectors in order: type and gender, and where two of them read alike, each of
// those also its media (and a guide its sizes), so that the user can tell which is which.
std::vector<std::string> ConnectorBoxTexts(const std::vector<SEConnector>& connectors)
{
    std::vector<std::string> texts;
    std::unordered_map<std::string, int> uses;
    for (const SEConnector& c : connectors) ++uses[texts.emplace_back(ConnectorDisplayText(c))];
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (uses[texts[i]] > 1) texts[i] += " (" + ConnectorMediaText(connectors[i]) + ")";
    return texts;
}

}  // namespace

void CKitSetup::FillConnectorList()
{
    ClearBox(m_view.connectors[0]);
    ClearBox(m_view.connectors[1]);
    m_vConnectors.clear();
    // Each connector once, in kit order; found among those listed in one look, however many a kit holds.
    CConnectorsOnce listed;
    const int count = m_pKits ? m_pKits->GetKitCount() : 0;
    for (int k = 0; k < count; ++k)
        for (const SEConnector& c : m_pKits->GetKit(k).connectors)
            if (listed.Add(c)) m_vConnectors.push_back(c);
    for (const std::string& text : ConnectorBoxTexts(m_vConnectors))
        for (SKitSetupBox& box : m_view.connectors) box.items.push_back({text, {}, {}});
}

void CKitSetup::UpdateKitCombos()
{
    const bool wasUpdating = m_bUpdating;
    m_bUpdating = true;
    const bool ecal = m_params.Mode == CALMODE_ECAL;
    const bool used[2] = {m_params.Ports != 2, m_params.Ports != 1};
    for (int p = 0; p < 2; ++p) {
        m_view.portEnabled[p] = used[p];
        m_view.connectors[p].enabled = used[p] && !ecal;
        m_view.kits[p].enabled = used[p] && !ecal;
    }
    m_view.kitListVisible = !ecal;
    m_view.fileVisible = ecal;
    if (!ecal) {
        ClearBox(m_view.kits[0]);
        ClearBox(m_view.kits[1]);
        // The connector each port asks for; none: every kit serves that port.
        const SEConnector* wanted[2] = {};
        for (int p = 0; p < 2; ++p) {
            const SKitSetupBox& box = m_view.connectors[p];
            if (box.enabled && box.Selected() && std::size_t(box.selected) < m_vConnectors.size())
                wanted[p] = &m_vConnectors[std::size_t(box.selected)];
        }
        const int count = (wanted[0] || wanted[1]) && m_pKits ? m_pKits->GetKitCount() : 0;
        for (int k = 0; k < count; ++k) {
            const SKit kit = m_pKits->GetKit(k);
            for (int p = 0; p < 2; ++p) {
                const bool holds = !wanted[p] || std::any_of(kit.connectors.begin(), kit.connectors.end(),
                                                             [&](const SEConnector& c) {
                                                                 return IsSameConnector(c, *wanted[p]);
                                                             });
                SKitSetupBox& box = m_view.kits[p];
                if (holds) box.items.push_back({kit.DisplayName(), kit.fileName, kit.description});
                if (kit.fileName == m_params.KitFileName[p]) box.selected = int(box.items.size()) - 1;
            }
        }
        for (SKitSetupBox& box : m_view.kits)
            if (box.selected < 0 && !box.items.empty()) box.selected = 0;
    }
    UpdateKitInfo();
    m_bUpdating = wasUpdating;
}

void CKitSetup::UpdateKitInfo()
{
    if (m_params.Mode != CALMODE_ECAL) {
        for (int p = 0; p < 2; ++p) {
            SKitSetupBox& box = m_view.kits[p];
            const SKitSetupBox::SItem* item = box.Selected();
            m_params.KitFileName[p] = item ? item->path : std::string();
            m_view.description[p] = item ? OrDash(item->description) : std::string("-");
            box.hint = item ? item->text : std::string();
        }
        return;
    }
    for (int p = 0; p < 2; ++p) {
        ClearBox(m_view.connectors[p]);
        ClearBox(m_view.kits[p]);
        m_view.kits[p].hint.clear();
    }
    m_vConnectors.clear();
    if (!m_hKit) {
        m_view.description[0] = m_view.description[1] = m_view.fileName = "-";
        return;
    }
    // The connectors of the kit, and each port's default: connector 1 of the first standard of that
    // calibrator port that is not a thru. A standard whose connector the kit does not hold is passed over.
    const int connectors = EbkGetConnectorCount(m_hKit);
    for (int c = 0; CheckKitResult(connectors) == 0 && c < connectors; ++c) {
        SEConnector con;
        if (GetKitConnector(m_hKit, c, con)) m_vConnectors.push_back(con);
    }
    int defaults[2] = {-1, -1};
    m_bECalPortStandards[0] = m_bECalPortStandards[1] = false;
    const int standards = EbkGetStandardCount(m_hKit);
    for (int s = 0; CheckKitResult(standards) == 0 && s < standards && (defaults[0] < 0 || defaults[1] < 0); ++s) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (CheckKitResult(EbkGetStandard(m_hKit, s, &h)) != 0 || CheckKitResult(EbkGetStandardParams(h, &r)) != 0)
            continue;
        if (r.type == STANDARD_THRU || r.ecalPort < 0 || r.ecalPort > 1 || defaults[r.ecalPort] >= 0) continue;
        m_bECalPortStandards[r.ecalPort] = true;
        if (r.connector1 < 0 || r.connector1 >= int(m_vConnectors.size())) continue;
        defaults[r.ecalPort] = r.connector1;
    }
    std::string name = GetKitParameter(m_hKit, "label");
    const std::string serial = GetKitParameter(m_hKit, "SN");
    if (!serial.empty()) name += " №" + serial;
    const std::string description = OrDash(GetKitParameter(m_hKit, "description"));
    const std::vector<std::string> texts = ConnectorBoxTexts(m_vConnectors);
    for (int p = 0; p < 2; ++p) {
        for (const std::string& text : texts) m_view.connectors[p].items.push_back({text, {}, {}});
        m_view.connectors[p].selected = defaults[p];
        m_view.kits[p].items.push_back({name, {}, {}});
        m_view.kits[p].selected = 0;
        m_view.description[p] = description;
    }
    m_view.fileName = m_params.UseECalDescription ? std::string() : GetFileNameOnly(m_params.KitFileName[0]);
}

bool CKitSetup::CheckParams()
{
    const bool ecal = m_params.Mode == CALMODE_ECAL;
    if (ecal && !m_bConnected) {
        PageMessage("Не установлено подключение к электронному калибратору");
        if (OnECalConnectRequest) OnECalConnectRequest();
        return false;
    }
    for (int p = 0; p < 2 && m_bRecordChoices && !ecal; ++p)
        if (m_view.portEnabled[p] && !NamesConnector(m_params.Connectors[p])) {
            PageMessage(FormatArgs(TrSarvena("Не указан соединитель для порта %0"), std::to_string(p + 1).c_str()));
            return false;
        }
    for (int p = 0; p < 2 && ecal && m_hKit; ++p)
        if (m_view.portEnabled[p] && !m_bECalPortStandards[p]) {
            // A description (a plain kit, say) whose standards belong to no port of the calibrator: the
            // connector box stays empty, and the user is told why.
            PageMessage(FormatArgs(TrSarvena("Описание электронного калибратора не содержит калибровочных мер "
                                             "для порта %0: ни одна мера описания не отнесена к порту "
                                             "калибратора. Загрузите описание электронного калибратора."),
                                   std::to_string(p + 1).c_str()));
            return false;
        }
    for (int p = 0; p < 2 && !(m_bRecordChoices && !ecal); ++p) {
        const SKitSetupBox& box = m_view.connectors[p];
        // In automatic mode the boxes show the description's own connectors: a port in use whose connector
        // the description does not give cannot be calibrated.
        const bool asked = box.enabled || (ecal && m_hKit && m_view.portEnabled[p]);
        if (asked && !box.Selected()) {
            PageMessage(FormatArgs(TrSarvena("Не указан соединитель для порта %0"), std::to_string(p + 1).c_str()));
            return false;
        }
    }
    if (!ecal && !m_bRecordChoices)
        for (const SKitSetupBox& box : m_view.kits)
            if (box.enabled && !box.Selected()) {
                PageMessage("Не выбран набор калибровочных мер");
                return false;
            }
    if (ecal && !m_hKit) {
        PageMessage("Не задано описание электронного калибратора.\nТребуется загрузить его из файла");
        OnLoadKitClick();
        return false;
    }
    return true;
}

int CKitSetup::ApplyParams(SCalParams& out)
{
    if (!CheckParams()) return -1;
    const bool ecal = m_params.Mode == CALMODE_ECAL;
    for (int p = 0; p < 2 && !(m_bRecordChoices && !ecal); ++p) {
        const SKitSetupBox& box = m_view.connectors[p];
        if ((box.enabled || ecal) && box.Selected() && std::size_t(box.selected) < m_vConnectors.size())
            m_params.Connectors[p] = m_vConnectors[std::size_t(box.selected)];
    }
    int kit = 0;
    if (!ecal) {
        // A script may connect the calibrator (its description comes to the page) and then run a guided
        // calibration: the page keeps the description for a later automatic run.
        if (m_hKit && !m_bRecordChoices) {
            AssertFunction(__DATE__, "FrameSetup", "TFrameKitSetup", "ApplyParams", "m_Params.KitHandle == 0",
                           __LINE__);
            ReleaseKit();
        }
        // A script's record without a kit file is refused with the message OpenSetupKit gives.
        if (!m_bRecordChoices && m_params.KitFileName[0].empty() && m_params.KitFileName[1].empty()) {
            AssertFunction(__DATE__, "FrameSetup", "TFrameKitSetup", "ApplyParams",
                           "m_Params.KitFileName[0] != \"\" || m_Params.KitFileName[1] != \"\"", __LINE__);
            return -1;
        }
        const bool used[2] = {m_params.Ports != 2, m_params.Ports != 1};
        const std::string* files = m_params.KitFileName;
        // Two kits are joined (and checked as they are joined); otherwise one kit serves the ports in use.
        const bool two = used[0] && used[1] && !files[0].empty() && !files[1].empty() && files[0] != files[1];
        const std::string& single = (!files[0].empty() && used[0]) ? files[0] : files[1];
        CKitFiles open;
        for (int p = 0; p < 2; ++p) {
            if (!used[p] || single.empty()) continue;
            if (m_bRecordChoices) {
                // Each port in use takes the connector of the kit that serves it (as OpenSetupKit picks the kits).
                const int h = open.Get(two ? files[p] : single);
                if (!h || !TakeKitConnector(h, p, m_params.Connectors[p])) return -1;
            } else if (!two) {
                // The list was read before the page was shown, and the file may have been edited since. A
                // waveguide without a type (as the kit editor makes one) is checked too: its size names it.
                const int h = open.Get(single);
                if (!h || !KitHoldsListedConnector(h, p, m_params.Connectors[p])) return -1;
            }
        }
        if (m_bRecordChoices && !two) {
            // The one kit that serves the ports in use (as OpenSetupKit picks it), and the record says so: the
            // page shown again (Back, or the user's next run) offers that kit on every port in use, not the first
            // of its list for a port the script left blank.
            const std::string served = !files[0].empty() && used[0] ? files[0]
                                       : !files[1].empty() && used[1] ? files[1]
                                                                      : std::string();
            for (int p = 0; p < 2 && !served.empty(); ++p)
                if (used[p]) m_params.KitFileName[p] = served;
        }
        if (OpenSetupKit(open, m_params, kit) != 0) return -1;  // said why; nothing is left open
    } else {
        kit = m_hKit;
        m_hKit = 0;  // handed over
    }
    if (out.KitHandle && out.KitHandle != kit) CheckKitResult(EbkUnloadKit(out.KitHandle));
    CSweepParameters* sweep = out.Sweep;
    CCustomCalibration* calibration = out.Calibration;
    out = m_params;
    out.Sweep = sweep;
    out.Calibration = calibration;
    out.KitHandle = kit;
    for (int p = 0; p < 2; ++p) {
        ClearBox(m_view.connectors[p]);
        ClearBox(m_view.kits[p]);
    }
    Notify();
    return 0;
}

void CKitSetup::SetECalConnected(bool connected)
{
    m_bConnected = connected;
    if (connected && m_params.UseECalDescription && OnECalKitRequest) OnECalKitRequest();
}

int CKitSetup::LoadECalKit(const std::string& fileName)
{
    m_params.UseECalDescription = true;
    ReleaseKit();
    EbkHandle h = 0;
    const int r = CheckKitResult(EbkCreateKit(&h, Utf8ToWide(fileName).c_str()));
    if (r != 0 && h) EbkUnloadKit(h);
    if (r == 0) m_hKit = h;
    const bool wasUpdating = m_bUpdating;
    m_bUpdating = true;
    UpdateKitCombos();
    m_view.useFile = false;
    m_bUpdating = wasUpdating;
    Notify();
    return r == 0 && m_hKit ? 0 : -1;
}

void CKitSetup::OnLoadKitClick()
{
    if (m_bUpdating) return;
    LoadFromFile(true);
}

void CKitSetup::LoadFromFile(bool fromButton)
{
    m_bUpdating = true;
    const std::string path = ChooseKitFile ? ChooseKitFile(m_sFolder) : std::string();
    if (path.empty()) {
        m_view.useFile = !m_params.UseECalDescription;
    } else if (const int kit = LoadKitFile(path.c_str(), true)) {
        TakeKit(kit);
        m_params.UseECalDescription = false;
        m_params.KitFileName[0] = path;
        m_params.KitFileName[1].clear();
        m_sFolder = std::filesystem::path(path).parent_path().string();
        UpdateKitInfo();
        if (fromButton) m_view.useFile = true;
    } else {
        if (!m_hKit) m_view.useFile = false;
        Notify();
        PageMessage("Выбранный набор не поддерживается электронным калибратором");
    }
    m_bUpdating = false;
    Notify();
}

void CKitSetup::UseFileClicked(bool checked)
{
    if (m_bUpdating) return;
    if (checked) {
        m_view.useFile = true;
        LoadFromFile(false);
        return;
    }
    // Back to the calibrator's own description: the box stays checked until the description has arrived
    // (LoadECalKit clears it).
    m_view.useFile = true;
    Notify();
    if (m_bConnected && OnECalKitRequest) OnECalKitRequest();
}

void CKitSetup::SelectPorts(int ports)
{
    if (m_bUpdating || ports < 0 || ports > 2) return;
    m_params.Ports = ports;
    m_view.ports = ports;
    if (m_params.Mode != CALMODE_ECAL)
        for (int p = 0; p < 2; ++p) {
            const SKitSetupBox& box = m_view.connectors[p];
            if (box.enabled && box.Selected() && std::size_t(box.selected) < m_vConnectors.size())
                m_params.Connectors[p] = m_vConnectors[std::size_t(box.selected)];
        }
    UpdateKitCombos();
    Notify();
}

void CKitSetup::SelectConnector(int port, int index)
{
    if (m_bUpdating || port < 0 || port > 1) return;
    SKitSetupBox& box = m_view.connectors[port];
    box.selected = index >= 0 && index < int(box.items.size()) ? index : -1;
    SelectPorts(m_view.ports);
}

void CKitSetup::SelectKit(int port, int index)
{
    if (m_bUpdating || port < 0 || port > 1) return;
    SKitSetupBox& box = m_view.kits[port];
    box.selected = index >= 0 && index < int(box.items.size()) ? index : -1;
    UpdateKitInfo();
    Notify();
}

int CKitSetup::ApplyRecordChoices(SCalParams& params)
{
    SCalParams record = params;
    // Only a record that names no kit at all takes the page's. A kit named for one port serves the run as
    // without a window (or the run is refused there as here): the page would give the other port the first
    // kit of its list that holds the connector, another kit than the one the script named.
    if (record.Mode != CALMODE_ECAL && record.KitFileName[0].empty() && record.KitFileName[1].empty())
        for (int p = 0; p < 2; ++p) record.KitFileName[p] = m_params.KitFileName[p];
    TakeRecordChoices(record);
    return ApplyParams(params);
}

void CKitSetup::TakeRecordChoices(const SCalParams& record)
{
    const SCalParams page = m_params;
    m_params = record;
    m_params.KitHandle = 0;
    m_params.Ports = std::clamp(record.Ports, 0, 2);
    if (m_params.Mode == CALMODE_ECAL) {
        m_params.UseECalDescription = page.UseECalDescription;
        m_params.KitFileName[0] = page.KitFileName[0];
        m_params.KitFileName[1] = page.KitFileName[1];
    }
    m_bRecordChoices = true;
    m_bUpdating = true;
    m_view.ports = m_params.Ports;
    if (m_params.Mode != CALMODE_ECAL)
        for (int p = 0; p < 2; ++p) {
            SKitSetupBox& box = m_view.connectors[p];
            box.selected = -1;
            for (std::size_t i = 0; i < m_vConnectors.size() && i < box.items.size(); ++i)
                if (IsSameConnector(m_vConnectors[i], record.Connectors[p])) box.selected = int(i);
        }
    UpdateKitCombos();  // enabling and boxes as the record's choices make them
    if (m_params.Mode != CALMODE_ECAL) {
        // The boxes offer the list's kits only; the record's files stand even when the list lacks them.
        m_params.KitFileName[0] = record.KitFileName[0];
        m_params.KitFileName[1] = record.KitFileName[1];
    }
    m_bUpdating = false;
    Notify();
}

void CKitSetup::KitListClicked()
{
    if (m_bUpdating) return;
    if (ShowKitList) ShowKitList();
    Fill(m_params);
    Notify();
    if (!m_pKits || m_pKits->GetKitCount() == 0) PageMessage("Список доступных калибровочных наборов пуст!", platform::MB_ICONERROR);
}
