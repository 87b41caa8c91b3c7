// Scheme state of the calibration plug-in and its calibration files (.vx7c).
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>

#include <FileDialogs.h>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <InputLimits.h>
#include <Log.h>
#include <MessageBox.h>
#include <SvFolders.h>
#include <XMLDocument.h>
#include <XmlHelpers.h>

#include "CalKitList.h"
#include "CalKitListForm.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "MixerCalibration.h"
#include "NetworkModelSettings.h"
#include "Correctix.h"

namespace {

void ShowFormatError(const std::string& fileName)
{
    platform::MessageBox(FormatArgs(TrSarvena("Неверный формат файла \"%0\""), fileName.c_str()),
                         TrSarvena("Ошибка при открытии файла"), platform::MB_OK | platform::MB_ICONERROR);
}

// Drops every calibration's data with its reset hook held back; the hooks are fired by the caller once no
// lock is held.
void DropData(const std::vector<CCustomCalibration*>& list, std::vector<CCustomCalibration*>& fired)
{
    for (CCustomCalibration* c : list)
        if (c->UpdateStateHoldingHook(0xFFFF)) fired.push_back(c);
}

// Whether a value read from a calibration file is a level the program could have stored (its bound for a level is
// 1000); a value that is no number is none.
bool IsLevel(double v)
{
    return std::fabs(v) <= 1000;
}

// Whether a calibration read from a file may go to the device as it is: a source power calibration's grid and
// offsets become the device's output table, where a point that is no number, infinite or beyond any level (the
// program's bound of 1000 for a level) would set the port's output to it. Other calibrations correct data only,
// where such a term marks a failed point.
bool DeviceTableSound(const CCustomCalibration* c)
{
    const std::string id = c->GetParameter("id");
    if (id != "SRC1" && id != "SRC2") return true;
    for (double f : c->GetFrequencies())
        if (!std::isfinite(f)) return false;
    for (const CErrorFactor* f : c->GetErrorFactors())
        for (std::size_t i = 0; i < f->Size(); ++i) {
            const std::complex<double> v = f->Value(i);
            if (!IsLevel(v.real()) || !IsLevel(v.imag())) return false;
        }
    return true;
}

// Whether a calibration's grid holds frequencies the device can be given: its sweep follows the calibration, and a
// source power calibration's grid becomes the device's output table. A frequency below 0 Hz is none; the program
// never stores one.
bool GridAtOrAboveZero(const CCustomCalibration* c)
{
    for (double f : c->GetFrequencies())
        if (!(f >= 0)) return false;
    return true;
}

// Whether a converter calibration's LO settings, which go to the analyser and the LO generator as they stand, are
// ones the program could have stored: LO frequencies that are frequencies (at or above 0 Hz, below 1 THz), the
// multipliers of the converter's formula within the form's -5..5, a generator power that is a level. Beyond them
// the file is damaged, and the devices would be given an LO or a power that is no number.
bool ConverterSettingsSound(const CCustomCalibration* c)
{
    const auto* m = dynamic_cast<const CMixerCalibration*>(c);
    if (!m) return true;
    constexpr double kMaxLOHz = 1e12;
    for (double f : {m->GetLOStart(), m->GetLOStop()})
        if (!(f >= 0 && f <= kMaxLOHz)) return false;
    for (double k : {m->GetAnalyzerMultiplier(), m->GetGeneratorMultiplier()})
        if (!(std::fabs(k) <= 5)) return false;
    return IsLevel(m->GetGeneratorPower());
}

// Whether the settings a loaded calibration gives the device (its output power when the sweep follows it, the
// port 2 power offset, the reference impedances) are ones the program could have stored: the port configuration's
// ranges, a power that is a level. Beyond them the file is damaged, and the device would be given no number.
bool DeviceSettingsSound(const CSweepParameters& sweep)
{
    SPortConfiguration wanted;
    wanted.impedance1 = sweep.dImpedance1;
    wanted.impedance2 = sweep.dImpedance2;
    wanted.port2PowerOffset = sweep.dPower2Offset;
    const SPortConfiguration in = ClampPortConfiguration(wanted, SPortConfiguration());
    if (in.impedance1 != wanted.impedance1 || in.impedance2 != wanted.impedance2 ||
        in.port2PowerOffset != wanted.port2PowerOffset)
        return false;
    // NaN: no power stored (the sweep's own stays).
    return std::isnan(sweep.dPower) || IsLevel(sweep.dPower);
}

// The impedances the conversion starts from (the calibration's): what it gives in force when switched off.
// Called under the data lock, which the data path holds while it converts.
std::pair<double, double> CalibrationImpedances(CConversionZ& z)
{
    const bool on = z.IsEnabled();
    z.SetEnabled(false);
    const std::pair<double, double> old{z.GetImpedancePort1(false), z.GetImpedancePort2(false)};
    z.SetEnabled(on);
    return old;
}

}  // namespace

int TCorrectix::Serialize(pugi::xml_node element, const char*)
{
    if (!element) return -1;
    pugi::xml_node kit = AddElement(element, "kit");
    AddAttribute(kit, "filename", UnformatPath(m_Params.KitFileName[0]));
    AddAttribute(kit, "filename2", UnformatPath(m_Params.KitFileName[1]));
    AddAttribute(kit, "integrated", m_Params.Integrated);
    pugi::xml_node last = AddElement(element, "last_calibration");
    AddAttribute(last, "label", m_Params.Label);
    AddAttribute(last, "family", m_Params.Family);
    AddAttribute(last, "type", m_Params.Type);
    AddAttribute(last, "port", m_Params.Port);
    pugi::xml_node conns = AddElement(element, "connectors");
    for (const SEConnector& c : m_Params.Connectors) {
        pugi::xml_node n = AddElement(conns, "connector");
        AddAttribute(n, "gender", c.gender);
        AddAttribute(n, "type", c.type);
        AddAttribute(n, "media", c.media);
        AddAttribute(n, "wgWidth", c.wgWidth);
        AddAttribute(n, "wgHeight", c.wgHeight);
        AddAttribute(n, "wgRadius", c.wgRadius);
    }
    CSafeLock lock(DataLock());
    pugi::xml_node nets = AddElement(element, "net_corrections");
    for (CNetworkCorrection* n : m_vNetCorrections) n->Serialize(AddElement(nets, "correction"));
    pugi::xml_node pc = AddElement(element, "port_configuration");
    if (m_pConversionZ) {
        m_pConversionZ->Serialize(pc);
        // The impedances in force alone would come back as the calibration's as well, and a conversion switched
        // on would convert nothing in the next session while the dialog still showed it on.
        const auto [z1, z2] = CalibrationImpedances(*m_pConversionZ);
        pugi::xml_node imp = pc.child("impedance");
        AddAttribute(imp, "calibration_port1", z1);
        AddAttribute(imp, "calibration_port2", z2);
    }
    AddAttribute(pc, "port2_power_offset", m_currentSweep.dPower2Offset);
    return 0;
}

int TCorrectix::Deserialize(pugi::xml_node element, const char*)
{
    SV_ASSERT(m_Params.KitHandle == 0, "TCorrectix", "Deserialize");
    for (SEConnector& c : m_Params.Connectors) c = SEConnector();
    pugi::xml_node last = element.child("last_calibration");
    m_Params.Label = GetNodeStringValue(last, "@label", "");
    m_Params.Family = GetNodeStringValue(last, "@family", "SOLT");
    m_Params.Type = last ? GetNodeStringValue(last, "@type", "") : std::string("TP12");
    m_Params.Port = GetNodeIntValue(last, "@port", 0);
    pugi::xml_node kit = element.child("kit");
    m_Params.KitFileName[0] = FormatPath(GetNodeStringValue(kit, "@filename", ""));
    m_Params.KitFileName[1] = FormatPath(GetNodeStringValue(kit, "@filename2", ""));
    m_Params.Integrated = GetNodeBoolValue(kit, "@integrated", true);
    int i = 0;
    for (pugi::xml_node n = element.child("connectors").child("connector"); n; n = n.next_sibling("connector"), ++i) {
        if (!SV_ASSERT(i < 2, "TCorrectix", "Deserialize")) break;
        SEConnector& c = m_Params.Connectors[i];
        c.gender = GetNodeIntValue(n, "@gender", -1);
        c.type = GetNodeStringValue(n, "@type", "");
        c.media = GetNodeStringValue(n, "@media", "");
        c.wgWidth = GetNodeDoubleValue(n, "@wgWidth", 0.023);
        c.wgHeight = GetNodeDoubleValue(n, "@wgHeight", 0.01);
        c.wgRadius = GetNodeDoubleValue(n, "@wgRadius", 0.001);
    }
    double offset = GetNodeDoubleValue(element, "port_configuration/@port2_power_offset", 0.0);
    if (!std::isfinite(offset)) {
        LogEvent(FormatArgs(TrSarvena("%0: неверное смещение мощности порта 2, принято 0"), Name()));
        offset = 0;
    }
    {
        // The range of the port configuration dialog: the device takes the value as a 4-byte number.
        SPortConfiguration wanted;
        wanted.port2PowerOffset = offset;
        const double clamped = ClampPortConfiguration(wanted, SPortConfiguration()).port2PowerOffset;
        if (clamped != offset) {
            auto text = [](double v) {
                char buf[32];
                const auto r = std::to_chars(buf, buf + sizeof buf, v);
                return std::string(buf, r.ptr);
            };
            LogEvent(FormatArgs(TrSarvena("%0: смещение мощности порта 2 %1 дБ вне допустимых пределов, принято %2 дБ"),
                                Name(), text(offset).c_str(), text(clamped).c_str()));
            offset = clamped;
        }
    }
    // The corrections that could not be read: the user is told (the profile opens without them, and a trace
    // that is no longer de-embedded would otherwise pass for one that is).
    std::string unread;
    {
        CSafeLock lock(DataLock());
        for (auto it = m_vNetCorrections.rbegin(); it != m_vNetCorrections.rend(); ++it) delete *it;
        m_vNetCorrections.clear();
        std::size_t beyond = 0, failed = 0, failedBytes = 0;
        bool byBytes = false;
        for (pugi::xml_node n = element.child("net_corrections").child("correction"); n;
             n = n.next_sibling("correction")) {
            // Counted before anything is read: those beyond the bound load no file. Corrections that fail count
            // too, each against a bound of its own: each reads its whole file (up to hundreds of megabytes), and a
            // profile of a few kilobytes may hold countless of them. What the failed ones read counts as well: no
            // more than one file at the reader's size bound.
            const bool bytesSpent = failedBytes >= SVCore::SInputLimits::kMaxFileBytes;
            if (m_vNetCorrections.size() >= kMaxNetworkCorrections || failed >= kMaxNetworkCorrections || bytesSpent) {
                byBytes = byBytes || (bytesSpent && m_vNetCorrections.size() < kMaxNetworkCorrections &&
                                      failed < kMaxNetworkCorrections);
                ++beyond;
                continue;
            }
            auto* c = new CNetworkCorrection();
            if (c->Deserialize(n) != 0) {
                ++failed;
                LogEvent(FormatArgs(TrSarvena("%0: цепь из состояния схемы не прочитана и пропущена"), Name()));
                delete c;
                const std::string file = n.child("parameters").attribute("filename").value();
                struct stat st {};
                if (!file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    std::size_t(st.st_size) <= SVCore::SInputLimits::kMaxFileBytes)
                    failedBytes += std::size_t(st.st_size);
                unread += "\n" + (file.empty() ? FormatArgs(TrSarvena("цепь порта %0"), n.attribute("port").value())
                                               : "\"" + file + "\"");
                continue;
            }
            c->CompleteCalibration();
            m_vNetCorrections.push_back(c);
        }
        if (beyond > 0)
            LogEvent(FormatArgs(TrSarvena("%0: цепи встраивания/исключения из состояния схемы пропущены (%1): %2"), Name(),
                                std::to_string(beyond).c_str(),
                                (byBytes ? SVCore::LimitText(SVCore::SInputLimits::kMaxFileBytes, "байт")
                                         : SVCore::LimitText(kMaxNetworkCorrections, "цепей"))
                                    .c_str()));
        NameLogSources();
        if (m_pConversionZ) {
            m_pConversionZ->Deserialize(element);
            // A conversion kept switched on converts from the calibration's impedances it was kept with (a state
            // without them, or with values the port configuration does not take, converts nothing, as before).
            pugi::xml_node imp = element.child("port_configuration").child("impedance");
            if (m_pConversionZ->IsEnabled() && imp.attribute("calibration_port1") && imp.attribute("calibration_port2")) {
                SPortConfiguration wanted;
                wanted.impedance1 = GetNodeDoubleValue(imp, "@calibration_port1", std::nan(""));
                wanted.impedance2 = GetNodeDoubleValue(imp, "@calibration_port2", std::nan(""));
                const SPortConfiguration in = ClampPortConfiguration(wanted, SPortConfiguration());
                const double z1 = m_pConversionZ->GetImpedancePort1(true), z2 = m_pConversionZ->GetImpedancePort2(true);
                if (in.impedance1 == wanted.impedance1 && in.impedance2 == wanted.impedance2 &&
                    m_pConversionZ->Init(wanted.impedance1, wanted.impedance2) == 0)
                    m_pConversionZ->SetImpedances(z1, z2);
            }
            // A calibration in force (the profile opened while the program runs) gives its data at its own
            // impedances, whatever calibration the profile was saved with: the conversion starts from them, to the
            // profile's impedances when it converts, else it names them.
            // Port by port: one-port calibrations of the two ports may be at two impedances.
            const double z1 = m_pConversionZ->GetImpedancePort1(true), z2 = m_pConversionZ->GetImpedancePort2(true);
            auto [old1, old2] = CalibrationImpedances(*m_pConversionZ);
            if (CalibrationImpedancesInForce(m_vCalibrations, nullptr, old1, old2) &&
                m_pConversionZ->Init(old1, old2) == 0 && m_pConversionZ->IsEnabled())
                m_pConversionZ->SetImpedances(z1, z2);
        }
        m_currentSweep.dPower2Offset = offset;
        UpdateMask();
    }
    SendImpedances();
    SendPort2PowerOffset(offset);
    UpdateCalibStatus();
    RefreshPortConfigurationDialog(offset);
    if (!unread.empty())
        platform::MessageBoxAsync(
            TrSarvena("Цепи встраивания/исключения не загружены и не применяются:") + unread,
            TrSarvena("Ошибка при открытии файла"), platform::MB_OK | platform::MB_ICONWARNING);
    return 0;
}

int TCorrectix::SaveCalibrationToFile(const std::string& fileName, std::string* reason)
{
    SVCore::CXMLDocument doc;
    doc.SetMaxBytes(CalibrationFileBound());  // a file that would not load again is not written
    pugi::xml_node root = doc.New("calibData");
    if (!root) return -1;
    {
        CSafeLock lock(DataLock());
        for (CCustomCalibration* c : m_vCalibrations) c->Serialize(root);
    }
    if (!doc.Save(fileName)) {
        LogEvent(FormatArgs(TrSarvena("%0: калибровочные данные не сохранены в \"%1\": %2"), Name(), fileName.c_str(),
                            doc.LastError().c_str()));
        if (reason) *reason = doc.LastError();
        return -1;
    }
    return 0;
}

std::size_t TCorrectix::CalibrationFileMaxBytes(std::size_t points) const
{
    // The root element, the impedance element and the declaration.
    std::size_t bytes = std::size_t(4) << 10;
    for (const CCustomCalibration* c : m_vCalibrations) bytes += c->MaxTextBytes(points);
    return bytes;
}

std::size_t TCorrectix::CalibrationFileBound() const
{
    const std::size_t bound =
        m_nCalibrationFileBound ? m_nCalibrationFileBound : CalibrationFileMaxBytes(SVCore::SInputLimits::kMaxPoints);
    return std::min(bound, SVCore::CXMLDocument::kMaxDocumentBytes);
}

int TCorrectix::LoadCalibrationFromFile(const std::string& fileName, bool quiet)
{
    if (m_nExclusive > 0 && InGuiThread()) {
        // Another load or a converter upload is under way (this one came through its wait or its question):
        // the user's file is loaded after it; a script learns that this one was not.
        if (!quiet && DeferWhileExclusive([this, fileName] { LoadCalibrationFromFile(fileName, false); })) return 0;
        LogEvent(FormatArgs(TrSarvena("%0: файл калибровки \"%1\" не загружен: идёт загрузка или передача другой "
                                      "калибровки"),
                            Name(), fileName.c_str()));
        return -1;
    }
    if (m_bMeasuring || m_bReceiverRun || (m_pWizard && m_pWizard->Active())) {
        // A power, receiver or wizard run is filling one of the calibrations a file replaces (its waits let a
        // script's call in): the file would take that calibration from under it.
        LogEvent(FormatArgs(TrSarvena("%0: файл калибровки \"%1\" не загружен: идёт калибровка"), Name(),
                            fileName.c_str()));
        if (!quiet)
            platform::MessageBox(
                FormatArgs(TrSarvena("Не удалось загрузить калибровочные данные из файла \"%0\""), fileName.c_str()) +
                    "\n\n" + TrSarvena("Идёт калибровка."),
                TrSarvena("Ошибка при открытии файла"), platform::MB_OK | platform::MB_ICONERROR);
        return -1;
    }
    CExclusive exclusive(*this);
    // Reading the file holds no lock.
    SVCore::CXMLDocument doc;
    doc.SetMaxBytes(CalibrationFileBound());
    doc.SetUtf8Only(true);  // written only in UTF-8: another encoding would be converted into a second copy
    if (!doc.Open(fileName)) {
        LogEvent(FormatArgs(TrSarvena("%0: файл калибровки \"%1\" не открыт: %2"), Name(), fileName.c_str(),
                            doc.LastError().c_str()));
        // The user who chose the file is told (a script has the result): a menu command that ends in silence
        // reads as a file loaded, while the calibration in force is still the old one.
        if (!quiet)
            platform::MessageBox(FormatArgs(TrSarvena("Не удалось загрузить калибровочные данные из файла \"%0\""),
                                            fileName.c_str()) +
                                     "\n\n" + doc.LastError(),
                                 TrSarvena("Ошибка при открытии файла"), platform::MB_OK | platform::MB_ICONERROR);
        return -1;
    }
    pugi::xml_node root = doc.Doc().child("calibData");
    if (!root) {
        ShowFormatError(fileName);
        return 1;
    }
    // The swap: the old calibrations are kept in their own XML form, so that a refused file leaves them as
    // they were.
    std::vector<CCustomCalibration*> fired;
    CCustomCalibration* reference = nullptr;
    int stop = 0;
    std::vector<CCustomCalibration*> toSend;
    CSweepParameters stored, current, impedances;
    bool accepted = false;
    {
        CSafeLock lock(DataLock());
        pugi::xml_document backup;
        pugi::xml_node keep = backup.append_child("calibData");
        for (CCustomCalibration* c : m_vCalibrations) c->Serialize(keep);
        std::vector<bool> enabled;
        for (CCustomCalibration* c : m_vCalibrations) enabled.push_back(c->IsEnabled());
        DropData(m_vCalibrations, fired);
        for (CCustomCalibration* c : m_vCalibrations) {
            const std::string id = c->GetParameter("id");
            if (id.empty()) continue;
            pugi::xml_node el = root.find_child_by_attribute("calibration", "type", id.c_str());
            if (!el) continue;
            stop = c->Deserialize(el);
            if (stop != 0) break;
            if (c->GetCorrectionMask() != 0) {
                c->SetEnabled(true);
                if (!reference || (c->GetCorrectionMask() & CORR_TWO_PORT)) reference = c;
                toSend.push_back(c);
            }
        }
        accepted = stop == 0 && reference != nullptr;
        if (accepted) {
            // A sweep that the device cannot take is as bad as a damaged file.
            const CFrequencyParameter* f = reference->GetCalSweep().GetFreqPrm();
            if (f && (f->ValuesCount() == 0 || f->ValuesCount() > 100010)) accepted = false;
            for (unsigned k = 0; f && k < f->ValuesCount(); ++k)
                if (!std::isfinite(f->Value(k))) accepted = false;
            for (CCustomCalibration* c : toSend)
                if (!DeviceTableSound(c) || !ConverterSettingsSound(c) || !GridAtOrAboveZero(c)) accepted = false;
            // The impedances go to the device port by port: a file of one-port calibrations of the two ports may
            // hold two, each checked as the reference's are.
            impedances = reference->GetCalSweep();
            CalibrationImpedancesInForce(toSend, reference, impedances.dImpedance1, impedances.dImpedance2);
            if (!DeviceSettingsSound(impedances)) accepted = false;
        }
        if (!accepted) {
            std::vector<CCustomCalibration*> none;
            DropData(m_vCalibrations, none);
            for (std::size_t k = 0; k < m_vCalibrations.size(); ++k) {
                CCustomCalibration* c = m_vCalibrations[k];
                const std::string id = c->GetParameter("id");
                if (!id.empty())
                    if (pugi::xml_node el = keep.find_child_by_attribute("calibration", "type", id.c_str()))
                        c->Deserialize(el);
                c->SetEnabled(enabled[k]);
            }
            fired.clear();
        } else {
            stored = reference->GetCalSweep();
            current = m_currentSweep;
            if (m_pConversionZ) {
                m_pConversionZ->Init(impedances.dImpedance1, impedances.dImpedance2);
                m_pConversionZ->SetEnabled(false);
            }
            m_currentSweep.dPower2Offset = stored.dPower2Offset;
            UpdateMask();
            if (!quiet) m_bHoldRangeNotice = true;
        }
    }
    doc.Close();  // the text is done with: it is not held while the question below waits
    for (CCustomCalibration* c : fired) c->OnReset(c);
    if (!accepted) {
        m_bHoldRangeNotice = false;
        if (stop != -5) ShowFormatError(fileName);
        UpdateCalibStatus();
        return 1;
    }
    for (CCustomCalibration* c : toSend) SendParametersToDevice(c);
    // The device's sweep follows the calibration when the user wants it.
    const CFrequencyParameter* f = stored.GetFreqPrm();
    const bool powerDiffers = !std::isnan(stored.dPower) && stored.dPower != current.dPower;
    const bool differs = f && (stored.nFreqStart != current.nFreqStart || stored.nFreqPoints != current.nFreqPoints ||
                               stored.nFreqStop != current.nFreqStop || powerDiffers);
    bool sweepSet = false;
    if (differs && !quiet) {
        const int answer = platform::MessageBox(
            TrSarvena("Установить параметры сканирования в соответствии с калибровочными данными?"),
            TrSarvena("Загрузка калибровочных данных VX7"), platform::MB_YESNO | platform::MB_ICONWARNING);
        if (answer == platform::IDYES) {
            sweepSet = true;
            const int n = int(f->ValuesCount());
            auto* prm = new CDevParameter(f->ParameterID(), n, 6, 0, MI_SET);
            for (int k = 0; k < n; ++k) prm->SetValue(k, f->Value(unsigned(k)));
            SendRetry(oCmd, prm);
            if (powerDiffers) {
                // In the form that names its leading values (as the power runs give the output back): the device
                // plug-in takes the power of that form for its later sweeps, while a bare one would be set once
                // and replaced by its own power at the next sweep, and the echo would still say it was set.
                CSweepParameters power = current;
                power.dPower = stored.dPower;
                SendRFOutput(power, false, -1, 0);
            }
            if (std::isfinite(stored.dIFFilter) && stored.dIFFilter > 0 && stored.dIFFilter != current.dIFFilter) {
                auto* bw = new CDevParameter(P_IF_BANDWIDTH, 1, 4, 0, MI_SET);
                bw->SetValue(0, stored.dIFFilter);
                SendRetry(oCmd, bw);
            }
        }
    }
    // The sweep stays as it was: its range is settled now. A new sweep is settled by the device's echo.
    if (!sweepSet) m_bHoldRangeNotice = false;
    SendImpedances();
    SendPort2PowerOffset(stored.dPower2Offset);
    UpdateCalibStatus();
    SetCorrectionEnabled(true);
    RefreshPowerDialogs();
    RefreshPortConfigurationDialog(stored.dPower2Offset);
    return 0;
}

// The file dialogs of the menu commands: the calibration data folder, .vx7c files; a save asks before it
// overwrites. "" when cancelled, or headless without a chooser.
std::string TCorrectix::CalibrationFileDialog(bool save)
{
    if (ChooseCalibrationFile) return ChooseCalibrationFile(save);
    QWidget* parent = GetParent();
    if (!parent) {
        LogEvent(FormatArgs(TrSarvena("%0: выбор файла калибровки недоступен без окна"), Name()));
        return {};
    }
    const QString folder = QString::fromStdString(GetSVDir(SVD_USER_DATA));
    // The catalogue's text names the pattern; upper-case names of older files are taken as well.
    const QString filter =
        QString::fromStdString(TrSarvena("Калибровочные данные VX7 (*.vx7c)")).replace("(*.vx7c)", "(*.vx7c *.VX7C)");
    QString name;
    if (save) {
        platform::CFileDialog dialog(parent, QString(), folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("vx7c");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) name = dialog.selectedFiles().front();
    } else {
        name = platform::GetOpenFileName(parent, QString(), folder, filter);
    }
    return name.toStdString();
}

void TCorrectix::OnLoadCalibration(IMenuItem*)
{
    const std::string file = CalibrationFileDialog(false);
    if (!file.empty()) LoadCalibrationFromFile(file, false);
}

void TCorrectix::OnSaveCalibration(IMenuItem*)
{
    const std::string file = CalibrationFileDialog(true);
    if (file.empty()) return;
    // The box names the reason (a full disk, no permission): the user should not need the event log for it.
    std::string reason;
    if (SaveCalibrationToFile(file, &reason) != 0) {
        std::string text = FormatArgs(TrSarvena("Не удалось сохранить калибровочные данные в файл \"%0\""), file.c_str());
        if (!reason.empty()) text += "\n\n" + reason;
        platform::MessageBox(text, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
    }
}

void TCorrectix::OnKitList(IMenuItem*)
{
    QWidget* parent = GetParent();
    if (!parent || !m_pFolderKitList) {
        // Headless: no dialog; the modal answer is Cancel and the list stays as it was.
        LogEvent(FormatArgs(TrSarvena("%0: список калибровочных наборов: %1"), Name(),
                            m_pFolderKitList ? m_pFolderKitList->KitFolder().c_str() : GetSVDir(SVD_CALKITS).c_str()));
        return;
    }
    TCalKitListForm form(*m_pFolderKitList, parent);
    form.ShowModal();
}
