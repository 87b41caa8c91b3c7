// The thin Qt view of a property tool window: one row per control record, the status line below. It shows
// the records and hands the user's input to the window's User* operations; all behaviour lives there.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <OltSpinEdit.h>
#include <ShownText.h>

#include "PropertyToolWindow.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

// A caption or hint as the window shows it: they come from the scheme, and a label cannot be narrower than its
// text (a caption of megabytes made a window as wide, of gigabytes).
QString Shown(const std::string& s)
{
    return Q(ShownText(s));
}

class CPropertyToolWindowView : public QWidget {
public:
    explicit CPropertyToolWindowView(CPropertyToolWindow* window) : m_window(window)
    {
        setObjectName("PropertyToolWindowView");
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(2, 2, 2, 2);
        m_layout->setSpacing(2);
        m_rows = new QVBoxLayout();
        m_rows->setSpacing(2);
        m_layout->addLayout(m_rows);
        m_status = new QLabel(this);
        m_status->setObjectName("StatusLine");
        m_status->setWordWrap(true);
        m_status->setStyleSheet("color: #a00000;");
        m_layout->addWidget(m_status);
        m_layout->addStretch(1);
        window->SetChangeListener([this] { Sync(); });
        Sync();
    }
    ~CPropertyToolWindowView() override
    {
        if (m_window) m_window->SetChangeListener(nullptr);
        // The fields outlive this part of the view (QWidget's destructor deletes them): a field that loses the
        // focus then must not call back into a view that is already gone.
        for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
    }

private:
    struct SRow {
        QWidget* row = nullptr;
        QLabel* label = nullptr;
        QWidget* control = nullptr;
        // An edit's value in the base unit its text reads (hertz for "МГц") is the window's value with its
        // decimal exponent moved by this much (exactly, through TOltSpinEdit::ScaleDecimal).
        int exponent = 0;
    };

    // The edit is given the base unit and the prefix shown, so that a typed prefix is read once: "1,3 Г"
    // in a МГц field is 1.3 GHz, not 1.3e9 МГц.
    static void EditUnits(const SPropControl& c, QString& units, int& exponent)
    {
        units = Q(c.units);
        exponent = 0;
        if (!TOltSpinEdit::SplitPrefixedUnits(Q(c.units), units, exponent)) {
            units = Q(c.units);
            exponent = 0;
        }
    }

    // The window's value of an edit's base-unit value: "15,7" typed in a field in ms reaches the window as
    // 15.7, not as 15.699999999999998.
    double ToWindow(int i, double v) const
    {
        const int e = i >= 0 && i < static_cast<int>(m_built.size()) ? m_built[static_cast<std::size_t>(i)].exponent : 0;
        return TOltSpinEdit::ScaleDecimal(v, -e);
    }

    void Build()
    {
        for (SRow& r : m_built) delete r.row;
        m_built.clear();
        for (int i = 0; i < m_window->GetControlCount(); ++i) {
            const SPropControl& c = m_window->Control(i);
            SRow r;
            r.row = new QWidget(this);
            auto* h = new QHBoxLayout(r.row);
            h->setContentsMargins(0, 0, 0, 0);
            switch (c.kind) {
            case pckEdit: {
                r.label = new QLabel(Shown(c.caption), r.row);
                auto* e = new TOltSpinEdit(r.row);
                e->setObjectName(Q(c.name));
                // Only a confirmed value reaches the window: a half-typed one may lie outside the limits.
                connect(e, &TOltSpinEdit::Accepted, this, [this, i](double v) {
                    if (m_syncing || !std::isfinite(v)) return;
                    m_window->UserEdit(i, ToWindow(i, v));
                    m_window->UserConfirm(i);
                });
                // A number beyond the limits is not sent as typed: the status line says what went instead.
                connect(e, &TOltSpinEdit::Limited, this, [this, i, e](double typed, double kept) {
                    if (m_syncing || i >= m_window->GetControlCount()) return;
                    const SPropControl& c = m_window->Control(i);
                    const std::string notice =
                        FormatArgs(TrSarvena("«%0»: %1 вне пределов, установлено %2"), c.caption.c_str(),
                                   e->TextFromValue(typed).toStdString().c_str(),
                                   e->TextFromValue(kept).toStdString().c_str());
                    m_window->UserLimited(i, notice);
                });
                // Values that came while the user typed were held back: show the window's value now.
                connect(e, &TOltSpinEdit::Reverted, this, [this] { Sync(); });
                connect(e, &TOltSpinEdit::Refused, this, [this] { Sync(); });
                // Leaving the field for another one of the window confirms nothing either: it shows the
                // window's value again rather than a number that was never sent. So does leaving it for another
                // window of the program (a floating journal) or for another program. Only a box that comes up
                // over the typing (an error of another module, say) leaves it as it is.
                connect(e, &QAbstractSpinBox::editingFinished, this, [this, e] {
                    if (m_syncing) return;
                    QWidget* now = QApplication::focusWidget();
                    if (now && now != e && !e->isAncestorOf(now) && now->window() == e->window()) {
                        Sync();
                        return;
                    }
                    // Where the focus went shows once the activation has settled; a Return handled meanwhile
                    // has given the window its value, which the refresh then shows.
                    QTimer::singleShot(0, e, [this, e] {  // e: a rebuilt row drops the check
                        QWidget* active = QApplication::activeWindow();
                        if (active == e->window() || qobject_cast<QDialog*>(active)) return;
                        Sync();
                    });
                });
                r.control = e;
                break;
            }
            case pckCheckBox: {
                auto* b = new QCheckBox(Shown(c.caption), r.row);
                b->setObjectName(Q(c.name));
                b->setLayoutDirection(Qt::RightToLeft);
                connect(b, &QCheckBox::toggled, this, [this, i](bool on) {
                    if (!m_syncing) m_window->UserCheck(i, on);
                });
                // The check box's key works anywhere in its window; with a menu item the item carries it (two
                // holders of one key would leave it to neither).
                if (!c.shortCut.empty() && !c.menuItem) {
                    auto* key = new QShortcut(QKeySequence(Q(c.shortCut)), b);
                    key->setContext(Qt::WindowShortcut);
                    connect(key, &QShortcut::activated, b, [b] {
                        if (b->isEnabled()) b->toggle();
                    });
                }
                r.control = b;
                break;
            }
            case pckComboBox: {
                r.label = new QLabel(Shown(c.caption), r.row);
                auto* b = new QComboBox(r.row);
                b->setObjectName(Q(c.name));
                for (const std::string& item : c.items) b->addItem(Q(item));
                connect(b, &QComboBox::activated, this, [this, i](int item) { m_window->UserSelect(i, item); });
                if (!c.dropDownList) {
                    // Without style "list" the box is editable: it shows a value that is none of its items and
                    // takes a typed number, read as every number field reads it.
                    b->setEditable(true);
                    b->setInsertPolicy(QComboBox::NoInsert);
                    connect(b->lineEdit(), &QLineEdit::returnPressed, this, [this, i, b] {
                        if (m_syncing) return;
                        const QString typed = b->lineEdit()->text();
                        if (b->findText(typed, Qt::MatchFixedString) >= 0) return;  // an item: activated took it
                        double v = 0;
                        if (TOltSpinEdit::ReadNumber(typed, {}, 0, v) && std::isfinite(v))
                            m_window->UserComboValue(i, v);
                        else  // said as every number field says it, not snapped back without a word
                            QToolTip::showText(b->mapToGlobal(QPoint(0, b->height())), TOltSpinEdit::RefusalHint(), b);
                        b->lineEdit()->setModified(false);
                        Sync();  // a refused text gives way to the window's value
                    });
                }
                r.control = b;
                break;
            }
            case pckButton: {
                auto* b = new QPushButton(Shown(c.caption), r.row);
                b->setObjectName(Q(c.name));
                connect(b, &QPushButton::clicked, this, [this, i] { m_window->UserConfirm(i); });
                r.control = b;
                break;
            }
            case pckEmpty: break;
            }
            if (r.label) h->addWidget(r.label, 1);
            if (r.control) {
                r.control->setToolTip(Shown(c.hint));
                if (c.width > 0 && c.kind != pckCheckBox) r.control->setMinimumWidth(std::min(c.width, 160));
                h->addWidget(r.control, r.label ? 1 : 2);
            }
            r.row->setVisible(c.kind != pckEmpty);
            m_rows->addWidget(r.row);
            m_built.push_back(r);
        }
    }

    void Sync()
    {
        if (!m_window) return;
        m_syncing = true;
        if (static_cast<int>(m_built.size()) != m_window->GetControlCount()) Build();
        for (int i = 0; i < m_window->GetControlCount(); ++i) {
            const SPropControl& c = m_window->Control(i);
            SRow& r = m_built[static_cast<std::size_t>(i)];
            if (!r.control) continue;
            r.control->setEnabled(c.enabled);
            if (r.label) r.label->setEnabled(c.enabled);
            if (auto* e = dynamic_cast<TOltSpinEdit*>(r.control)) {
                // A field being edited keeps the user's typing until Enter or Escape: a polled answer would
                // otherwise rewrite it under the user's fingers.
                if (e->IsEditing()) continue;
                const double inf = std::numeric_limits<double>::infinity();
                const bool limited = c.minimum != c.maximum;
                QString units;
                EditUnits(c, units, r.exponent);
                const auto base = [&r](double v) { return TOltSpinEdit::ScaleDecimal(v, r.exponent); };
                e->SetUnits(units, r.exponent);
                e->SetRange(limited ? base(c.minimum) : -inf, limited ? base(c.maximum) : inf);
                e->SetIncrement(base(c.increment > 0 ? c.increment : 1));
                std::vector<double> list = c.valueList;
                for (double& v : list) v = base(v);
                e->SetValueList(std::move(list));
                e->SetStepChange(c.stepChange);
                e->setReadOnly(c.readOnly);
                if (std::isfinite(c.value) && e->GetValue() != base(c.value)) e->SetValue(base(c.value));
                e->setStyleSheet(c.color == kPropColorUnconfirmed ? "TOltSpinEdit { background: #ffff99; }" : "");
            } else if (auto* b = dynamic_cast<QCheckBox*>(r.control)) {
                b->setChecked(c.checked);
            } else if (auto* b = dynamic_cast<QComboBox*>(r.control)) {
                if (b->count() != static_cast<int>(c.items.size())) {
                    b->clear();
                    for (const std::string& item : c.items) b->addItem(Q(item));
                }
                if (b->isEditable() && c.selected < 0) {
                    // The value of its own, unless the user is typing one.
                    if (b->currentIndex() != -1) b->setCurrentIndex(-1);
                    if (!b->lineEdit()->hasFocus() || !b->lineEdit()->isModified()) b->setEditText(Q(c.text));
                } else {
                    b->setCurrentIndex(c.selected);
                }
                b->setStyleSheet(c.color == kPropColorUnconfirmed ? "QComboBox { background: #ffff99; }" : "");
            }
        }
        m_status->setText(Shown(m_window->GetStatusText()));
        m_status->setVisible(!m_window->GetStatusText().empty());
        m_syncing = false;
    }

    CPropertyToolWindow* m_window;
    QVBoxLayout* m_layout = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_status = nullptr;
    std::vector<SRow> m_built;
    bool m_syncing = false;
};

}  // namespace

QWidget* CreatePropertyToolWindowView(CPropertyToolWindow* window)
{
    return window ? new CPropertyToolWindowView(window) : nullptr;
}
