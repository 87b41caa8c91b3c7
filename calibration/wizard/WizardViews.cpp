#include "WizardViews.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QResizeEvent>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <Catalogue.h>
#include <CustomWizard.h>
#include <OltBitBtn.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <StepView.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "CalibrationMeasurement.h"
#include "Etalonbank.h"
#include "ICalKitList.h"
#include "KitSetup.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

void Warn(const std::string& text)
{
    platform::MessageBox(text, TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
}

std::string ConnectorText(const SEConnector& c)
{
    wchar_t buffer[33] = {};
    std::string gender;
    if (EbkGetStringByID(1, c.gender, buffer, 32) >= 0) gender = GetKeywordText(WideToUtf8(buffer).c_str());
    if (gender == "0") gender.clear();
    return gender.empty() ? c.type : c.type + " " + gender;
}

}  // namespace

// ---- step tree

void CStepViewAdapter::Clear()
{
    m_view.Clear();
}

int CStepViewAdapter::AddItem(const std::string& text)
{
    return m_view.AddItem(Q(text));
}

void CStepViewAdapter::AddSubItem(int group, const std::string& text, int step)
{
    m_view.AddSubItem(group, Q(text), step);
}

int CStepViewAdapter::CalculateWidth()
{
    return m_view.CalculateWidth();
}

void CStepViewAdapter::SelectStep(int step)
{
    m_view.SelectStep(step);
}

void CStepViewAdapter::SetStepMarked(int step, bool marked)
{
    m_view.SetStepMarked(step, marked);
}

void CStepViewAdapter::AllowStepSelect(bool allow)
{
    m_view.AllowStepSelect(allow);
}

// ---- window

CQtWizardWindow::CQtWizardWindow(TCustomWizard& wizard) : m_wizard(wizard), m_tree(*wizard.StepTree())
{
    m_wizard.resize(650, 380);
}

void CQtWizardWindow::SetFrame(EWizardFrame frame)
{
    QWidget* w = nullptr;
    switch (frame) {
    case EWizardFrame::Method: w = m_frames.size() > 0 ? m_frames[0] : nullptr; break;
    case EWizardFrame::KitSetup: w = m_frames.size() > 1 ? m_frames[1] : nullptr; break;
    case EWizardFrame::CalibrationSetup: w = m_frames.size() > 2 ? m_frames[2] : nullptr; break;
    case EWizardFrame::UserCalibration: w = m_user; break;
    case EWizardFrame::None: break;
    }
    m_wizard.SetFrame(w);
}

void CQtWizardWindow::SetCaption(const std::string& caption)
{
    m_wizard.SetCaption(Q(caption));
}

void CQtWizardWindow::SetText(const std::string& text)
{
    QString t = Q(text);
    t.remove('\r');
    m_wizard.SetText(t);
}

void CQtWizardWindow::SetWindowText(const std::string& text)
{
    m_wizard.setWindowTitle(Q(text));
}

void CQtWizardWindow::SetCheckBox(bool checked)
{
    m_wizard.SetCheckBox(checked);
}

void CQtWizardWindow::VisibleCheckBox(bool visible)
{
    m_wizard.VisibleCheckBox(visible);
}

void CQtWizardWindow::SetErrorState(bool error)
{
    m_wizard.SetErrorState(error);
}

void CQtWizardWindow::AllowBack(bool allow)
{
    m_wizard.AllowBack(allow);
}

void CQtWizardWindow::AllowForward(bool allow)
{
    m_bForwardAllowed = allow;
    m_wizard.AllowForward(allow && !m_bForwardDisabled);
}

void CQtWizardWindow::LastStep(bool last)
{
    m_wizard.LastStep(last);
}

void CQtWizardWindow::VisibleProgress(bool visible)
{
    m_bProgress = visible;
    m_wizard.VisibleProgress(visible);
    m_wizard.VisibleProgressAbort(m_bProgress && m_bAbort);
}

void CQtWizardWindow::VisibleProgressAbort(bool visible)
{
    // The abort button belongs to a measurement's progress: it shows only with it.
    m_bAbort = visible;
    m_wizard.VisibleProgressAbort(m_bProgress && m_bAbort);
}

void CQtWizardWindow::SetProgress(double progress)
{
    m_wizard.SetProgress(progress);
}

void CQtWizardWindow::SetTreeVisible(bool visible)
{
    m_wizard.SetTreeVisible(visible);
}

void CQtWizardWindow::SetTreeWidth(int width)
{
    m_wizard.SetTreeWidth(width);
}

void CQtWizardWindow::SetHelpID(int id)
{
    m_wizard.SetHelpID(id);
}

void CQtWizardWindow::SetTweak(bool enabled)
{
    m_wizard.SetTweak(enabled ? QKeySequence(Qt::CTRL | Qt::Key_S) : QKeySequence());
}

void CQtWizardWindow::DisableForward(bool disabled)
{
    m_bForwardDisabled = disabled;
    m_wizard.AllowForward(m_bForwardAllowed && !disabled);
}

void CQtWizardWindow::SetEnabled(bool enabled)
{
    m_wizard.setEnabled(enabled);
}

void CQtWizardWindow::ShowModal()
{
    if (!m_wizard.isVisible()) m_wizard.exec();
}

bool CQtWizardWindow::Showing() const
{
    return m_wizard.isVisible();
}

void CQtWizardWindow::Close()
{
    m_wizard.Close();
}

void CQtWizardWindow::SetModalResult(int result)
{
    // Closing without reject(): the logic runs its own Cancel.
    if (result != 0 && m_wizard.isVisible()) m_wizard.done(result == 1 ? QDialog::Accepted : QDialog::Rejected);
}

// ---- method frame

TFrameCalibrationMethod::TFrameCalibrationMethod(QWidget* parent) : QWidget(parent)
{
    resize(403, 166);
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(Tr("Выберите метод калибровки"), this);
    auto* inner = new QVBoxLayout(box);
    m_pGroup = new QButtonGroup(this);
    int tag = 0;
    for (const char* name : {"&Управляемая (по сценарию)", "Поль&зовательская (в произвольном порядке)",
                             "&Автоматическая (с электронным калибратором)"}) {
        auto* b = new QRadioButton(Tr(name), box);
        inner->addWidget(b);
        m_pGroup->addButton(b, tag++);
        m_buttons.push_back(b);
    }
    layout->addWidget(box);
    layout->addStretch();
    connect(m_pGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (!m_bUpdating) m_logic.OnRadioSelect(ECalMode(id));
    });
}

void TFrameCalibrationMethod::SetParams(SCalParams* params)
{
    m_logic.SetParams(params);
    m_bUpdating = true;
    QSignalBlocker block(m_pGroup);
    // An exclusive group cannot show "none checked" (a mode outside the three).
    m_pGroup->setExclusive(false);
    const int checked = m_logic.Checked();
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        QSignalBlocker blockButton(m_buttons[i]);
        m_buttons[i]->setChecked(int(i) == checked);
    }
    m_pGroup->setExclusive(true);
    m_bUpdating = false;
}

int TFrameCalibrationMethod::ApplyParams(SCalParams& params)
{
    return m_logic.ApplyParams(params);
}

// ---- kit frame

TFrameKitSetup::TFrameKitSetup(ICalKitList* kits, QWidget* parent) : QWidget(parent), m_pKits(kits)
{
    auto* layout = new QVBoxLayout(this);
    auto* ports = new QGroupBox(Tr("Порты"), this);
    auto* pl = new QHBoxLayout(ports);
    m_pPorts = new QButtonGroup(this);
    const char* names[] = {"Порты 1 и 2", "Порт 1", "Порт 2"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(Tr(names[i]), ports);
        m_pPorts->addButton(b, i);
        pl->addWidget(b);
    }
    layout->addWidget(ports);
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(Tr("Соединитель"), this), 0, 1);
    grid->addWidget(new QLabel(Tr("Калибровочный набор"), this), 0, 2);
    m_pCon1 = new QComboBox(this);
    m_pCon2 = new QComboBox(this);
    m_pKit1 = new QComboBox(this);
    m_pKit2 = new QComboBox(this);
    m_pDesc1 = new QLabel("-", this);
    m_pDesc2 = new QLabel("-", this);
    grid->addWidget(new QLabel(Tr("Порт 1:"), this), 1, 0);
    grid->addWidget(m_pCon1, 1, 1);
    grid->addWidget(m_pKit1, 1, 2);
    grid->addWidget(m_pDesc1, 2, 2);
    grid->addWidget(new QLabel(Tr("Порт 2:"), this), 3, 0);
    grid->addWidget(m_pCon2, 3, 1);
    grid->addWidget(m_pKit2, 3, 2);
    grid->addWidget(m_pDesc2, 4, 2);
    layout->addLayout(grid);
    auto* file = new QHBoxLayout();
    m_pUseFile = new QCheckBox(Tr("&Использовать файл описания"), this);
    m_pFile = new QPushButton(Tr("Файл..."), this);
    m_pFileName = new QLabel(this);
    file->addWidget(m_pUseFile);
    file->addWidget(m_pFile);
    file->addWidget(m_pFileName, 1);
    layout->addLayout(file);
    layout->addStretch();
    connect(m_pPorts, &QButtonGroup::idClicked, this, [this](int) { OnParamSelect(); });
    connect(m_pCon1, &QComboBox::currentIndexChanged, this, [this](int) { OnParamSelect(); });
    connect(m_pCon2, &QComboBox::currentIndexChanged, this, [this](int) { OnParamSelect(); });
    connect(m_pFile, &QPushButton::clicked, this, [this] { OnLoadKitClick(); });
}

TFrameKitSetup::~TFrameKitSetup()
{
    if (m_hKit) EbkUnloadKit(m_hKit);
}

void TFrameKitSetup::FillConnectors()
{
    m_vConnectors.clear();
    if (m_pKits)
        for (int k = 0; k < m_pKits->GetKitCount(); ++k)
            for (const SEConnector& c : m_pKits->GetKit(k).connectors)
                if (std::none_of(m_vConnectors.begin(), m_vConnectors.end(),
                                 [&](const SEConnector& e) { return IsSameConnector(e, c); }))
                    m_vConnectors.push_back(c);
    for (QComboBox* box : {m_pCon1, m_pCon2}) {
        QSignalBlocker block(box);
        box->clear();
        for (const SEConnector& c : m_vConnectors) box->addItem(Q(ConnectorText(c)));
    }
}

void TFrameKitSetup::UpdateKitCombos()
{
    const bool ecal = m_params.Mode == CALMODE_ECAL;
    const int ports = m_params.Ports;
    m_pCon1->setEnabled(ports != 2 && !ecal);
    m_pKit1->setEnabled(ports != 2 && !ecal);
    m_pCon2->setEnabled(ports != 1 && !ecal);
    m_pKit2->setEnabled(ports != 1 && !ecal);
    m_pUseFile->setVisible(ecal);
    m_pFile->setVisible(ecal);
    m_pFileName->setVisible(ecal);
    for (QComboBox* box : {m_pKit1, m_pKit2}) {
        QSignalBlocker block(box);
        box->clear();
    }
    if (ecal || !m_pKits) return;
    QComboBox* cons[2] = {m_pCon1, m_pCon2};
    QComboBox* kitBoxes[2] = {m_pKit1, m_pKit2};
    for (int k = 0; k < m_pKits->GetKitCount(); ++k) {
        const SKit kit = m_pKits->GetKit(k);
        for (int p = 0; p < 2; ++p) {
            const int sel = cons[p]->currentIndex();
            const bool any = !cons[p]->isEnabled() || sel < 0 || sel >= int(m_vConnectors.size());
            const bool holds = any || std::any_of(kit.connectors.begin(), kit.connectors.end(), [&](const SEConnector& c) {
                                   return IsSameConnector(c, m_vConnectors[std::size_t(sel)]);
                               });
            if (!holds) continue;
            QSignalBlocker block(kitBoxes[p]);
            // The item holds the kit's path: a rescan may free the list's entries, never a path.
            kitBoxes[p]->addItem(Q(kit.DisplayName()), Q(kit.fileName));
            if (kit.fileName == m_params.KitFileName[p]) kitBoxes[p]->setCurrentIndex(kitBoxes[p]->count() - 1);
        }
    }
}

void TFrameKitSetup::OnParamSelect()
{
    if (m_bUpdating) return;
    m_params.Ports = std::max(0, m_pPorts->checkedId());
    QComboBox* cons[2] = {m_pCon1, m_pCon2};
    for (int p = 0; p < 2; ++p) {
        const int sel = cons[p]->currentIndex();
        if (cons[p]->isEnabled() && sel >= 0 && sel < int(m_vConnectors.size()))
            m_params.Connectors[p] = m_vConnectors[std::size_t(sel)];
    }
    m_bUpdating = true;
    UpdateKitCombos();
    m_bUpdating = false;
}

void TFrameKitSetup::SetParams(SCalParams* params)
{
    if (!params) {
        if (m_hKit) CheckKitResult(EbkUnloadKit(m_hKit));
        m_hKit = 0;
        return;
    }
    if (params->KitHandle && (params->Mode != CALMODE_ECAL || !m_bUseECal)) {
        const int kit = params->KitHandle;
        params->KitHandle = 0;
        CheckKitResult(EbkUnloadKit(kit));
    }
    if (KitListSource) m_pKits = KitListSource();
    m_params = *params;
    m_params.KitHandle = 0;
    m_bUpdating = true;
    if (m_params.Mode == CALMODE_ECAL) {
        if (OnECalConnectRequest) OnECalConnectRequest();
    } else {
        FillConnectors();
        QComboBox* cons[2] = {m_pCon1, m_pCon2};
        for (int p = 0; p < 2; ++p) {
            QSignalBlocker block(cons[p]);
            for (std::size_t i = 0; i < m_vConnectors.size(); ++i)
                if (IsSameConnector(m_vConnectors[i], m_params.Connectors[p])) cons[p]->setCurrentIndex(int(i));
            if (cons[p]->currentIndex() < 0 && cons[p]->count() > 0) cons[p]->setCurrentIndex(0);
        }
    }
    if (QAbstractButton* b = m_pPorts->button(std::clamp(m_params.Ports, 0, 2))) {
        QSignalBlocker block(b);
        b->setChecked(true);
    }
    UpdateKitCombos();
    m_bUpdating = false;
}

int TFrameKitSetup::ApplyParams(SCalParams& params)
{
    const bool ecal = m_params.Mode == CALMODE_ECAL;
    if (ecal && !m_bConnected && !m_hKit && !params.KitHandle) {
        Warn(TrSarvena("Не установлено подключение к электронному калибратору"));
        if (OnECalConnectRequest) OnECalConnectRequest();
        return -1;
    }
    QComboBox* cons[2] = {m_pCon1, m_pCon2};
    QComboBox* kits[2] = {m_pKit1, m_pKit2};
    for (int p = 0; p < 2; ++p)
        if (cons[p]->isEnabled() && cons[p]->currentIndex() < 0) {
            Warn(FormatArgs(TrSarvena("Не указан соединитель для порта %0"), std::to_string(p + 1).c_str()));
            return -1;
        }
    if (!ecal) {
        for (int p = 0; p < 2; ++p)
            if (kits[p]->isEnabled() && kits[p]->currentIndex() < 0) {
                Warn(TrSarvena("Не выбран набор калибровочных мер"));
                return -1;
            }
        for (int p = 0; p < 2; ++p)
            m_params.KitFileName[p] = kits[p]->isEnabled() ? kits[p]->currentData().toString().toStdString() : "";
        int kit = 0;
        if (OpenSetupKit(m_params, kit) != 0) return -1;
        if (params.KitHandle) CheckKitResult(EbkUnloadKit(params.KitHandle));
        params = m_params;
        params.KitHandle = kit;
        params.UseECalDescription = false;
        return 0;
    }
    if (!m_hKit && !params.KitHandle) {
        Warn(TrSarvena("Не задано описание электронного калибратора.\nТребуется загрузить его из файла"));
        OnLoadKitClick();
        return -1;
    }
    const int handle = m_hKit ? m_hKit : params.KitHandle;
    if (m_hKit && params.KitHandle) CheckKitResult(EbkUnloadKit(params.KitHandle));
    m_hKit = 0;
    params = m_params;
    params.KitHandle = handle;
    params.UseECalDescription = m_bUseECal;
    return 0;
}

void TFrameKitSetup::SetECalConnected(bool connected)
{
    m_bConnected = connected;
    if (connected && m_bUseECal && OnECalKitRequest) OnECalKitRequest();
}

int TFrameKitSetup::LoadECalKit(const std::string& fileName)
{
    m_bUseECal = true;
    if (m_hKit) CheckKitResult(EbkUnloadKit(m_hKit));
    m_hKit = 0;
    EbkHandle h = 0;
    if (CheckKitResult(EbkCreateKit(&h, Utf8ToWide(fileName).c_str())) != 0) {
        if (h) EbkUnloadKit(h);
        return -1;
    }
    m_hKit = h;
    const std::string description = GetKitParameter(h, "description");
    m_pDesc1->setText(description.empty() ? "-" : Q(description));
    m_pDesc2->setText(m_pDesc1->text());
    QSignalBlocker block(m_pUseFile);
    m_pUseFile->setChecked(false);
    return 0;
}

void TFrameKitSetup::OnLoadKitClick()
{
    const QString path = QFileDialog::getOpenFileName(this, Tr("Описание электронного калибратора"), QString(),
                                                      Tr("Калибровочные наборы (*.okf)"));
    if (path.isEmpty()) return;
    const int kit = LoadKitFile(path.toUtf8().constData(), true);
    if (!kit) {
        Warn(TrSarvena("Выбранный набор не поддерживается электронным калибратором"));
        return;
    }
    if (m_hKit) CheckKitResult(EbkUnloadKit(m_hKit));
    m_hKit = kit;
    m_bUseECal = false;
    m_params.KitFileName[0] = path.toStdString();
    m_params.KitFileName[1].clear();
    m_pFileName->setText(QFileInfo(path).fileName());
    QSignalBlocker block(m_pUseFile);
    m_pUseFile->setChecked(true);
}

// ---- calibration frame

TFrameCalibrationSetup::TFrameCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations,
                                               CSafeObject& lock, QWidget* parent)
    : QWidget(parent), m_setup(std::move(calibrations), lock)
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout();
    form->addWidget(new QLabel(Tr("Вариант набора:"), this), 0, 0);
    m_pVariants = new QComboBox(this);
    form->addWidget(m_pVariants, 0, 1);
    form->addWidget(new QLabel(Tr("Тип калибровки:"), this), 1, 0);
    m_pTypes = new QComboBox(this);
    form->addWidget(m_pTypes, 1, 1);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);
    for (int i = 0; i < 5; ++i) {
        auto* box = new QCheckBox(this);
        box->hide();
        layout->addWidget(box);
        m_vOptions.push_back(box);
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            if (m_bUpdating || m_setup.SelectedType() < 0) return;
            CCustomCalibration* c = m_setup.Types()[std::size_t(m_setup.SelectedType())];
            CCalibrationOptionList* list = c->GetOptionList();
            SOption* o = list ? list->GetItem(unsigned(i)) : nullptr;
            if (!o) return;
            o->Value = on;
            c->OptionChanged(o);
        });
    }
    m_pNoise = new QWidget(this);
    auto* noise = new QGridLayout(m_pNoise);
    noise->setContentsMargins(0, 0, 0, 0);
    noise->addWidget(new QLabel(Tr("Файл ГШ:"), m_pNoise), 0, 0);
    m_pEnr = new QLineEdit(m_pNoise);
    m_pEnr->setReadOnly(true);
    noise->addWidget(m_pEnr, 0, 1);
    noise->addWidget(new QLabel(Tr("Фильтр ПЧ, Гц:"), m_pNoise), 1, 0);
    m_pIF = new QDoubleSpinBox(m_pNoise);
    m_pIF->setRange(1, 1e7);
    m_pIF->setDecimals(0);
    noise->addWidget(m_pIF, 1, 1);
    m_pNoise->hide();
    layout->addWidget(m_pNoise);
    m_pError = new QLabel(this);
    m_pError->setWordWrap(true);
    m_pError->setStyleSheet("color: #b00000");
    m_pError->hide();
    layout->addWidget(m_pError);
    layout->addStretch();
    connect(m_pVariants, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (m_bUpdating) return;
        m_setup.SelectVariant(i);
        FillTypes();
    });
    connect(m_pTypes, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (m_bUpdating) return;
        m_setup.SelectCalibration(i);
        ShowOptions();
    });
}

void TFrameCalibrationSetup::SetParameters(SCalParams& params)
{
    m_setup.SetParameters(params);
    m_bUpdating = true;
    {
        QSignalBlocker block(m_pVariants);
        m_pVariants->clear();
        for (const CCalibrationSetup::SVariant& v : m_setup.Variants()) m_pVariants->addItem(Q(v.text));
        m_pVariants->setCurrentIndex(m_setup.SelectedVariant());
        m_pVariants->setEnabled(m_pVariants->count() > 1);
    }
    m_pEnr->setText(Q(m_setup.EnrFile));
    m_bUpdating = false;
    FillTypes();
}

void TFrameCalibrationSetup::FillTypes()
{
    m_bUpdating = true;
    {
        QSignalBlocker block(m_pTypes);
        m_pTypes->clear();
        for (CCustomCalibration* c : m_setup.Types()) m_pTypes->addItem(Q(c->GetParameter("name")));
        m_pTypes->setCurrentIndex(m_setup.SelectedType());
        m_pTypes->setEnabled(m_pTypes->count() > 1);
    }
    m_pError->setText(Q(m_setup.Warning()));
    m_pError->setVisible(!m_setup.Warning().empty());
    m_bUpdating = false;
    ShowOptions();
}

void TFrameCalibrationSetup::ShowOptions()
{
    m_bUpdating = true;
    CCustomCalibration* c =
        m_setup.SelectedType() >= 0 ? m_setup.Types()[std::size_t(m_setup.SelectedType())] : nullptr;
    CCalibrationOptionList* list = c ? c->GetOptionList() : nullptr;
    for (std::size_t i = 0; i < m_vOptions.size(); ++i) {
        SOption* o = list ? list->GetItem(unsigned(i)) : nullptr;
        QCheckBox* box = m_vOptions[i];
        if (!o || !o->visible) {
            box->hide();
            continue;
        }
        QSignalBlocker block(box);
        box->setText(Q(o->name));
        box->setChecked(o->Value);
        box->setEnabled(!o->disabled);
        box->setToolTip(Q(o->hint));
        box->show();
    }
    m_pNoise->setVisible(c && c->GetParameter("id") == "NF");
    m_bUpdating = false;
}

int TFrameCalibrationSetup::ApplyParams(SCalParams& params)
{
    m_setup.IFBandwidth = m_pNoise->isVisible() ? m_pIF->value() : 0;
    return m_setup.ApplyParams(params);
}

// ---- custom-order frame

namespace {

// The mark of a measured standard.
QIcon MeasuredGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 140, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return QIcon(pixmap);
}

constexpr int kRowButtonHeight = 25;
constexpr int kEditWidth = 90;

}  // namespace

TFrameUserCalibration::TFrameUserCalibration(CCustomCalibration* calibration, SCalParams* params,
                                             std::function<void()> onMeasure, QWidget* parent)
    : QWidget(parent), m_logic(calibration, params, std::move(onMeasure))
{
    resize(403, 166);
    m_pHeadStandards = new QLabel(Tr("Меры"), this);
    m_pHeadMin = new QLabel(Tr("Мин. частота"), this);
    m_pHeadMax = new QLabel(Tr("Макс. частота"), this);
    for (QLabel* head : {m_pHeadStandards, m_pHeadMin, m_pHeadMax}) {
        head->adjustSize();
        head->move(5, 12);
    }
    m_pStatus = new QLabel(this);
    m_pStatus->setWordWrap(true);
    m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pMeasure = new TOltBitBtn(this);
    m_pMeasure->setText(Tr("Измерение"));
    m_pMeasure->resize(100, kRowButtonHeight);
    connect(m_pMeasure, &QPushButton::clicked, this, [this] { m_logic.ButtonMeasureClick(); });
    m_logic.OnChanged = [this] { Render(); };
    Render();
}

int TFrameUserCalibration::SetStep(CCalibrationStep* step)
{
    return m_logic.SetStep(step);
}

void TFrameUserCalibration::SetStatus(const std::string& text)
{
    m_logic.SetStatus(text);
}

std::string TFrameUserCalibration::Status() const
{
    return m_logic.Status();
}

void TFrameUserCalibration::AddStandardRow()
{
    const int top = 35 + int(m_vRows.size()) * (kRowButtonHeight + 5);
    SRow row;
    row.button = new TOltBitBtn(this);
    row.button->hide();
    row.button->setGeometry(5, top, 230, kRowButtonHeight);
    const std::size_t index = m_vRows.size();
    connect(row.button, &QPushButton::clicked, this, [this, index] { m_logic.OnMeasureStandard(index); });
    row.max = new QLineEdit(this);
    row.min = new QLineEdit(this);
    for (QLineEdit* e : {row.min, row.max}) {
        e->hide();
        e->setReadOnly(true);
        e->setEnabled(false);
        e->resize(kEditWidth, kRowButtonHeight - 2);
    }
    row.max->move(width() - kEditWidth - 7, top + 1);
    row.min->move(row.max->x() - kEditWidth - 5, top + 1);
    m_vRows.push_back(row);
    if (m_vRows.size() > 1) ArrangeRows();
}

void TFrameUserCalibration::ArrangeRows()
{
    for (std::size_t i = 0; i < m_vRows.size(); ++i) {
        SRow& r = m_vRows[i];
        r.max->move(width() - r.max->width() - 7, r.max->y());
        r.min->move(r.max->x() - r.min->width() - 5, r.min->y());
        if (i == 0) {
            auto centre = [](QLabel* head, QWidget* column) {
                head->move(column->x() + (column->width() - head->width()) / 2, head->y());
            };
            centre(m_pHeadStandards, r.button);
            centre(m_pHeadMin, r.min);
            centre(m_pHeadMax, r.max);
        }
    }
    // The status at the bottom left, the page's button at the bottom right.
    m_pMeasure->move(width() - m_pMeasure->width() - 7, height() - m_pMeasure->height() - 7);
    m_pStatus->setGeometry(5, height() - 67, std::max(40, m_pMeasure->x() - 15), 60);
}

void TFrameUserCalibration::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ArrangeRows();
}

void TFrameUserCalibration::Render()
{
    const auto& rows = m_logic.Rows();
    while (m_vRows.size() < rows.size()) AddStandardRow();
    ArrangeRows();
    const QIcon glyph = MeasuredGlyph();
    // Rows from the last one shown on are hidden, the last first.
    for (std::size_t i = m_vRows.size(); i-- > 0;) {
        SRow& r = m_vRows[i];
        const bool shown = i < rows.size() && rows[i].visible;
        if (!shown) {
            r.button->hide();
            r.min->hide();
            r.max->hide();
            continue;
        }
        const SStandardRow& row = rows[i];
        r.button->setText(Q(row.caption));
        r.button->setIcon(row.measured ? glyph : QIcon());
        r.button->setProperty("standard", row.standard);
        r.button->setEnabled(row.enabled);
        r.min->setText(Q(row.fmin));
        r.max->setText(Q(row.fmax));
        r.button->show();
        r.min->show();
        r.max->show();
    }
    for (QLabel* head : {m_pHeadStandards, m_pHeadMin, m_pHeadMax}) head->setVisible(m_logic.HeadsVisible());
    m_pMeasure->setVisible(m_logic.MeasureVisible());
    m_pMeasure->setEnabled(m_logic.MeasureEnabled());
    QString status = Q(m_logic.Status());
    status.remove('\r');
    m_pStatus->setText(status);
}

// ---- ECal wait

TFormEcalWait::TFormEcalWait(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Tr("Электронный калибратор"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(Tr("Чтение описания электронного калибратора..."), this);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, 100);
    auto* cancel = new QPushButton(Tr("Отмена"), this);
    layout->addWidget(text);
    layout->addWidget(m_pProgress);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, &TFormEcalWait::reject);
    resize(360, 120);
}

void TFormEcalWait::SetProgress(double progress)
{
    if (!(progress >= 0)) progress = 0;
    m_pProgress->setValue(int(std::min(progress, 1.0) * 100));
}

void TFormEcalWait::reject()
{
    if (OnClose) OnClose();
    QDialog::reject();
}

// ---- frames

CQtWizardFrames::CQtWizardFrames(TCustomWizard& wizard, CQtWizardWindow& window, TFrameCalibrationMethod& method,
                                 TFrameKitSetup& kit, TFrameCalibrationSetup& calibration)
    : m_wizard(wizard), m_window(window), m_method(method), m_kit(kit), m_calibration(calibration)
{
    m_window.SetFrames(&method, &kit, &calibration);
}

IUserCalibrationFrame* CQtWizardFrames::CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                                        std::function<void()> onMeasure)
{
    auto* frame = new TFrameUserCalibration(calibration, &params, std::move(onMeasure), &m_wizard);
    m_window.SetUserFrame(frame);
    return frame;
}

void CQtWizardFrames::DestroyUserFrame(IUserCalibrationFrame* frame)
{
    auto* widget = dynamic_cast<TFrameUserCalibration*>(frame);
    if (!widget) return;
    m_wizard.RemoveFrame(widget);
    m_window.SetUserFrame(nullptr);
    widget->deleteLater();
}
