/*
 * Qt side of the calibration wizard. It holds an adapter that lets the tree builder fill the
 * wizard's step view. A window wrapper passes the wizard logic's calls on to TCustomWizard. There
 * are four page widgets for method, kit, calibration type and custom order, and the electronic
 * calibrator's wait dialog. Each page passes user input to its logic object and redraws from that
 * object's state in Refresh or Render. Signals are blocked while redrawing, so the redraw does not
 * feed back into the logic. CQtWizardFrames hands the fixed pages to the window, and it creates
 * and destroys the custom-order page.
 */
#include "WizardViews.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <FileDialogs.h>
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
#include <QTimer>
#include <QVBoxLayout>

#include <Catalogue.h>
#include <CustomWizard.h>
#include <OltBitBtn.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <OltSpinEdit.h>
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

[[maybe_unused]] void Warn(const std::string& text)
{
    platform::MessageBox(text, TrSarvena("Мастер калибровки VX7"), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

// ---- step tree

void CStepViewAdapter::Clear()
{
    m_view.Clear();
}

int CStepViewAdapter::AddItem(const std::string& text)
{
    // The group index the view returns is the one CreateWizardTree later passes back to
    // AddSubItem.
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
    // The adapter m_tree wraps the wizard's own step view, so StepTree() must return a view by the
    // time this window is made.
    m_wizard.resize(650, 380);
}

void CQtWizardWindow::SetFrame(EWizardFrame frame)
{
    // A page not yet handed over with SetFrames, or a custom-order page not yet created, gives
    // null, and the wizard is left with no page.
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
    // Carriage returns are dropped, so a CR LF text shows one line break per line end.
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
    // Forward is enabled only while the logic allows it and DisableForward has not blocked it.
    // Both flags are kept so that either one can be lifted without losing the other:
    // AllowForward(true) while disabled keeps the button off, and a later DisableForward(false)
    // turns it on.
    m_bForwardAllowed = allow;
    m_wizard.AllowForward(allow && !m_bForwardDisabled);
}

void CQtWizardWindow::LastStep(bool last)
{
    m_wizard.LastStep(last);
}

void CQtWizardWindow::VisibleProgress(bool visible)
{
    // The abort button's visibility is worked out again from both flags, so hiding the progress
    // also hides abort.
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
    // An empty key sequence removes the Ctrl+S shortcut.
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
    // exec() only runs while the dialog is hidden, so a second call while it is showing starts no
    // nested event loop.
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

// A result of 0 leaves the dialog open, 1 accepts it and any other value rejects it; done() is
// only called while the dialog is visible.
void CQtWizardWindow::SetModalResult(int result)
{
    // Closing without reject(): the logic runs its own Cancel.
    if (result != 0 && m_wizard.isVisible()) m_wizard.done(result == 1 ? QDialog::Accepted : QDialog::Rejected);
}

void CQtWizardWindow::SetCloseQuery(std::function<bool()> query)
{
    m_wizard.CloseQuery = std::move(query);
}

// ---- method frame

TFrameCalibrationMethod::TFrameCalibrationMethod(QWidget* parent) : QWidget(parent)
{
    resize(403, 166);
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(Tr("Выберите метод калибровки"), this);
    auto* inner = new QVBoxLayout(box);
    m_pGroup = new QButtonGroup(this);
    // Button ids 0, 1, 2 follow the order of the names and are passed to the logic as ECalMode
    // values, so the order of the names must be the order of the modes.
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
        // m_bUpdating drops clicks that arrive while SetParams is setting the buttons.
        if (!m_bUpdating) m_logic.OnRadioSelect(ECalMode(id));
    });
}

void TFrameCalibrationMethod::SetParams(SCalParams* params)
{
    m_logic.SetParams(params);
    // The group's and each button's signals are blocked as well as the flag being set, so checking
    // buttons from here never reaches OnRadioSelect.
    m_bUpdating = true;
    QSignalBlocker block(m_pGroup);
    // An exclusive group cannot show "none checked" (a mode outside the three).
    m_pGroup->setExclusive(false);
    // A checked index outside 0..2 leaves every button unchecked, which works only because
    // exclusivity is off until the loop ends.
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

TFrameKitSetup::TFrameKitSetup(ICalKitList* kits, QWidget* parent) : QWidget(parent), m_logic(kits), m_pGivenKits(kits)
{
    resize(638, 170);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout();
    auto* ports = new QGroupBox(Tr("Используемые порты"), this);
    ports->setToolTip(Tr("Выбор портов, используемых при калибровке"));
    auto* pl = new QHBoxLayout(ports);
    m_pPorts = new QButtonGroup(this);
    // The ids 0..2 are the port choice passed to SelectPorts and read back as v.ports in Refresh.
    const char* names[] = {"порты 1, 2", "порт 1", "порт 2"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(Tr(names[i]), ports);
        m_pPorts->addButton(b, i);
        pl->addWidget(b);
    }
    top->addWidget(ports, 1);
    m_pKitList = new QPushButton(Tr("Список калибровочных наборов..."), this);
    m_pKitList->setToolTip(Tr("Список доступных калибровочных наборов"));
    top->addWidget(m_pKitList, 0, Qt::AlignBottom);
    layout->addLayout(top);

    auto* config = new QGroupBox(Tr("Конфигурация портов исследуемого устройства"), this);
    auto* grid = new QGridLayout(config);
    grid->addWidget(new QLabel(Tr("Соединитель:"), config), 0, 1);
    grid->addWidget(new QLabel(Tr("Калибровочный набор:"), config), 0, 2);
    grid->addWidget(new QLabel(Tr("Описание набора:"), config), 0, 3);
    for (int p = 0; p < 2; ++p) {
        m_pPortLabel[p] = new QLabel(Tr(p == 0 ? "Порт 1:" : "Порт 2:"), config);
        m_pCon[p] = new QComboBox(config);
        // Connector and kit names are read whole ("3,5/SMA розетка", "Электронный калибратор (имитатор)
        // №ECAL-1"): each box follows its longest name (see Refresh); the description column wraps instead.
        m_pCon[p]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        m_pKit[p] = new QComboBox(config);
        m_pKit[p]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        m_pKit[p]->setMinimumContentsLength(16);
        m_pDesc[p] = new QLabel(config);
        // A long description wraps within its column (the whole text is its hint) instead of widening the
        // wizard.
        m_pDesc[p]->setWordWrap(true);
        m_pDesc[p]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_pDesc[p]->setMinimumWidth(120);
        grid->addWidget(m_pPortLabel[p], p + 1, 0);
        grid->addWidget(m_pCon[p], p + 1, 1);
        grid->addWidget(m_pKit[p], p + 1, 2);
        grid->addWidget(m_pDesc[p], p + 1, 3);
        // Index changes go straight to the logic. Refresh blocks each box's signals while it
        // refills it, so clear() and addItem() do not call SelectConnector or SelectKit.
        connect(m_pCon[p], &QComboBox::currentIndexChanged, this, [this, p](int i) { m_logic.SelectConnector(p, i); });
        connect(m_pKit[p], &QComboBox::currentIndexChanged, this, [this, p](int i) { m_logic.SelectKit(p, i); });
    }
    m_pCon[0]->setToolTip(Tr("Выбор соединителя для порта 1 исследуемого устройства"));
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(config);

    auto* file = new QHBoxLayout();
    m_pUseFile = new QCheckBox(Tr("&Использовать файл описания"), this);
    m_pFile = new QPushButton("...", this);
    m_pFile->setToolTip(Tr("Загрузить описание калибровочного набора из файла"));
    m_pFile->setFixedWidth(32);
    m_pFileName = new QLabel(this);
    file->addWidget(m_pUseFile);
    file->addWidget(m_pFile);
    file->addWidget(m_pFileName, 1);
    layout->addLayout(file);
    layout->addStretch();

    connect(m_pPorts, &QButtonGroup::idClicked, this, [this](int id) { m_logic.SelectPorts(id); });
    connect(m_pUseFile, &QCheckBox::clicked, this, [this](bool on) { m_logic.UseFileClicked(on); });
    connect(m_pFile, &QPushButton::clicked, this, [this] { m_logic.OnLoadKitClick(); });
    connect(m_pKitList, &QPushButton::clicked, this, [this] { m_logic.KitListClicked(); });
    // A KitListSource set on the frame wins; otherwise the logic uses the list given to the
    // constructor.
    m_logic.KitListSource = [this]() -> ICalKitList* { return KitListSource ? KitListSource() : m_pGivenKits; };
    // Each hook is only forwarded when the host has set the frame's own callback; if it is unset,
    // the request does nothing.
    m_logic.OnECalKitRequest = [this] {
        if (OnECalKitRequest) OnECalKitRequest();
    };
    m_logic.OnECalConnectRequest = [this] {
        if (OnECalConnectRequest) OnECalConnectRequest();
    };
    m_logic.ShowKitList = [this] {
        if (ShowKitList) ShowKitList();
    };
    // The dialog opens in the folder the logic passes, and the chosen path goes back to the logic
    // as a UTF-8 string.
    m_logic.ChooseKitFile = [this](const std::string& folder) {
        return platform::GetOpenFileName(this, Tr("Выбор файла описания электронного калибратора"), Q(folder),
                                            Tr("Файл калибровочного набора (*.okf)") + ";;" + Tr("Все файлы (*.*)"))
            .toStdString();
    };
    // Every change in the logic redraws the whole page; the call below shows the logic's first
    // state.
    m_logic.Changed = [this] { Refresh(); };
    Refresh();
}

void TFrameKitSetup::Refresh()
{
    const SKitSetupView& v = m_logic.View();
    // A port choice with no matching button leaves the radios as they are.
    if (QAbstractButton* b = m_pPorts->button(v.ports)) {
        QSignalBlocker block(b);
        b->setChecked(true);
    }
    // Each box is rebuilt from its model: every item keeps its path as item data, and a selected
    // index of -1 shows an empty box.
    auto fill = [](QComboBox* box, const SKitSetupBox& model) {
        QSignalBlocker block(box);
        box->clear();
        for (const SKitSetupBox::SItem& item : model.items) box->addItem(Q(item.text), Q(item.path));
        box->setCurrentIndex(model.selected);
        box->setEnabled(model.enabled);
        // The layout may not squeeze a box below its longest name (the wizard widens instead).
        box->setMinimumWidth(box->sizeHint().width());
    };
    for (int p = 0; p < 2; ++p) {
        fill(m_pCon[p], v.connectors[p]);
        fill(m_pKit[p], v.kits[p]);
        QString hint = Q(v.kits[p].hint);
        // Each carriage return in the kit's hint becomes a line break in the tooltip.
        m_pKit[p]->setToolTip(hint.replace('\r', '\n'));
        m_pPortLabel[p]->setEnabled(v.portEnabled[p]);
        m_pDesc[p]->setEnabled(v.portEnabled[p]);
        // Kit texts are shown as they are (a "%1" in a label is no placeholder).
        m_pDesc[p]->setTextFormat(Qt::PlainText);
        m_pDesc[p]->setText(Q(v.description[p]));
        m_pDesc[p]->setToolTip(Q(v.description[p]));
    }
    m_pKitList->setVisible(v.kitListVisible);
    m_pFile->setVisible(v.fileVisible);
    m_pUseFile->setVisible(v.fileVisible);
    m_pFileName->setVisible(v.fileVisible);
    m_pFileName->setTextFormat(Qt::PlainText);
    m_pFileName->setText(Q(v.fileName));
    // The blocker keeps this check from being taken as a user click.
    QSignalBlocker block(m_pUseFile);
    m_pUseFile->setChecked(v.useFile);
}

// ---- calibration frame

TFrameCalibrationSetup::TFrameCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations,
                                               CSafeObject& lock, QWidget* parent)
    : QWidget(parent), m_setup(std::move(calibrations), lock)
{
    resize(450, 211);
    m_pVariantLabel = new QLabel(Tr("Вариант калибровки:"), this);
    m_pVariants = new QComboBox(this);
    m_pVariants->setToolTip(Tr("Список доступных вариантов калибровок, определенных в калибровочном наборе"));
    m_pTypeLabel = new QLabel(Tr("Тип калибровки:"), this);
    m_pTypes = new QComboBox(this);
    m_pTypes->setToolTip(Tr("Выбор типа калибровки для заданного варианта калибровки"));
    // MAX_OPTIONS_CNT boxes are made once and hidden. Refresh gives them their text and visibility
    // from Options(), which must hold at least that many entries. Each box captures its index, so
    // a click reaches option i.
    for (std::size_t i = 0; i < MAX_OPTIONS_CNT; ++i) {
        auto* box = new QCheckBox(this);
        box->hide();
        m_vOptions.push_back(box);
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) {
            m_setup.OptionClicked(i, on);
            // Redrawing after each click matters because an option can change the other boxes, and
            // Place lays out only the visible ones.
            Refresh();
        });
    }
    m_pError = new QLabel(this);
    m_pError->setWordWrap(true);
    QFont bold = m_pError->font();
    bold.setBold(true);
    m_pError->setFont(bold);
    m_pError->setTextFormat(Qt::PlainText);
    m_pError->hide();
    m_pNoise = new QWidget(this);
    auto* noise = new QGridLayout(m_pNoise);
    noise->setContentsMargins(0, 0, 0, 0);
    noise->addWidget(new QLabel(Tr("Описание ГШ"), m_pNoise), 0, 0);
    m_pEnr = new QLineEdit(m_pNoise);
    m_pEnr->setReadOnly(true);
    noise->addWidget(m_pEnr, 0, 1);
    auto* enrButton = new QPushButton("...", m_pNoise);
    enrButton->setFixedWidth(32);
    noise->addWidget(enrButton, 0, 2);
    noise->addWidget(new QLabel(Tr("Фильтр ПЧ"), m_pNoise), 1, 0);
    m_pIF = new TOltSpinEdit(m_pNoise);
    m_pIF->SetUnits(Tr("Гц"), TOltSpinEdit::kAutoPrefix);
    // The IF filter takes 1 Hz to 10 MHz and starts at 1 kHz.
    m_pIF->SetRange(1, 10000000);
    m_pIF->SetIncrement(1);
    m_pIF->SetDigits(12);
    m_pIF->SetValueList({1, 3, 10, 30, 100, 140, 300, 1000, 3000, 6400, 10000, 30000, 100000, 300000, 1e6, 3e6});
    m_pIF->SetValue(1000);
    noise->addWidget(m_pIF, 1, 1);
    noise->setColumnStretch(1, 1);
    m_pNoise->hide();
    // Refresh refills both combos with their signals blocked, so this handler is not re-entered
    // while the lists are rebuilt.
    connect(m_pVariants, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_setup.SelectVariant(i);
        Refresh();
    });
    connect(m_pTypes, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_setup.SelectCalibration(i);
        Refresh();
    });
    connect(enrButton, &QPushButton::clicked, this, [this] {
        // A ChooseEnrFile hook replaces the file dialog. An empty path counts as a cancel and
        // keeps the previous file.
        const std::string path = ChooseEnrFile ? ChooseEnrFile(m_setup.EnrFile)
                                               : platform::GetOpenFileName(this, Tr("Открыть файл характеристики ГШ"),
                                                                              Q(m_setup.EnrFile),
                                                                              Tr("Характеристики ГШ (*.ngd)"))
                                                     .toStdString();
        if (path.empty()) return;
        m_setup.EnrFile = path;
        // Only the file name is shown; the full path stays in EnrFile.
        m_pEnr->setText(Q(GetFileNameOnly(path)));
    });
    Place();
}

void TFrameCalibrationSetup::SetParameters(SCalParams& params)
{
    m_setup.SetParameters(params);
    // With no file set, the field is emptied rather than given a name.
    m_pEnr->setText(Q(m_setup.EnrFile.empty() ? std::string() : GetFileNameOnly(m_setup.EnrFile)));
    Refresh();
}

void TFrameCalibrationSetup::Refresh()
{
    {
        QSignalBlocker block(m_pVariants);
        m_pVariants->clear();
        for (const CCalibrationSetup::SVariant& v : m_setup.Variants()) m_pVariants->addItem(Q(v.text));
        m_pVariants->setCurrentIndex(m_setup.SelectedVariant());
        m_pVariants->setEnabled(m_setup.VariantsEnabled());
    }
    {
        QSignalBlocker block(m_pTypes);
        m_pTypes->clear();
        // Every pointer in Types() must be non-null, because each one is asked for its name.
        for (CCustomCalibration* c : m_setup.Types()) m_pTypes->addItem(Q(c->GetParameter("name")));
        m_pTypes->setCurrentIndex(m_setup.SelectedType());
        m_pTypes->setEnabled(m_setup.TypesEnabled());
    }
    for (std::size_t i = 0; i < MAX_OPTIONS_CNT; ++i) {
        const CCalibrationSetup::SOptionBox& o = m_setup.Options()[i];
        QCheckBox* box = m_vOptions[i];
        QSignalBlocker block(box);
        box->setText(Q(o.caption));
        box->setChecked(o.checked);
        box->setEnabled(o.enabled);
        box->setToolTip(Q(o.hint));
        box->setVisible(o.visible);
    }
    m_pError->setText(Q(m_setup.Warning()));
    // The error label takes space only while there is a warning, and Place skips hidden widgets.
    m_pError->setVisible(!m_setup.Warning().empty());
    m_pNoise->setVisible(m_setup.NoiseVisible());
    // Positions depend on which widgets are shown, so the layout runs again after each refresh.
    Place();
}

void TFrameCalibrationSetup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Place();
}

void TFrameCalibrationSetup::Place()
{
    const int margin = 8;
    // Labels share one column as wide as the wider label plus 8: labels of 100 and 90 pixels give
    // 108, so the combos start at x 116.
    const int labels = std::max(m_pVariantLabel->sizeHint().width(), m_pTypeLabel->sizeHint().width()) + 8;
    const int comboX = margin + labels;
    // The combos keep at least 120 pixels even when the frame is narrower, so they can run past
    // its right edge.
    const int comboW = std::max(120, width() - comboX - margin);
    const int comboH = m_pVariants->sizeHint().height();
    m_pVariants->setGeometry(comboX, margin, comboW, comboH);
    m_pTypes->setGeometry(comboX, margin + comboH + 6, comboW, comboH);
    for (auto [label, combo] : {std::pair{m_pVariantLabel, m_pVariants}, std::pair{m_pTypeLabel, m_pTypes}})
        label->setGeometry(margin, combo->y(), labels, combo->height());
    // The shown option boxes follow the type box: the first 5 pixels below it, each further 2 pixels below
    // the one before, in box order.
    int y = m_pTypes->geometry().bottom() + 1 + 5;
    // With margin 8 and 24-pixel combos, the type box sits at y 38 and its bottom() is 61. The
    // first option box therefore goes at 67, and a 20-pixel box puts the next one at 89.
    for (QCheckBox* box : m_vOptions) {
        if (box->isHidden()) continue;
        const int h = box->sizeHint().height();
        box->setGeometry(margin, y, width() - 2 * margin, h);
        y += h + 2;
    }
    // The noise block sits 4 pixels lower, and y moves on by its height plus 8, so the error label
    // below lands 4 pixels under it.
    if (!m_pNoise->isHidden()) {
        const int h = m_pNoise->sizeHint().height();
        m_pNoise->setGeometry(margin, y + 4, width() - 2 * margin, h);
        y += h + 8;
    }
    const int errorW = width() - 2 * margin;
    // The label wraps, so its height is taken from heightForWidth for the width it gets.
    m_pError->setGeometry(margin, y + 4, errorW, m_pError->heightForWidth(errorW));
}

int TFrameCalibrationSetup::ApplyParams(SCalParams& params)
{
    // The IF filter belongs to noise-figure calibrations: others keep the sweep's own bandwidth.
    m_setup.IFBandwidth = m_setup.NoiseVisible() ? m_pIF->GetValue() : 0;
    // IFBandwidth has to be set before this call for the logic to put it into the parameters.
    return m_setup.ApplyParams(params);
}

// ---- custom-order frame

namespace {

// The mark of a measured standard.
QIcon MeasuredGlyph()
{
    // A green tick is drawn on a transparent 16x16 pixmap, so a row with no mark takes the same
    // room.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 140, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return QIcon(pixmap);
}

// Rows are spaced by this height plus 5, which is 30 pixels.
constexpr int kRowButtonHeight = 25;
constexpr int kEditWidth = 90;

}  // namespace

TFrameUserCalibration::TFrameUserCalibration(CCustomCalibration* calibration, SCalParams* params,
                                             std::function<void()> onMeasure, QWidget* parent)
    : QWidget(parent), m_logic(calibration, params, std::move(onMeasure))
{
    resize(403, 166);
    // A row: its button and the two frequency fields, side by side (placed by hand, so said here).
    setMinimumWidth(5 + 230 + 10 + 2 * kEditWidth + 5 + 7);
    m_pHeadStandards = new QLabel(Tr("Меры"), this);
    m_pHeadMin = new QLabel(Tr("Мин. частота"), this);
    m_pHeadMax = new QLabel(Tr("Макс. частота"), this);
    for (QLabel* head : {m_pHeadStandards, m_pHeadMin, m_pHeadMax}) {
        head->adjustSize();
        // All heads start at (5, 12); ArrangeRows centres them over the first row's columns once a
        // row exists.
        head->move(5, 12);
    }
    m_pStatus = new QLabel(this);
    m_pStatus->setWordWrap(true);
    m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pMeasure = new TOltBitBtn(this);
    m_pMeasure->setText(Tr("Измерение"));
    m_pMeasure->resize(100, kRowButtonHeight);
    // Both the page's button and every logic change go through the logic, and each change redraws
    // through Render.
    connect(m_pMeasure, &QPushButton::clicked, this, [this] { m_logic.ButtonMeasureClick(); });
    m_logic.OnChanged = [this] { Render(); };
    // The first Render runs with no rows, so only the page's own parts are placed.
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
    // Row n's top is 35 + 30n: row 0 at 35, row 2 at 95.
    const int top = 35 + int(m_vRows.size()) * (kRowButtonHeight + 5);
    SRow row;
    row.button = new TOltBitBtn(this);
    row.button->hide();
    row.button->setGeometry(5, top, 230, kRowButtonHeight);
    const std::size_t index = m_vRows.size();
    // The captured index ties button n to the logic's row n. Rows are only ever added here, so the
    // index stays valid.
    connect(row.button, &QPushButton::clicked, this, [this, index] { m_logic.OnMeasureStandard(index); });
    row.max = new QLineEdit(this);
    row.min = new QLineEdit(this);
    // The frequency fields only show the range, so they are read-only and disabled.
    for (QLineEdit* e : {row.min, row.max}) {
        e->hide();
        e->setReadOnly(true);
        e->setEnabled(false);
        e->resize(kEditWidth, kRowButtonHeight - 2);
    }
    // The max field sits 7 pixels from the right edge and the min field 5 pixels to its left;
    // ArrangeRows moves them again when the width changes.
    row.max->move(width() - kEditWidth - 7, top + 1);
    row.min->move(row.max->x() - kEditWidth - 5, top + 1);
    m_vRows.push_back(row);
    // The page is read top down: its own measure button comes after the rows, made before them or not.
    QWidget::setTabOrder(row.button, m_pMeasure);
    // Render arranges all rows after adding them anyway.
    if (m_vRows.size() > 1) ArrangeRows();
}

void TFrameUserCalibration::ArrangeRows()
{
    for (std::size_t i = 0; i < m_vRows.size(); ++i) {
        SRow& r = m_vRows[i];
        // Each row's fields are anchored to the current width again; only x changes, so their rows
        // stay where they are.
        r.max->move(width() - r.max->width() - 7, r.max->y());
        r.min->move(r.max->x() - r.min->width() - 5, r.min->y());
        if (i == 0) {
            auto centre = [](QLabel* head, QWidget* column) {
                // A 40-pixel head over a button at x 5 that is 230 wide goes to x 5 + 95 = 100.
                head->move(column->x() + (column->width() - head->width()) / 2, head->y());
            };
            centre(m_pHeadStandards, r.button);
            centre(m_pHeadMin, r.min);
            centre(m_pHeadMax, r.max);
        }
    }
    // The status at the bottom left, the page's button at the bottom right.
    m_pMeasure->move(width() - m_pMeasure->width() - 7, height() - m_pMeasure->height() - 7);
    // The status is 60 pixels high, ends 7 pixels above the bottom, and reaches 15 pixels short of
    // the page's button, keeping at least 40 pixels.
    m_pStatus->setGeometry(5, height() - 67, std::max(40, m_pMeasure->x() - 15), 60);
}

void TFrameUserCalibration::resizeEvent(QResizeEvent* event)
{
    // The right-anchored fields, the heads and the bottom widgets all depend on the size, so each
    // resize arranges them again.
    QWidget::resizeEvent(event);
    ArrangeRows();
}

void TFrameUserCalibration::Render()
{
    const auto& rows = m_logic.Rows();
    while (m_vRows.size() < rows.size()) AddStandardRow();
    // The page's rows grow to match the logic's and never shrink; any extra rows are hidden below.
    ArrangeRows();
    const QIcon glyph = MeasuredGlyph();
    // Rows from the last one shown on are hidden, the last first.
    for (std::size_t i = m_vRows.size(); i-- > 0;) {
        SRow& r = m_vRows[i];
        // A row is hidden when the logic has no entry for it or marks it invisible, as after a
        // step with fewer standards.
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
        // The button also carries the standard's kit handle as its "standard" property.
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
    // Carriage returns are dropped, so CR LF text gives one line break per line end.
    status.remove('\r');
    m_pStatus->setText(status);
}

// ---- ECal wait

TBusyAnimation::TBusyAnimation(QWidget* parent) : QWidget(parent), m_pTimer(new QTimer(this))
{
    // The phase steps every 80 ms through 12 positions, so one turn takes about 960 ms.
    setFixedSize(32, 32);
    m_pTimer->setInterval(80);
    connect(m_pTimer, &QTimer::timeout, this, [this] {
        m_nPhase = (m_nPhase + 1) % 12;
        update();
    });
}

bool TBusyAnimation::Running() const
{
    return m_pTimer->isActive();
}

void TBusyAnimation::paintEvent(QPaintEvent*)
{
    // Twelve dots; the one at the phase is the darkest and the others fade behind it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        // behind is how many steps dot i lags the phase. With phase 3, dot 1 is 2 behind, with
        // alpha 1 - 0.85 * 2 / 11, about 0.85; dot 4 is 11 behind, with alpha 0.15.
        const int behind = (m_nPhase - i + 12) % 12;
        QColor c = base;
        c.setAlphaF(float(1.0 - 0.85 * behind / 11.0));
        p.save();
        // Dot i sits at 30 * i degrees, 11 pixels from the centre, with a radius of 3.
        p.rotate(30.0 * i);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(0, -11), 3, 3);
        p.restore();
    }
}

void TBusyAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only while the animation is on screen and stops again in hideEvent.
    m_pTimer->start();
}

void TBusyAnimation::hideEvent(QHideEvent* event)
{
    m_pTimer->stop();
    QWidget::hideEvent(event);
}

// A tool window that stays on top, with a title bar and no system buttons, so the dialog can only
// be left through Cancel or Escape.
TFormEcalWait::TFormEcalWait(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(Tr("Электронный калибратор"));
    // The window is drawn at 240/255 opacity, about 94%.
    setWindowOpacity(240.0 / 255.0);
    m_pText = new QLabel(Tr("Выполняется чтение описания электронного калибратора..."), this);
    m_pText->setAlignment(Qt::AlignCenter);
    m_pText->setWordWrap(true);
    m_pAnimation = new TBusyAnimation(this);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, 100);
    m_pProgress->setTextVisible(false);
    auto* cancel = new QPushButton(Tr("Отмена"), this);
    cancel->setDefault(true);  // Return cancels as Escape does
    auto* top = new QHBoxLayout;
    top->addWidget(m_pAnimation, 0, Qt::AlignTop);
    top->addWidget(m_pText, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(top);
    layout->addWidget(m_pProgress);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    // Cancel goes through the reject override, so OnClose runs before the dialog closes; Escape
    // reaches the same override.
    connect(cancel, &QPushButton::clicked, this, &TFormEcalWait::reject);
    // Room for the title beside the frame's buttons as well.
    setMinimumWidth(std::max(229, fontMetrics().horizontalAdvance(windowTitle()) * 3 / 2 + 100));
    // The dialog takes its size from the layout after the minimum width is set.
    adjustSize();
}

void TFormEcalWait::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the window it belongs to.
    if (QWidget* owner = parentWidget()) move(owner->window()->frameGeometry().center() - rect().center());
}

void TFormEcalWait::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // The keyboard goes back to the window it belongs to, once this one is off the screen: while it is there,
    // the window manager hands an activation of its owner to it, and the keyboard would then go nowhere.
    if (QWidget* owner = parentWidget())
        QMetaObject::invokeMethod(
            owner->window(),
            [w = owner->window()] {
                if (w->isVisible()) w->activateWindow();
            },
            Qt::QueuedConnection);
}

void TFormEcalWait::SetProgress(double progress)
{
    // A NaN or negative value becomes 0 and anything above 1 is held at 1, so 0.456 shows as 45.
    if (!(progress >= 0)) progress = 0;
    m_pProgress->setValue(int(std::min(progress, 1.0) * 100));
}

void TFormEcalWait::reject()
{
    // The owner hears of the cancel before the dialog closes.
    if (OnClose) OnClose();
    QDialog::reject();
}

// ---- frames

CQtWizardFrames::CQtWizardFrames(TCustomWizard& wizard, CQtWizardWindow& window, TFrameCalibrationMethod& method,
                                 TFrameKitSetup& kit, TFrameCalibrationSetup& calibration)
    : m_wizard(wizard), m_window(window), m_method(method), m_kit(kit), m_calibration(calibration)
{
    // The window is given the three fixed pages in the order SetFrame maps them.
    m_window.SetFrames(&method, &kit, &calibration);
}

IUserCalibrationFrame* CQtWizardFrames::CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                                        std::function<void()> onMeasure)
{
    // The page is parented to the wizard, and the window keeps it so that
    // SetFrame(UserCalibration) can show it.
    auto* frame = new TFrameUserCalibration(calibration, &params, std::move(onMeasure), &m_wizard);
    m_window.SetUserFrame(frame);
    return frame;
}

void CQtWizardFrames::DestroyUserFrame(IUserCalibrationFrame* frame)
{
    // A frame not made by CreateUserFrame is ignored.
    auto* widget = dynamic_cast<TFrameUserCalibration*>(frame);
    if (!widget) return;
    m_wizard.RemoveFrame(widget);
    // The wizard and the window drop the page before it goes, so SetFrame cannot hand out a
    // deleted widget; deleteLater waits until control returns to the event loop.
    m_window.SetUserFrame(nullptr);
    widget->deleteLater();
}
