/*
 * Qt widgets for the network correction dialog and its two value dialogs. TFormNetworkList is a
 * view over NetworkCorrectionList: each control signal first copies the widgets into the list's
 * editor with EditorToList and then calls a list command. The list calls OnChanged, and Fill
 * rewrites every widget from the list with signals blocked, so that the refill fires no command.
 * The list's hooks for choosing an S2P file and editing a circuit or line open the file dialog,
 * TFormCircuit and TFormParamLine. These two dialogs convert between their spin edits and the
 * float parameter structs.
 */
#include "NetworkListForm.h"

#include <algorithm>
#include <charconv>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <FileDialogs.h>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <GuiMessageBox.h>

#include "Catalogue.h"
#include "CircuitPictures.h"
#include "FormHelpers.h"
#include "NetworkModelSettings.h"
#include "OltSpinEdit.h"
#include "SvFolders.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The value is set last, after the units and range.
TOltSpinEdit* Spin(QWidget* parent, const char* units, int exponent, double minimum, double maximum, double value)
{
    auto* e = new TOltSpinEdit(parent);
    e->SetUnits(Q(TrSarvena(units)), exponent);
    e->SetRange(minimum, maximum);
    e->SetDigits(12);
    e->SetValue(value);
    return e;
}

// OK ends exec with 1; the hooks treat any other result, such as closing the window, as cancelled.
QPushButton* OkButton(QDialog* dialog)
{
    auto* ok = new QPushButton("OK", dialog);
    ok->setToolTip(Q(TrSarvena("Подтвердить")));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    return ok;
}

// The value a single-precision number stands for: its shortest decimal form, so that 0.1f shows as 0.1
// rather than as the float's binary neighbour.
double Decimal(float value)
{
    char buf[32];
    // to_chars of a float writes its shortest round-trip text, for example 0.1f gives "0.1", which
    // is then parsed as a double.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    double d = value;
    // If the parse fails, d keeps the plainly widened float.
    std::from_chars(buf, r.ptr, d);
    return d;
}

void ApplyElementControl(QLabel* label, TOltSpinEdit* edit, const SElementControl& control)
{
    label->setText(Q(control.caption + ":"));
    // The value is read before the units and range change and is written back afterwards.
    const double value = edit->GetValue();
    edit->SetUnits(Q(control.units), control.displayExponent);
    edit->SetIncrement(control.step);
    edit->SetRange(control.minimum, control.maximum);
    edit->SetValue(value);  // limited and shown anew
}

}  // namespace

// ---- circuit dialog

TFormCircuit::TFormCircuit(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(Q(TrSarvena("Выбор модели")));
    CBCircuitType = new QComboBox(this);
    CBCircuitType->setToolTip(Q(TrSarvena("Выбор типа цепи")));
    // The combo index is the topology number that GetParams stores as the model.
    for (unsigned k = 0; k < kCircuitTopologyCount; ++k)
        CBCircuitType->addItem(Q(TrSarvena(CircuitTopology(k).name)));
    ImageCircuit = new QLabel(this);
    // The fixed width is also the size CircuitPicture draws at below.
    ImageCircuit->setFixedSize(173, 173);
    ImageCircuit->setToolTip(Q(TrSarvena("Эквивалентаня схема цепи")));
    ImageCircuit->setAlignment(Qt::AlignCenter);

    LElem1 = new QLabel("С1:", this);
    LElem2 = new QLabel("С2:", this);
    LResis1 = new QLabel("R1:", this);
    LResis2 = new QLabel("R2:", this);
    for (QLabel* l : {LElem1, LElem2})
        l->setToolTip(Q(TrSarvena("Тип элемента")));
    MSEElement1 = Spin(this, "Ф", -9, 1e-12, 0.001, 1e-12);
    MSEElement2 = Spin(this, "Ф", -9, 1e-12, 1, 1e-9);
    MSEResistor1 = Spin(this, "Ом", 3, 0, 1e9, 1e7);
    MSEResistor2 = Spin(this, "Ом", 3, 0, 1e9, 0);
    for (TOltSpinEdit* r : {MSEResistor1, MSEResistor2})
        r->SetIncrement(1000);
    ButtonOK = OkButton(this);

    auto* values = new QFormLayout();
    values->addRow(new QLabel(Q(TrSarvena("Тип")), this), CBCircuitType);
    values->addRow(LElem1, MSEElement1);
    values->addRow(LElem2, MSEElement2);
    values->addRow(LResis1, MSEResistor1);
    values->addRow(LResis2, MSEResistor2);
    values->addRow(QString(), ButtonOK);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ImageCircuit);
    layout->addLayout(values);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Connected before the index is set; the explicit call also covers the case where setting the
    // index emits no signal.
    connect(CBCircuitType, &QComboBox::currentIndexChanged, this, [this] { CBCircuitTypeChange(); });
    CBCircuitType->setCurrentIndex(1);
    CBCircuitTypeChange();
}

void TFormCircuit::CBCircuitTypeChange()
{
    // An index of -1 (no item) is treated as topology 0.
    const SCircuitTopology t = CircuitTopology(unsigned(std::max(CBCircuitType->currentIndex(), 0)));
    // A picture file in the program's resources is shown as it is; without one the circuit is drawn here.
    QPixmap picture;
    if (QFileInfo::exists(Q(t.picture)))
        picture.load(Q(t.picture));
    if (picture.isNull())
        picture = CircuitPicture(unsigned(std::max(CBCircuitType->currentIndex(), 0)), ImageCircuit->width());
    ImageCircuit->setPixmap(picture);
    ApplyElementControl(LElem1, MSEElement1, t.element1);
    ApplyElementControl(LElem2, MSEElement2, t.element2);
}

void TFormCircuit::SetParams(const SCircuitParameters& p)
{
    {
        const QSignalBlocker block(CBCircuitType);
        // Models past the last topology show the last one. The signal is blocked so the handler
        // runs once, explicitly, and the element ranges are in place before the values below are
        // set.
        CBCircuitType->setCurrentIndex(std::min<int>(p.model, kCircuitTopologyCount - 1));
    }
    CBCircuitTypeChange();
    // Decimal keeps float noise out of the shown values.
    MSEElement1->SetValue(Decimal(p.c1));
    MSEElement2->SetValue(Decimal(p.c2));
    MSEResistor1->SetValue(Decimal(p.r1));
    MSEResistor2->SetValue(Decimal(p.r2));
}

SCircuitParameters TFormCircuit::GetParams() const
{
    // Values are narrowed to float, as the struct holds them.
    return {std::uint8_t(std::max(CBCircuitType->currentIndex(), 0)), float(MSEElement1->GetValue()),
            float(MSEElement2->GetValue()), float(MSEResistor1->GetValue()), float(MSEResistor2->GetValue())};
}

// ---- line dialog

TFormParamLine::TFormParamLine(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(Q(TrSarvena("Параметры линии")));
    // One row per line value: the edit to create, its caption, units, range, start value and
    // tooltip.
    struct SRow {
        TOltSpinEdit** edit;
        const char *caption, *units;
        int exponent;
        double minimum, maximum, value;
        const char* hint;
    } rows[] = {
        {&OltSpinEdit_dt, "Задержка:", "с", -9, 0, 1, 1e-9, "Задержка сигнала в линии передачи"},
        {&OltSpinEdit_ZL, "Хар. сопротивление:", "Ом", 0, 1, 1e6, 50,
         "Характеристическое сопротивление линии передачи без учёта потерь"},
        {&OltSpinEdit_RLoss, "Потери:", "ГОм/с", 0, 0, 1000, 0, "Потери в линии передачи, вызванные скин-эффектом"},
        {&OltSpinEdit_RdB, "Ослабление:", "дБ/ГГц", 0, 0, 1000, 0,
         "Ослабление в линии (составляющая, линейно зависящая от частоты)"},
    };
    auto* layout = new QFormLayout(this);
    ImageLine = new QLabel(this);
    ImageLine->setPixmap(LinePicture());
    ImageLine->setAlignment(Qt::AlignCenter);
    layout->addRow(ImageLine);
    for (const SRow& r : rows) {
        *r.edit = Spin(this, r.units, r.exponent, r.minimum, r.maximum, r.value);
        (*r.edit)->setToolTip(Q(TrSarvena(r.hint)));
        layout->addRow(Q(TrSarvena(r.caption)), *r.edit);
    }
    // The units shown are the units of the value itself (no prefix to pick).
    for (TOltSpinEdit* e : {OltSpinEdit_RLoss, OltSpinEdit_RdB})
        e->SetUnits(e->GetUnits(), 0);
    ButtonOK = OkButton(this);
    layout->addRow(QString(), ButtonOK);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormParamLine::SetParams(const SLineParameters& p)
{
    // The struct holds dt in nanoseconds and the edit holds seconds: dt 1 is shown as 1e-9, and
    // GetParams multiplies by 1e9 to give 1 again.
    OltSpinEdit_dt->SetValue(Decimal(p.dt) * 1e-9);
    OltSpinEdit_ZL->SetValue(Decimal(p.ZL));
    OltSpinEdit_RLoss->SetValue(Decimal(p.RLoss));
    OltSpinEdit_RdB->SetValue(Decimal(p.RdB));
}

SLineParameters TFormParamLine::GetParams() const
{
    return {float(OltSpinEdit_dt->GetValue() * 1e9), float(OltSpinEdit_ZL->GetValue()),
            float(OltSpinEdit_RLoss->GetValue()), float(OltSpinEdit_RdB->GetValue())};
}

// ---- network list dialog

TFormNetworkList::TFormNetworkList(NetworkCorrectionList& list, QWidget* owner) : QDialog(owner), m_list(list)
{
    setWindowFlag(Qt::Tool);
    setWindowTitle(Q(TrSarvena("Встраивание/исключение цепей")));
    setMinimumSize(420, 270);
    setSizeGripEnabled(true);

    // Four columns, matching ColumnTitles and the four cells of GetRowTexts.
    NetworkList = new QTableWidget(0, 4, this);
    NetworkList->setToolTip(Q(TrSarvena("Список цепей")));
    QStringList titles;
    for (const std::string& t : NetworkCorrectionList::ColumnTitles())
        titles << Q(t);
    NetworkList->setHorizontalHeaderLabels(titles);
    const int widths[] = {11, 38, 150, 265};
    FitColumnTitles(NetworkList, widths);
    NetworkList->verticalHeader()->hide();
    NetworkList->verticalHeader()->setDefaultSectionSize(20);
    NetworkList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NetworkList->setSelectionBehavior(QAbstractItemView::SelectRows);
    NetworkList->setSelectionMode(QAbstractItemView::SingleSelection);
    NetworkList->horizontalHeader()->setStretchLastSection(true);
    // Lets eventFilter turn Insert and Delete on the grid into Add and Remove.
    NetworkList->installEventFilter(this);

    auto* editor = new QGroupBox(Q(TrSarvena("Описание цепи")), this);
    RadioButtonPort1 = new QRadioButton(Q(TrSarvena("Порт 1")), editor);
    RadioButtonPort2 = new QRadioButton(Q(TrSarvena("Порт 2")), editor);
    RadioButtonDeemb = new QRadioButton(Q(TrSarvena("Исключение")), editor);
    RadioButtonEmb = new QRadioButton(Q(TrSarvena("Встраивание")), editor);
    // Each group makes its two radio buttons exclusive.
    auto* ports = new QButtonGroup(this);
    ports->addButton(RadioButtonPort1);
    ports->addButton(RadioButtonPort2);
    auto* modes = new QButtonGroup(this);
    modes->addButton(RadioButtonDeemb);
    modes->addButton(RadioButtonEmb);
    RadioButtonPort1->setChecked(true);
    RadioButtonDeemb->setChecked(true);
    CBInvert = new QCheckBox(Q(TrSarvena("Инверсия подключения")), editor);
    CBDisable = new QCheckBox(Q(TrSarvena("Отключить коррекцию")), editor);
    ComboBoxType = new QComboBox(editor);
    for (const char* m : {"Файл S2P", "Параметрическая цепь", "Линия"})
        ComboBoxType->addItem(Q(TrSarvena(m)));
    auto* model = new QGroupBox(Q(TrSarvena("Параметры модели")), editor);
    ButtonS2P = new QPushButton(model);
    LabelFileName = new QLabel(model);
    LabelS2P = new QLabel(model);
    auto* modelLayout = new QGridLayout(model);
    modelLayout->addWidget(LabelFileName, 0, 0);
    modelLayout->addWidget(LabelS2P, 0, 1);
    modelLayout->addWidget(ButtonS2P, 1, 0, 1, 2, Qt::AlignLeft);
    modelLayout->setColumnStretch(1, 1);

    auto* editorLayout = new QGridLayout(editor);
    editorLayout->addWidget(RadioButtonPort1, 0, 0);
    editorLayout->addWidget(RadioButtonPort2, 0, 1);
    editorLayout->addWidget(RadioButtonDeemb, 1, 0);
    editorLayout->addWidget(RadioButtonEmb, 1, 1);
    editorLayout->addWidget(CBInvert, 2, 0, 1, 2);
    editorLayout->addWidget(CBDisable, 3, 0, 1, 2);
    editorLayout->addWidget(new QLabel(Q(TrSarvena("Модель описания:")), editor), 4, 0);
    editorLayout->addWidget(ComboBoxType, 4, 1);
    editorLayout->addWidget(model, 5, 0, 1, 2);
    editorLayout->setRowStretch(6, 1);

    ButtonAdd = new QPushButton(Q(TrSarvena("Добавить")), this);
    ButtonRemove = new QPushButton(Q(TrSarvena("Удалить")), this);
    ButtonOK = new QPushButton("OK", this);
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(Q(TrSarvena("Отмена")), this);
    ButtonApply = new QPushButton(Q(TrSarvena("Применить")), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(ButtonAdd);
    buttons->addWidget(ButtonRemove);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonApply);

    auto* top = new QHBoxLayout();
    top->addWidget(NetworkList, 1);
    top->addWidget(editor);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    // Wide enough for every column of the list beside the editor: no title is cut.
    const QMargins m = layout->contentsMargins();
    // The window is at least 760 wide.
    resize(std::max(760, TableWidthFor(NetworkList) + top->spacing() + editor->sizeHint().width() + m.left() + m.right()),
           320);

    // Created once and reused on every open.
    FormCircuit = new TFormCircuit(this);
    FormParamLine = new TFormParamLine(this);

    // The widgets are copied into the editor first, so the new entry takes what the user sees.
    connect(ButtonAdd, &QPushButton::clicked, this, [this] {
        EditorToList();
        m_list.OnAdd();
    });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { m_list.OnRemove(); });
    connect(ButtonApply, &QPushButton::clicked, this, [this] { m_list.OnApply(); });
    // OK closes only when the apply succeeded; after a failure the dialog stays open with the
    // remaining edits pending.
    connect(ButtonOK, &QPushButton::clicked, this, [this] {
        if (m_list.OnOK())
            done(1);
    });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] {
        m_list.OnCancel();
        done(2);
    });
    // clicked is emitted by user action, not by setChecked, so Fill's own updates send nothing
    // here.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(RadioButtonPort1), static_cast<QAbstractButton*>(RadioButtonPort2),
                               static_cast<QAbstractButton*>(RadioButtonDeemb), static_cast<QAbstractButton*>(RadioButtonEmb),
                               static_cast<QAbstractButton*>(CBInvert), static_cast<QAbstractButton*>(CBDisable)})
        connect(b, &QAbstractButton::clicked, this, [this] {
            EditorToList();
            m_list.OnReplace();
        });
    // currentIndexChanged also fires on programmatic changes, which is why Fill blocks this combo.
    connect(ComboBoxType, &QComboBox::currentIndexChanged, this, [this] {
        EditorToList();
        m_list.OnModelChange(true);
    });
    connect(ButtonS2P, &QPushButton::clicked, this, [this] { m_list.OnModelButton(); });
    connect(NetworkList, &QTableWidget::cellDoubleClicked, this, [this] { m_list.OnModelButton(); });
    // The lambda takes the new current row, the first argument of the signal.
    connect(NetworkList, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!m_list.SelectRow(row))
            Fill();  // refused: the selection goes back
    });

    m_list.ChooseS2PFile = [this] { return OpenS2P(); };
    m_list.EditCircuit = [this](SCircuitParameters& p) {
        FormCircuit->SetParams(p);
        platform::HoldKeysAsABox(FormCircuit);  // opened by a key too («Модель...», Return on the list)
        // Only the OK button gives 1; anything else cancels and leaves p unchanged.
        if (FormCircuit->exec() != 1)
            return false;
        p = FormCircuit->GetParams();
        return true;
    };
    m_list.EditLine = [this](SLineParameters& p) {
        FormParamLine->SetParams(p);
        platform::HoldKeysAsABox(FormParamLine);
        if (FormParamLine->exec() != 1)
            return false;
        p = FormParamLine->GetParams();
        return true;
    };
    // Every change in the list refills the whole dialog.
    m_list.OnChanged = [this] { Fill(); };
    Fill();
}

TFormNetworkList::~TFormNetworkList()
{
    // The hooks capture this, so they are cleared before the form is gone and the list cannot call
    // into it.
    m_list.ChooseS2PFile = nullptr;
    m_list.EditCircuit = nullptr;
    m_list.EditLine = nullptr;
    m_list.OnChanged = nullptr;
}

int TFormNetworkList::ShowModal()
{
    // PrepareShow ends in Changed, which already calls Fill when OnChanged is set; the explicit
    // Fill also covers an unset hook.
    m_list.PrepareShow();
    Fill();
    // The key that chose its command may still be down: its repeats would press OK before it could be read.
    platform::HoldKeysAsABox(this);
    // Any result other than 1, such as closing the window, is reported as 2.
    return exec() == 1 ? 1 : 2;
}

void TFormNetworkList::Fill()
{
    // With these signals blocked, setting the widgets below fires no list command and no
    // SelectRow.
    const QSignalBlocker b0(NetworkList), b1(RadioButtonPort1), b2(RadioButtonPort2), b3(RadioButtonDeemb),
        b4(RadioButtonEmb), b5(CBInvert), b6(CBDisable), b7(ComboBoxType);
    const int rows = int(m_list.GetRowCount());
    NetworkList->clearContents();
    // GetRowTexts gives four empty cells for this extra row.
    NetworkList->setRowCount(rows + 1);  // and the empty row after the last
    for (int r = 0; r <= rows; ++r) {
        const std::vector<std::string> cells = m_list.GetRowTexts(unsigned(r));
        for (int c = 0; c < 4; ++c)
            NetworkList->setItem(r, c, new QTableWidgetItem(Q(cells[size_t(c)])));
    }
    NetworkList->clearSelection();
    // With no current row, the grid's current cell is cleared too.
    if (m_list.CurrentRow() >= 0)
        NetworkList->setCurrentCell(m_list.CurrentRow(), 0);
    else
        NetworkList->setCurrentCell(-1, -1);

    const SNetworkEditor& e = m_list.Editor();
    (e.port == 0 ? RadioButtonPort1 : RadioButtonPort2)->setChecked(true);
    (e.embedding ? RadioButtonEmb : RadioButtonDeemb)->setChecked(true);
    CBInvert->setChecked(e.inversion);
    CBDisable->setChecked(e.disabled);
    ComboBoxType->setCurrentIndex(e.model);
    const SModelPane pane = m_list.ModelPane();
    ButtonS2P->setText(Q(pane.button));
    LabelFileName->setText(Q(pane.caption));
    LabelS2P->setText(Q(pane.value));
    ButtonRemove->setEnabled(m_list.CanRemove());
    ButtonApply->setEnabled(m_list.CanApply());
}

void TFormNetworkList::EditorToList()
{
    SNetworkEditor& e = m_list.Editor();
    e.port = RadioButtonPort1->isChecked() ? 0 : 1;
    e.embedding = RadioButtonEmb->isChecked();
    e.inversion = CBInvert->isChecked();
    e.disabled = CBDisable->isChecked();
    // A combo with no item (-1) is stored as model 0.
    e.model = std::max(ComboBoxType->currentIndex(), 0);
}

std::string TFormNetworkList::OpenS2P()
{
    return platform::GetOpenFileName(this, Q(TrSarvena("Открытие файла описания S2P")),
                                        Q(GetSVDir(SVD_USER_FILES)), Q(TrSarvena("Файл Touchstone (*.s2p)")))
        .toStdString();
}

void TFormNetworkList::keyPressEvent(QKeyEvent* event)
{
    // Esc is "Отмена" (the pending edits go); only the window frame keeps them.
    if (event->key() == Qt::Key_Escape) {
        // The click goes through the Cancel handler, so the pending edits are dropped and the
        // dialog ends with 2.
        ButtonCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFormNetworkList::eventFilter(QObject* watched, QEvent* event)
{
    // Both keys are consumed so the grid does not act on them too; Delete does nothing while
    // Remove is disabled.
    if (watched == NetworkList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            ButtonAdd->click();
            return true;
        }
        if (key == Qt::Key_Delete) {
            if (ButtonRemove->isEnabled())
                ButtonRemove->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
