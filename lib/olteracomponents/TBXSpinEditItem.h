#pragma once
#include <QWidgetAction>

class QLabel;
class TOltSpinEdit;

// A toolbar item holding a caption and a numeric spin edit (TOltSpinEdit) of a fixed width: the value is
// edited in place on the toolbar. NaN shows an empty field.
class TTBXSpinEditItem : public QWidgetAction {
    Q_OBJECT
public:
    TTBXSpinEditItem(const QString& caption, double value, int editWidth, QObject* parent = nullptr);

    void SetValue(double value);  // emits nothing
    double GetValue() const;
    void SetCaption(const QString& caption);
    TOltSpinEdit* SpinEdit() const { return m_edit; }

signals:
    void ValueChanged(double value);
    void Accepted(double value);

private:
    QLabel* m_label;
    TOltSpinEdit* m_edit;
};
