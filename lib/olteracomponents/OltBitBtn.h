#pragma once
#include <QPushButton>

// A push button with an icon beside its caption.
class TOltBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TOltBitBtn(QWidget* parent = nullptr);
    TOltBitBtn(const QIcon& icon, const QString& caption, QWidget* parent = nullptr);
};
