/*
 * Builds the Qt dialogs of the kit editor on top of their logic classes: the standard editor, the
 * connector and calibration editors, the shared list dialog, the reflection selector and the About
 * box. Each form reads its controls into the logic, calls the logic, then shows the logic's fields
 * back. The m_updating flags keep handlers from reacting to that showing. Spin edits remember the
 * value they were given, so an untouched edit returns it unchanged, and connector boxes do the
 * same with indexes. List dialogs run New, Edit and Delete on an IListDialogLogic, refill their
 * rows after each command that reports a change, and commit only on OK.
 */
#include "EtalonixForms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <FileDialogs.h>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Folders.h"
#include "KitEditor.h"
#include "OltSpinEdit.h"

QString Q(const std::string& text)
{
    // Converts between std::string and QString as UTF-8, both ways.
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

namespace {

TOltSpinEdit* Spin(QWidget* parent, const char* units, int exponent, double minimum, double maximum,
                   double increment)
{
    // Every spin edit made here tracks whether the user touched it, which ShowGiven and ReadGiven
    // rely on.
    auto* e = new TOltSpinEdit(parent);
    e->SetUnits(QString::fromUtf8(units), exponent);
    e->SetRange(minimum, maximum);
    e->SetIncrement(increment);
    e->SetDigits(12);
    // Typing and steps after the value was shown are the user's, even when they end on the value shown (see
    // ReadGiven); typing dropped by Escape or refused, which leaves the value shown, is not.
    const auto touch = [e] { e->setProperty("touched", true); };
    // A value change, whether by typing or by a step, marks the edit as touched.
    QObject::connect(e, &TOltSpinEdit::ValueChanged, e, touch);
    if (auto* line = e->findChild<QLineEdit*>())
        QObject::connect(line, &QLineEdit::textEdited, e, touch);
    const auto settle = [e] {
        // If a revert or a refusal leaves the edit at the value ShowGiven held, the edit counts as
        // untouched again. The values are compared bit for bit, so a held NaN matches itself.
        const double now = e->GetValue(), held = e->property("heldValue").toDouble();
        if (std::memcmp(&now, &held, sizeof now) == 0)
            e->setProperty("touched", false);
    };
    QObject::connect(e, &TOltSpinEdit::Reverted, e, settle);
    QObject::connect(e, &TOltSpinEdit::Refused, e, settle);
    return e;
}

// An edit fits what it shows to its range and steps (a 110 GHz limit shown in an edit that goes to 100 GHz, a
// 0.86 mm waveguide in one from 1 mm): a value the user leaves untouched goes back as it was given, not as it
// was fitted, so OK without an edit changes nothing.
void ShowGiven(TOltSpinEdit* edit, double value)
{
    // The held value is what the edit shows after fitting, so it is read back after SetValue. For
    // example, 110e9 given to an edit that goes up to 1e11 holds 1e11, while givenValue keeps
    // 110e9.
    edit->SetValue(value);
    edit->setProperty("givenValue", value);
    edit->setProperty("heldValue", edit->GetValue());
    // Cleared last, after any ValueChanged that SetValue raised, so only later user actions count.
    edit->setProperty("touched", false);
}

double ReadGiven(const TOltSpinEdit* edit)
{
    const double now = edit->GetValue();
    const QVariant held = edit->property("heldValue");
    // A number the user typed is taken as typed, also when it is the one the edit showed in place of the
    // given one ("100 ГГц" typed over a 110 GHz limit shown as 100 GHz).
    if (!held.isValid() || edit->property("touched").toBool())
        return now;
    const double was = held.toDouble();
    // Untouched and still showing the held value, the edit returns the given one. For example,
    // with given 110e9 and held 1e11 it returns 110e9; after the user steps to 9e10, it returns
    // 9e10.
    return std::memcmp(&now, &was, sizeof now) == 0 ? edit->property("givenValue").toDouble() : now;
}

// The same for a list of connectors: a stored index it has no item for (a connector the kit does not hold,
// from another program) shows no item and, left so, goes back as it was given. A new standard takes what the
// list shows (none in a kit without connectors).
void ShowGivenIndex(QComboBox* combo, int index, bool stored)
{
    // An index the box has no item for shows no item. For example, index 7 in a box of 3 items
    // shows none.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    combo->setProperty("givenIndex", index);
    // For a stored standard, the shown index is held, so an untouched box returns the given index
    // (7 in the example above). A new standard holds nothing and takes what the box shows.
    combo->setProperty("heldIndex", stored ? QVariant(combo->currentIndex()) : QVariant());
}

int ReadGivenIndex(const QComboBox* combo)
{
    const QVariant held = combo->property("heldIndex");
    // Choosing any other item returns that item's index.
    return held.isValid() && held.toInt() == combo->currentIndex() ? combo->property("givenIndex").toInt()
                                                                   : combo->currentIndex();
}

// Connector names may be 255 characters long, and these dialogs have a fixed size: a box keeps the width of
// kComboCharacters characters whatever it lists, shows a longer name elided and the whole name as its tooltip.
constexpr int kComboCharacters = 24;

void BoundComboWidth(QComboBox* combo)
{
    // The width comes from the minimum contents length, not from the longest item, so long names
    // cannot widen the fixed-size dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(kComboCharacters);
    // An editable box shows what is typed: its line scrolls, and the tooltip follows the text.
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [combo](const QString& text) {
        // For an editable box, the tooltip follows the typed text.
        if (combo->isEditable())
            combo->setToolTip(text);
    });
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int) {
        // A box that only lists shows the full name of its current item, stored by AddBoundedItem
        // under ToolTipRole.
        if (!combo->isEditable())
            combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString());
    });
}

// Adds a name to a bounded box: elided in a box that only lists (its index is what counts), whole in an
// editable one (its text is what counts); the whole name is the item's tooltip either way. The end `keep`
// of the name (a connector's gender) stays whole: only what comes before it is elided, so names that differ
// only there still read apart.
void AddBoundedItem(QComboBox* combo, const QString& text, const QString& keep = {})
{
    const QFontMetrics metrics = combo->fontMetrics();
    // The room is 24 average characters of the box's font.
    const int room = metrics.averageCharWidth() * kComboCharacters;
    QString shown = text;
    if (!combo->isEditable()) {
        // Applies only to a name too wide that ends with `keep`. For example, a long type ending
        // in " (вилка)" has its head elided into the room left after the suffix's width, and the
        // suffix is then appended whole.
        if (!keep.isEmpty() && text.endsWith(keep) && metrics.horizontalAdvance(text) > room) {
            const QString head = text.left(text.size() - keep.size());
            shown = metrics.elidedText(head, Qt::ElideRight, std::max(0, room - metrics.horizontalAdvance(keep))) + keep;
        } else {
            shown = metrics.elidedText(text, Qt::ElideRight, room);
        }
    }
    combo->addItem(shown);
    // Stored in the item, the full name is what BoundComboWidth's index handler puts into the
    // tooltip.
    combo->setItemData(combo->count() - 1, text, Qt::ToolTipRole);
    // The first item added to an empty box becomes current before its tooltip data exists, so the
    // index handler saw no tooltip; it is set here instead.
    if (combo->count() == 1)
        combo->setToolTip(text);
}

QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(dialog);
    // The default button, so Enter in a field accepts the dialog.
    box->addButton(Q(Tr("ОК")), QDialogButtonBox::AcceptRole)->setDefault(true);
    box->addButton(Q(Tr("Отмена")), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

}  // namespace

void LimitCharacters(QLineEdit* edit, int characters)
{
    // QLineEdit's own limit counts UTF-16 units: it would halve a character beyond the basic plane and keep
    // fewer characters than the kit holds.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, characters](const QString& text) {
        qsizetype units = 0;
        // Walks `characters` characters. A high surrogate followed by another unit counts as two
        // units, so a pair is never split.
        for (int n = 0; n < characters && units < text.size(); ++n)
            units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
        // Text within the limit is left as is. This also ends the second textChanged raised by the
        // setText below.
        if (units >= text.size())
            return;
        const int cursor = edit->cursorPosition();
        edit->setText(text.left(units));
        // The cursor stays where it was, moved back to the new end if it was beyond it.
        edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(units)));
    });
}

void KeepSelectionVisible(QAbstractItemView* view)
{
    QPalette p = view->palette();
    // The inactive colours copy the active ones, so the selected row stays visible when another
    // control has the focus.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(p);
}

namespace {

QTreeWidget* ReportList(QWidget* parent, const QStringList& headers)
{
    auto* view = new QTreeWidget(parent);
    KeepSelectionVisible(view);
    view->setHeaderLabels(headers);
    view->setRootIsDecorated(false);
    // Rows of one line: going to a row of a long list then needs no measuring of every row before it.
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAllColumnsShowFocus(true);
    // Draws cell borders as grid lines. The selected rule keeps the palette's highlight under the
    // style sheet.
    view->setStyleSheet("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    // The last column does not stretch; ListDialogForm stretches column 1 instead.
    view->header()->setStretchLastSection(false);
    return view;
}

// A column of its own width, yet never narrower than its title (fonts differ from the ones it was sized for).
void SetColumnWidthAtLeastTitle(QTreeWidget* view, int column, int width)
{
    // sectionSizeHint gives the width the header title needs in the current font.
    view->setColumnWidth(column, std::max(width, view->header()->sectionSizeHint(column)));
}

void FillRows(QTreeWidget* view, const std::vector<std::vector<std::string>>& cells, int selected)
{
    // Blocked so that clearing and refilling do not raise itemSelectionChanged and send interim
    // rows to the logic. The logic's selection is shown as it stands.
    const QSignalBlocker block(view);
    view->clear();
    const int rows = static_cast<int>(cells.size());
    QList<QTreeWidgetItem*> items;
    items.reserve(rows);
    for (const std::vector<std::string>& row : cells) {
        QStringList texts;
        for (const std::string& c : row)
            texts << Q(c);
        // Items are built first and added in one call.
        items.append(new QTreeWidgetItem(texts));
    }
    view->addTopLevelItems(items);
    // A selection outside the rows leaves no current item.
    if (selected >= 0 && selected < rows)
        view->setCurrentItem(view->topLevelItem(selected));
}

int Row(QTreeWidget* view)
{
    QTreeWidgetItem* item = view->currentItem();
    // A current item that is not selected counts as no row, -1, which keeps Edit and Delete in
    // line with what the user sees.
    return item && item->isSelected() ? view->indexOfTopLevelItem(item) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Standard editor

StandardEditorForm::StandardEditorForm(QWidget* parent) : QDialog(parent), m_logic(*this)
{
    setWindowTitle(Q(Tr("Параметры меры")));
    auto* grid = new QGridLayout(this);

    auto* nameGroup = new QGroupBox(Q(Tr("Название")), this);
    labelEdit = new QLineEdit(nameGroup);
    labelEdit->setToolTip(Q(Tr("Название меры")));
    LimitCharacters(labelEdit);
    // Focus in and out of the name go to the logic through eventFilter.
    labelEdit->installEventFilter(this);
    (new QVBoxLayout(nameGroup))->addWidget(labelEdit);
    auto* snGroup = new QGroupBox(Q(Tr("Серийный номер")), this);
    snEdit = new QLineEdit(snGroup);
    snEdit->setToolTip(Q(Tr("Серийный номер меры")));
    LimitCharacters(snEdit);
    (new QVBoxLayout(snGroup))->addWidget(snEdit);

    ecalGroup = new QGroupBox(Q(Tr("Электронный калибратор")), this);
    auto* ecalLayout = new QGridLayout(ecalGroup);
    // A state code from 0 to 65535, in whole steps of 1.
    ecalCodeEdit = Spin(ecalGroup, "", 0, 0, 65535, 1);
    ecalCodeEdit->SetResolution(1);
    // A state code and a port are whole: a fraction is refused, not rounded into another state or port.
    ecalCodeEdit->SetWholeSteps(true);
    ecalCodeEdit->SetEmptyAllowed(true);
    ecalCodeEdit->setToolTip(Q(Tr("Управляющий код электронного калибратора")));
    // The port is 1 or 2.
    portEdit = Spin(ecalGroup, "", 0, 1, 2, 1);
    portEdit->SetResolution(1);
    portEdit->SetWholeSteps(true);
    portEdit->SetEmptyAllowed(true);
    portEdit->setToolTip(Q(Tr("Порт подключения к электронному калибратору")));
    // Switch time from 0 to 10 seconds, in steps of 0.1.
    switchEdit = Spin(ecalGroup, "с", 0, 0, 10, 0.1);
    switchEdit->setToolTip(Q(Tr("Время включения состояния")));
    portLabel = new QLabel(Q(Tr("Порт")), ecalGroup);
    ecalLayout->addWidget(new QLabel(Q(Tr("Код")), ecalGroup), 0, 0);
    ecalLayout->addWidget(ecalCodeEdit, 0, 1);
    ecalLayout->addWidget(portLabel, 1, 0);
    ecalLayout->addWidget(portEdit, 1, 1);
    ecalLayout->addWidget(new QLabel(Q(Tr("Время вкл.")), ecalGroup), 2, 0);
    ecalLayout->addWidget(switchEdit, 2, 1);

    auto* typeGroup = new QGroupBox(Q(Tr("Тип")), this);
    auto* typeLayout = new QVBoxLayout(typeGroup);
    standardType = new QButtonGroup(this);
    const char* typeNames[] = {"Нагрузка холостого хода (ХХ)", "Короткое замыкание (КЗ)", "Согласованная нагрузка",
                               "Проход/Линия/Перемычка", "Произвольная однопортовая"};
    // Button ids 0 to 4 are the type items, that is, the standard type minus 1.
    for (int i = 0; i < 5; ++i) {
        auto* rb = new QRadioButton(Q(Tr(typeNames[i])), typeGroup);
        standardType->addButton(rb, i);
        typeLayout->addWidget(rb);
    }

    auto* connector1Group = new QGroupBox(Q(Tr("Соединитель №1")), this);
    connector1Combo = new QComboBox(connector1Group);
    BoundComboWidth(connector1Combo);
    (new QVBoxLayout(connector1Group))->addWidget(connector1Combo);
    connector2Group = new QGroupBox(Q(Tr("Соединитель №2")), this);
    connector2Combo = new QComboBox(connector2Group);
    BoundComboWidth(connector2Combo);
    (new QVBoxLayout(connector2Group))->addWidget(connector2Combo);

    polynomialGroup = new QGroupBox(Q(Tr("Коэффициенты полинома")), this);
    auto* polyLayout = new QGridLayout(polynomialGroup);
    for (int n = 0; n < 4; ++n) {
        coefName[n] = new QLabel(polynomialGroup);
        // Practically unbounded, so any stored coefficient shows. ShowState sets each edit's name
        // and unit.
        coefEdit[n] = Spin(polynomialGroup, "", 0, -1e300, 1e300, 1);
        coefEdit[n]->setObjectName(QString("Coef%1Edit").arg(n + 1));
        coefUnit[n] = new QLabel(polynomialGroup);
        polyLayout->addWidget(coefName[n], n, 0);
        polyLayout->addWidget(coefEdit[n], n, 1);
        polyLayout->addWidget(coefUnit[n], n, 2);
    }

    reflectionGroup = new QGroupBox(Q(Tr("Коэффициент отражения")), this);
    auto* reflLayout = new QHBoxLayout(reflectionGroup);
    // The reflection coefficient lies from -1 to 1.
    reflectionEdit = Spin(reflectionGroup, "", 0, -1, 1, 0.01);
    reflLayout->addWidget(new QLabel(Q(Tr("Г")), reflectionGroup));
    reflLayout->addWidget(reflectionEdit);

    parametersGroup = new QGroupBox(Q(Tr("Параметры")), this);
    auto* parLayout = new QGridLayout(parametersGroup);
    // Delay runs from 0 to 1e-6 s in steps of 1e-12 s. Loss runs from 0 to 1e11 ohm/s. Z0 runs
    // from 1 to 10000 ohm.
    delayEdit = Spin(parametersGroup, "с", -12, 0, 1e-6, 1e-12);
    lossEdit = Spin(parametersGroup, "Ом/с", 9, 0, 1e11, 1e6);
    z0Edit = Spin(parametersGroup, "Ом", 0, 1, 10000, 1);
    parLayout->addWidget(new QLabel(Q(Tr("Задержка")), parametersGroup), 0, 0);
    parLayout->addWidget(delayEdit, 0, 1);
    parLayout->addWidget(new QLabel(Q(Tr("Потери")), parametersGroup), 1, 0);
    parLayout->addWidget(lossEdit, 1, 1);
    parLayout->addWidget(new QLabel(Q(Tr("Z0")), parametersGroup), 2, 0);
    parLayout->addWidget(z0Edit, 2, 1);

    auto* rangeGroup = new QGroupBox(Q(Tr("Частотный диапазон")), this);
    auto* rangeLayout = new QGridLayout(rangeGroup);
    // Both limits run from 0 to 1e11 Hz in steps of 1e6 Hz. A stored limit beyond that comes back
    // as given through ReadGiven.
    f1Edit = Spin(rangeGroup, "Гц", 6, 0, 1e11, 1e6);
    f2Edit = Spin(rangeGroup, "Гц", 6, 0, 1e11, 1e6);
    rangeLayout->addWidget(new QLabel(Q(Tr("Начальная частота")), rangeGroup), 0, 0);
    rangeLayout->addWidget(f1Edit, 0, 1);
    rangeLayout->addWidget(new QLabel(Q(Tr("Конечная  частота")), rangeGroup), 1, 0);
    rangeLayout->addWidget(f2Edit, 1, 1);

    tableGroup = new QGroupBox(Q(Tr("Табличное представление")), this);
    auto* tableLayout = new QGridLayout(tableGroup);
    fromFileCheckBox = new QCheckBox(Q(Tr("Табличное представление")), tableGroup);
    loadButton = new QPushButton(Q(Tr("Загрузить")), tableGroup);
    saveButton = new QPushButton(Q(Tr("Сохранить")), tableGroup);
    fileParamsLabel = new QLabel(tableGroup);
    fileNameLabel = new QLabel(tableGroup);
    tableLayout->addWidget(fromFileCheckBox, 0, 0);
    tableLayout->addWidget(loadButton, 0, 1);
    tableLayout->addWidget(saveButton, 0, 2);
    tableLayout->addWidget(fileParamsLabel, 1, 0, 1, 3);
    tableLayout->addWidget(fileNameLabel, 2, 0, 1, 3);

    grid->addWidget(nameGroup, 0, 0);
    grid->addWidget(snGroup, 0, 1);
    grid->addWidget(typeGroup, 1, 0, 2, 1);
    grid->addWidget(ecalGroup, 1, 1);
    grid->addWidget(connector1Group, 2, 1);
    grid->addWidget(connector2Group, 3, 1);
    grid->addWidget(polynomialGroup, 3, 0, 2, 1);
    grid->addWidget(reflectionGroup, 4, 1);
    grid->addWidget(parametersGroup, 5, 0);
    grid->addWidget(rangeGroup, 5, 1);
    grid->addWidget(tableGroup, 6, 0, 1, 2);
    grid->addWidget(OkCancel(this), 7, 0, 1, 2);
    // The dialog keeps the size its layout needs; groups are enabled and disabled, never hidden.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(standardType, &QButtonGroup::idClicked, this, [this](int item) {
        if (m_updating)
            return;
        // Controls are read first so the logic sees what was typed. The logic then changes the
        // type and its fields are shown again.
        ReadFields();
        m_logic.TypeChanged(item);
        ShowFields();
    });
    connect(fromFileCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        ReadFields();
        // clicked comes only from the user, so setChecked in ShowFields does not reach this
        // handler.
        m_logic.TableCheckClicked(on);
        ShowFields();
    });
    connect(loadButton, &QPushButton::clicked, this, [this] {
        ReadFields();
        m_logic.LoadTable();
        ShowFields();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] {
        ReadFields();
        // Saving changes no fields, so nothing is shown again.
        m_logic.SaveTable();
    });
}

bool StandardEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == labelEdit && !m_updating) {
        if (event->type() == QEvent::FocusIn) {
            // The name as typed is handed over before each focus call, because the logic's label
            // is otherwise read only with the other fields. Focus changes during filling are
            // ignored.
            m_logic.fields.label = S(labelEdit->text());
            m_logic.NameFocusIn();
        } else if (event->type() == QEvent::FocusOut) {
            m_logic.fields.label = S(labelEdit->text());
            m_logic.NameFocusOut();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void StandardEditorForm::Prepare(const KitModel& model, const CEStandard& standard, bool ecalMode, EbkHandle kit)
{
    m_updating = true;
    // Deleted connectors are left out. The gender suffix is passed as the part to keep whole when
    // a name is elided.
    for (QComboBox* combo : {connector1Combo, connector2Combo}) {
        combo->clear();
        for (int i = 0; i < static_cast<int>(model.connectors.size()); ++i)
            if (model.connectors[i].state != osDeleted)
                AddBoundedItem(combo, Q(ConnectorDisplayName(model, i)),
                               Q(" " + GenderShortName(model.connectors[i].record.gender)));
    }
    m_updating = false;
    // The logic gets its fields only after the boxes have their items, so ShowFields can select
    // from them.
    m_logic.Begin(model, standard, ecalMode, kit);
    ShowFields();
}

bool StandardEditorForm::EditStandard(const KitModel& model, CEStandard& standard, bool ecalMode, EbkHandle kit)
{
    Prepare(model, standard, ecalMode, kit);
    // Set only while the dialog runs: accept applies the logic to this standard and to no other.
    m_target = &standard;
    const bool ok = exec() == QDialog::Accepted;
    m_target = nullptr;
    return ok;
}

void StandardEditorForm::ReadFields()
{
    SStandardFields& f = m_logic.fields;
    f.label = S(labelEdit->text());
    f.sn = S(snEdit->text());
    // Untouched boxes give back the stored index, even one they have no item for.
    f.connector1 = ReadGivenIndex(connector1Combo);
    f.connector2 = ReadGivenIndex(connector2Combo);
    for (int n = 0; n < 4; ++n)
        f.coef[n] = ReadGiven(coefEdit[n]);
    f.reflection = ReadGiven(reflectionEdit);
    f.delay = ReadGiven(delayEdit);
    f.loss = ReadGiven(lossEdit);
    f.z0 = ReadGiven(z0Edit);
    f.fmin = ReadGiven(f1Edit);
    f.fmax = ReadGiven(f2Edit);
    // The state code and port go through ReadGiven like the other edits, so untouched values
    // return as given.
    f.ecalCode = ReadGiven(ecalCodeEdit);
    f.port = ReadGiven(portEdit);
    f.switchTime = ReadGiven(switchEdit);
    f.fromFile = fromFileCheckBox->isChecked();
}

void StandardEditorForm::ShowFields()
{
    m_updating = true;
    const SStandardFields& f = m_logic.fields;
    labelEdit->setText(Q(f.label));
    snEdit->setText(Q(f.sn));
    // A type item with no button leaves the previous button checked.
    if (QAbstractButton* b = standardType->button(f.typeItem))
        b->setChecked(true);
    // Only a stored standard keeps an index its box cannot show; a new one takes what is shown.
    const bool stored = m_logic.Working().state != osNew;
    ShowGivenIndex(connector1Combo, f.connector1, stored);
    ShowGivenIndex(connector2Combo, f.connector2, stored);
    for (int n = 0; n < 4; ++n)
        ShowGiven(coefEdit[n], f.coef[n]);
    ShowGiven(reflectionEdit, f.reflection);
    ShowGiven(delayEdit, f.delay);
    ShowGiven(lossEdit, f.loss);
    ShowGiven(z0Edit, f.z0);
    ShowGiven(f1Edit, f.fmin);
    ShowGiven(f2Edit, f.fmax);
    ShowGiven(ecalCodeEdit, f.ecalCode);
    ShowGiven(portEdit, f.port);
    ShowGiven(switchEdit, f.switchTime);
    fromFileCheckBox->setChecked(f.fromFile);
    m_updating = false;
    // Enables and texts depend on the fields just shown, so they come after.
    ShowState();
}

void StandardEditorForm::ShowState()
{
    const SStandardEnables& e = m_logic.Enables();
    ecalGroup->setEnabled(e.ecal);
    portEdit->setEnabled(e.port);
    portLabel->setEnabled(e.port);
    polynomialGroup->setEnabled(e.polynomial);
    reflectionGroup->setEnabled(e.reflection);
    parametersGroup->setEnabled(e.parameters);
    connector2Group->setEnabled(e.connector2);
    fileParamsLabel->setEnabled(e.tableLabels);
    fileNameLabel->setEnabled(e.tableLabels);
    fromFileCheckBox->setEnabled(e.tableCheck);
    loadButton->setEnabled(e.load);
    saveButton->setEnabled(e.save);
    for (int n = 0; n < 4; ++n) {
        // The coefficient names and units switch with the capacitance flag of the enables.
        coefName[n]->setText(Q(CStandardEditor::CoefficientName(n, e.capacitance)));
        coefUnit[n]->setText(Q(CStandardEditor::CoefficientUnit(n, e.capacitance)));
    }
    fileParamsLabel->setText(Q(m_logic.FileParamsText()));
    fileNameLabel->setText(Q(m_logic.FileNameText()));
}

void StandardEditorForm::accept()
{
    ReadFields();
    // A refused OK keeps the dialog open. The name gets the focus when the logic asks, and the
    // fields are shown as Accept left them.
    if (!m_logic.Accept()) {
        if (m_logic.FocusName())
            labelEdit->setFocus();
        ShowFields();
        return;
    }
    // Apply runs only when the dialog was opened through EditStandard.
    if (m_target)
        m_logic.Apply(*m_target);
    QDialog::accept();
}

std::string StandardEditorForm::AskTableFile(bool twoPortOnly)
{
    // When only a two-port file will do, the filter offers only .s2p.
    const QString filter = twoPortOnly ? "TouchStone S2P(*.s2p)" : "TouchStone (*.s2p *.s1p)";
    return S(platform::GetOpenFileName(this, Q(Tr("Загрузить")), QString(), filter));
}

std::string StandardEditorForm::AskExportFile(const std::string& extension)
{
    platform::CFileDialog dialog(this, Q(Tr("Сохранить")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(Q(extension));
    // "s2p" gets the two-port filter; any other extension gets the one-port filter.
    dialog.setNameFilter(extension == "s2p" ? "TouchStone S2P(*.s2p)" : "TouchStone S1P(*.s1p)");
    // Cancel, or no file chosen, gives an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return S(dialog.selectedFiles().first());
}

int StandardEditorForm::SelectReflection()
{
    // The choice, not the window, lasts for the program: the window belongs to this editor and goes with it.
    static int lastChoice = 0;
    SelectorForm selector(this);
    selector.SetChoice(lastChoice);
    // -1 on Cancel, which leaves the remembered choice as it was. Choosing S22 stores 1, so the
    // next selector opens on S22.
    const int choice = selector.SelectReflection();
    if (choice >= 0)
        lastChoice = choice;
    return choice;
}

// ---------------------------------------------------------------------------------------------------------
// Connector dialogs

ConnectorEditorForm::ConnectorEditorForm(CConnectorEditor& logic, QWidget* parent) : QDialog(parent), m_logic(logic)
{
    setWindowTitle(Q(Tr("Параметры соединителя")));
    auto* layout = new QVBoxLayout(this);
    auto* typeGroup = new QGroupBox(Q(Tr("Тип")), this);
    templateComboBox = new QComboBox(typeGroup);
    // Editable: a type outside the list can be typed in.
    templateComboBox->setEditable(true);
    // Types that differ in letter case are different connectors (the kit list and the wizard match them
    // exactly): Enter or leaving the box must not swap the type for another spelling of it in the list.
    templateComboBox->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // The typed type obeys the same character limit as the other record texts.
    LimitCharacters(templateComboBox->lineEdit());
    BoundComboWidth(templateComboBox);
    for (const std::string& t : logic.TypeChoices())
        AddBoundedItem(templateComboBox, Q(t));
    // Shows the logic's type, which Begin took from the choices or from their first item.
    templateComboBox->setCurrentText(Q(logic.type));
    (new QVBoxLayout(typeGroup))->addWidget(templateComboBox);

    auto* genderGroup = new QGroupBox(Q(Tr("Вид")), this);
    auto* genderLayout = new QHBoxLayout(genderGroup);
    gender = new QButtonGroup(this);
    const char* genders[] = {"Розетка", "Вилка", "Униполярный"};
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(Q(Tr(genders[i])), genderGroup);
        gender->addButton(rb, i);
        genderLayout->addWidget(rb);
    }
    // A gender outside 0 to 2 checks no button.
    if (QAbstractButton* b = gender->button(logic.gender))
        b->setChecked(true);

    auto* mediaGroup = new QGroupBox(Q(Tr("Среда распространения")), this);
    auto* mediaLayout = new QGridLayout(mediaGroup);
    rbCoax = new QRadioButton(Q(Tr("Коаксиал")), mediaGroup);
    rbWafer = new QRadioButton(Q(Tr("Пластина")), mediaGroup);
    rbWaveguide = new QRadioButton(Q(Tr("Волновод")), mediaGroup);
    // Width and height run from 0.001 to 0.999 m; the corner radius runs from 0 to 0.1 m, all in
    // steps of 0.001.
    mseWidth = Spin(mediaGroup, "м", -3, 0.001, 0.999, 0.001);
    mseWidth->setToolTip(Q(Tr("Внутренняя ширина прямоугольного волновода")));
    mseHeight = Spin(mediaGroup, "м", -3, 0.001, 0.999, 0.001);
    mseHeight->setToolTip(Q(Tr("Внутренняя высота прямоугольного волновода")));
    mseRadius = Spin(mediaGroup, "м", -3, 0, 0.1, 0.001);
    mseRadius->setToolTip(Q(Tr("Радиус внутреннего скругления")));
    mediaLayout->addWidget(rbCoax, 0, 0);
    mediaLayout->addWidget(rbWafer, 1, 0);
    mediaLayout->addWidget(rbWaveguide, 2, 0);
    const char* sizeNames[] = {"Ширина:", "Высота:", "Скругление:"};
    TOltSpinEdit* sizes[] = {mseWidth, mseHeight, mseRadius};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(Q(Tr(sizeNames[i])), mediaGroup);
        label->setBuddy(sizes[i]);
        mediaLayout->addWidget(label, i, 1);
        mediaLayout->addWidget(sizes[i], i, 2);
    }
    // Given, so sizes left untouched go back exactly as stored, even when the edits' limits fitted
    // them.
    ShowGiven(mseWidth, logic.width);
    ShowGiven(mseHeight, logic.height);
    ShowGiven(mseRadius, logic.radius);
    (logic.media == CConnectorEditor::mdWafer       ? rbWafer
     : logic.media == CConnectorEditor::mdWaveguide ? rbWaveguide
                                                    : rbCoax)
        ->setChecked(true);
    // Each media click updates the logic's media and what is enabled.
    for (QRadioButton* rb : {rbCoax, rbWafer, rbWaveguide})
        connect(rb, &QRadioButton::clicked, this, [this] { ShowMedia(); });

    layout->addWidget(typeGroup);
    layout->addWidget(genderGroup);
    layout->addWidget(mediaGroup);
    layout->addWidget(OkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Sets the enables for the media the connector opened with.
    ShowMedia();
}

void ConnectorEditorForm::ShowMedia()
{
    // The media is written straight into the logic, so SizesEnabled and TypeEnabled answer for the
    // checked button.
    m_logic.media = rbWaveguide->isChecked() ? CConnectorEditor::mdWaveguide
                    : rbWafer->isChecked()   ? CConnectorEditor::mdWafer
                                             : CConnectorEditor::mdCoaxial;
    for (TOltSpinEdit* e : {mseWidth, mseHeight, mseRadius}) {
        e->setEnabled(m_logic.SizesEnabled());
        // Each size's label is found through its buddy and follows the edit.
        for (QLabel* l : findChildren<QLabel*>())
            if (l->buddy() == e)
                l->setEnabled(m_logic.SizesEnabled());
    }
    // The type box is active only for coaxial. A non-coaxial connector keeps its stored type
    // through Accept.
    templateComboBox->setEnabled(m_logic.TypeEnabled());
}

void ConnectorEditorForm::accept()
{
    // Read even when the box is disabled; Accept decides whether the text counts.
    m_logic.type = S(templateComboBox->currentText());
    // A gender no button shows (a value outside 0-2 from the kit) stays as it is until a button is chosen.
    if (gender->checkedId() >= 0)
        m_logic.gender = gender->checkedId();
    // Writes the checked media into the logic before Accept runs.
    ShowMedia();
    // Sizes belong to waveguides; for other media the stored ones stay as they are (the edits' limits
    // would otherwise change them).
    if (m_logic.SizesEnabled()) {
        m_logic.width = ReadGiven(mseWidth);
        m_logic.height = ReadGiven(mseHeight);
        m_logic.radius = ReadGiven(mseRadius);
    }
    // A refused OK keeps the dialog open, with the focus on the type when Accept asks for it.
    if (!m_logic.Accept()) {
        if (m_logic.FocusType())
            templateComboBox->setFocus();
        return;
    }
    QDialog::accept();
}

ListDialogForm::ListDialogForm(IListDialogLogic& logic, const char* title, const QStringList& headers,
                               const char* groupCaption, const char* const hints[3], QWidget* parent)
    : QDialog(parent), m_list(logic)
{
    setWindowTitle(Q(Tr(title)));
    // The smallest size at which the list and the button column still fit.
    setMinimumSize(463, 240);
    auto* layout = new QHBoxLayout(this);
    QWidget* holder = this;
    QGroupBox* group = nullptr;
    // With a caption, the list sits in a group box; without one, it sits directly in the dialog.
    if (groupCaption) {
        group = new QGroupBox(Q(Tr(groupCaption)), this);
        holder = group;
    }
    view = ReportList(holder, headers);
    // The description column takes the spare width; column 0 holds only the row number.
    view->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    view->setColumnWidth(0, 30);
    // Keys reach the view itself, but mouse double clicks reach its viewport, so both are
    // filtered.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    if (group)
        (new QVBoxLayout(group))->addWidget(view);
    auto* buttons = new QVBoxLayout;
    addButton = new QPushButton(Q(Tr("Добавить")), this);
    editButton = new QPushButton(Q(Tr("Изменить")), this);
    deleteButton = new QPushButton(Q(Tr("Удалить")), this);
    QPushButton* commands[] = {addButton, editButton, deleteButton};
    for (int i = 0; i < 3; ++i) {
        // The hints array and any single hint may be null, in which case the button has no
        // tooltip.
        if (hints && hints[i])
            commands[i]->setToolTip(Q(Tr(hints[i])));
        buttons->addWidget(commands[i]);
    }
    auto* ok = new QPushButton(Q(Tr("ОК")), this);
    auto* cancel = new QPushButton(Q(Tr("Отмена")), this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addWidget(group ? static_cast<QWidget*>(group) : view, 1);
    layout->addLayout(buttons);

    // Builds a handler that runs a logic command and refills the rows only when the command
    // reports a change.
    auto command = [this](bool (IListDialogLogic::*run)()) {
        return [this, run] {
            if ((m_list.*run)())
                ShowRows();
        };
    };
    connect(addButton, &QPushButton::clicked, this, command(&IListDialogLogic::New));
    connect(editButton, &QPushButton::clicked, this, command(&IListDialogLogic::Edit));
    connect(deleteButton, &QPushButton::clicked, this, command(&IListDialogLogic::Delete));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(view, &QTreeWidget::itemSelectionChanged, this, [this] {
        // The logic learns the selected row (-1 for none), and Edit and Delete follow its answer.
        m_list.Select(Row(view));
        editButton->setEnabled(m_list.EditDeleteEnabled());
        deleteButton->setEnabled(m_list.EditDeleteEnabled());
    });
    connect(view, &QTreeWidget::itemDoubleClicked, this, [this] {
        // A double click on a row activates it, and the rows are always shown again afterwards.
        m_list.Activate();
        ShowRows();
    });
}

bool ListDialogForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            // Goes through the button, so a disabled Delete does nothing, because click on a
            // disabled button does nothing.
            deleteButton->click();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Not through the Edit button: with no row selected it is off, yet Enter edits the last row.
            if (m_list.Edit())
                ShowRows();
            // The key is consumed whether or not anything changed, so the view does not handle it
            // again.
            return true;
        }
    }
    // A double click below the rows runs New (one on a row edits it, itemDoubleClicked).
    if (watched == view->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        !view->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        if (m_list.New())
            ShowRows();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ListDialogForm::ShowRows()
{
    // Rows and selection always come from the logic, never from the view.
    FillRows(view, m_list.AllRowCells(), m_list.Selected());
    editButton->setEnabled(m_list.EditDeleteEnabled());
    deleteButton->setEnabled(m_list.EditDeleteEnabled());
}

void ListDialogForm::accept()
{
    // The model changes only here. Cancel discards the working list.
    m_list.Commit();
    QDialog::accept();
}

namespace {
const char* const kConnectorHints[3] = {"Добавить новый соединитель", "Изменить выбранный соединитель",
                                        "Удалить выбранный соединитель"};
}

ConnectorManagerForm::ConnectorManagerForm(KitModel& model, QWidget* parent)
    : ListDialogForm(m_logic, "Список соединителей",
                     {Q(Tr("№")), Q(Tr("Тип")), Q(Tr("Вид")), Q(Tr("Среда распространения"))}, "Соединители",
                     kConnectorHints, parent),
      m_logic(model)
{
    resize(600, 300);
    // The gender and media columns get their own widths, but never less than their titles.
    SetColumnWidthAtLeastTitle(view, 2, 120);
    SetColumnWidthAtLeastTitle(view, 3, 135);
    // Runs the connector form over the manager's editor. Apply writes into the entry only on OK,
    // so Cancel leaves it unchanged.
    m_logic.editConnector = [this](CConnectorEditor& editor, CEConnector& c) {
        ConnectorEditorForm form(editor, this);
        if (form.exec() != QDialog::Accepted)
            return false;
        editor.Apply(c);
        return true;
    };
    // Shows the rows once the logic is ready.
    ShowRows();
}

// ---------------------------------------------------------------------------------------------------------
// Calibration dialogs

CalibrationEditorForm::CalibrationEditorForm(CCalibrationEditor& logic, QWidget* parent)
    : QDialog(parent), m_logic(logic)
{
    setWindowTitle(Q(Tr("Параметры калибровки")));
    setMinimumSize(392, 398);
    auto* layout = new QVBoxLayout(this);
    auto* labelGroup = new QGroupBox(Q(Tr("Описание")), this);
    labelEdit = new QLineEdit(Q(logic.label), labelGroup);
    LimitCharacters(labelEdit);
    (new QVBoxLayout(labelGroup))->addWidget(labelEdit);
    auto* familyGroup = new QGroupBox(Q(Tr("Семейство")), this);
    familyComboBox = new QComboBox(familyGroup);
    for (const std::string& f : CCalibrationEditor::Families())
        familyComboBox->addItem(Q(f));
    // findText gives -1 for a family not in the list, so no item is shown and the family stays as
    // stored unless the user picks one.
    familyComboBox->setCurrentIndex(familyComboBox->findText(Q(logic.Family())));
    (new QVBoxLayout(familyGroup))->addWidget(familyComboBox);
    auto* classGroup = new QGroupBox(Q(Tr("Класс")), this);
    classComboBox = new QComboBox(classGroup);
    // Six class slots, in slot order, so an index in the box equals the slot.
    for (const std::string& item : logic.ClassItems())
        classComboBox->addItem(Q(item));
    (new QVBoxLayout(classGroup))->addWidget(classComboBox);
    auto* paramsGroup = new QGroupBox(Q(Tr("Параметры класса")), this);
    auto* paramsLayout = new QHBoxLayout(paramsGroup);
    allStandardList = new QListWidget(paramsGroup);
    classStandardList = new QListWidget(paramsGroup);
    auto* middle = new QVBoxLayout;
    addStdButton = new QPushButton(">", paramsGroup);
    remStdButton = new QPushButton("<", paramsGroup);
    remAllStdButton = new QPushButton("<<", paramsGroup);
    middle->addStretch();
    for (QPushButton* b : {addStdButton, remStdButton, remAllStdButton})
        middle->addWidget(b);
    middle->addStretch();
    paramsLayout->addWidget(allStandardList);
    paramsLayout->addLayout(middle);
    paramsLayout->addWidget(classStandardList);
    layout->addWidget(labelGroup);
    layout->addWidget(familyGroup);
    layout->addWidget(classGroup);
    layout->addWidget(paramsGroup, 1);
    layout->addWidget(OkCancel(this));

    connect(familyComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { m_logic.SetFamily(S(text)); });
    connect(classComboBox, &QComboBox::currentIndexChanged, this, [this](int slot) {
        if (m_updating)
            return;
        m_logic.SelectClass(slot);
        ShowLists();
    });
    connect(addStdButton, &QPushButton::clicked, this, [this] {
        // The logic's selections are read from the lists before each command, because the logic is
        // not told when the user clicks a row.
        ReadSelections();
        m_logic.Add();
        ShowLists();
    });
    connect(remStdButton, &QPushButton::clicked, this, [this] {
        ReadSelections();
        m_logic.Remove();
        ShowLists();
    });
    connect(remAllStdButton, &QPushButton::clicked, this, [this] {
        // Needs no selection: the whole slot is emptied.
        m_logic.RemoveAll();
        ShowLists();
    });
    // Focus on these two controls goes to eventFilter.
    classComboBox->installEventFilter(this);
    allStandardList->installEventFilter(this);
    ShowLists();
}

bool CalibrationEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == classComboBox) {
            // Coming back to the class list shows its class afresh, both lists at their first item.
            m_logic.SelectClass(classComboBox->currentIndex());
            ShowLists();
        } else if (watched == allStandardList) {
            // A candidate is ready for "→" as soon as the list has the focus.
            ReadSelections();
            // Picks the first candidate when none is selected, and moves the list's row only when
            // it differs.
            m_logic.CandidateFocus();
            if (allStandardList->currentRow() != m_logic.candidateSelection)
                allStandardList->setCurrentRow(m_logic.candidateSelection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CalibrationEditorForm::ReadSelections()
{
    // currentRow is -1 when a list has no current item, which Add and Remove treat as nothing
    // selected.
    m_logic.candidateSelection = allStandardList->currentRow();
    m_logic.memberSelection = classStandardList->currentRow();
}

void CalibrationEditorForm::ShowLists()
{
    m_updating = true;
    // Both lists are refilled from the logic. A selection of -1 leaves a list with no current row.
    for (auto [list, items, selection] :
         {std::tuple{allStandardList, &m_logic.Candidates(), m_logic.candidateSelection},
          std::tuple{classStandardList, &m_logic.Members(), m_logic.memberSelection}}) {
        list->clear();
        for (const std::string& s : *items)
            list->addItem(Q(s));
        list->setCurrentRow(selection);
    }
    m_updating = false;
}

void CalibrationEditorForm::accept()
{
    // The label is read only on OK. The manager's callback then calls Apply with it.
    m_logic.label = S(labelEdit->text());
    QDialog::accept();
}

CalibrationManagerForm::CalibrationManagerForm(KitModel& model, QWidget* parent)
    : ListDialogForm(m_logic, "Список калибровок", {Q(Tr("№")), Q(Tr("Описание")), Q(Tr("Семейство"))}, nullptr,
                     nullptr, parent),
      m_logic(model)
{
    resize(560, 280);
    SetColumnWidthAtLeastTitle(view, 2, 120);
    // Same pattern as the connectors: the editor's copy is applied only when the form returns OK.
    m_logic.editCalibration = [this](CCalibrationEditor& editor, CCalibration& c) {
        CalibrationEditorForm form(editor, this);
        if (form.exec() != QDialog::Accepted)
            return false;
        editor.Apply(c);
        return true;
    };
    ShowRows();
}

// ---------------------------------------------------------------------------------------------------------
// Selector and About

SelectorForm::SelectorForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Q(Tr("Внимание")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        Q(Tr("В данном файле содержатся 2 параметра отражения. Необходимо выбрать один из них.")), this);
    text->setWordWrap(true);
    auto* group = new QGroupBox(Q(Tr("Параметры отражения")), this);
    auto* groupLayout = new QHBoxLayout(group);
    s11 = new QRadioButton("S11", group);
    s22 = new QRadioButton("S22", group);
    // S11 is checked until SetChoice says otherwise.
    s11->setChecked(true);
    groupLayout->addWidget(s11);
    groupLayout->addWidget(s22);
    layout->addWidget(text);
    layout->addWidget(group);
    layout->addWidget(OkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void SelectorForm::SetChoice(int choice)
{
    (choice == 1 ? s22 : s11)->setChecked(true);
}

int SelectorForm::SelectReflection()
{
    if (exec() != QDialog::Accepted)
        return -1;
    // 0 for S11 and 1 for S22, the values SetChoice takes back; -1 means Cancel.
    return s22->isChecked() ? 1 : 0;
}

AboutForm::AboutForm(const std::string& versionText, const std::string& mailTarget, const std::string& webSite,
                     QWidget* parent)
    : QDialog(parent, Qt::Tool)
{
    setWindowTitle(Q(Tr("О программе")));
    auto* layout = new QGridLayout(this);
    auto* logo = new QLabel(this);
    // A missing or unreadable logo leaves the label empty; the rest of the box is unaffected.
    QPixmap picture(Q(platform::ProgramFolder() + "/resources/etalonix-logo.png"));  // Qt's PNG reader
    if (!picture.isNull())
        logo->setPixmap(picture);
    // The title is HTML-escaped before the bold tags go around it.
    auto* title = new QLabel("<b>" + Q(Tr(CKitEditor::kTitle)).toHtmlEscaped() + "</b>", this);
    auto* version = new QLabel(Q(versionText), this);
    version->setObjectName("LabelVersion");
    auto* notice = new QLabel(Q(Tr("Программа поставляется вместе с анализаторами цепей.")), this);
    auto link = [this](const std::string& target, const std::string& text, const char* hint) {
        // Target and text are both escaped. Activating the link goes to CKitEditor::OpenLink, not
        // to the label's own link opening.
        auto* label = new QLabel("<a href=\"" + Q(target).toHtmlEscaped() + "\">" + Q(text).toHtmlEscaped() + "</a>",
                                 this);
        label->setToolTip(hint ? Q(Tr(hint)) : QString());
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        QObject::connect(label, &QLabel::linkActivated, label,
                         [](const QString& href) { CKitEditor::OpenLink(S(href)); });
        return label;
    };
    // The shown mailbox drops the query after '?' and a leading "mailto:". For example,
    // "mailto:name?subject=Kit" shows "name", while the link keeps the subject.
    std::string mailbox = mailTarget.substr(0, mailTarget.find('?'));
    if (mailbox.rfind("mailto:", 0) == 0)
        mailbox = mailbox.substr(7);
    auto* mail = link(mailTarget, mailbox, "Отправить письмо в службу поддержки");
    mail->setObjectName("LabelMail");
    // The web site is shown as its own address, with no tooltip.
    auto* url = link(webSite, webSite, nullptr);
    url->setObjectName("LabelURL");
    auto* ok = new QPushButton("OK", this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The logo spans the four text rows on the left.
    layout->addWidget(logo, 0, 0, 4, 1, Qt::AlignTop);
    layout->addWidget(title, 0, 1, 1, 2);
    layout->addWidget(version, 1, 1, 1, 2);
    layout->addWidget(notice, 2, 1, 1, 2);
    layout->addWidget(new QLabel(Q(Tr("Вопросы и предложения:")), this), 3, 1);
    layout->addWidget(mail, 3, 2);
    layout->addWidget(new QLabel(Q(Tr("Обновление и поддержка:")), this), 4, 1);
    layout->addWidget(url, 4, 2);
    layout->addWidget(ok, 5, 2, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
