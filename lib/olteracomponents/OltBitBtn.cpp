/*
 * Both constructors only forward their arguments to QPushButton's matching constructors.
 */
#include "OltBitBtn.h"

TOltBitBtn::TOltBitBtn(QWidget* parent) : QPushButton(parent) {}

TOltBitBtn::TOltBitBtn(const QIcon& icon, const QString& caption, QWidget* parent)
    : QPushButton(icon, caption, parent)
{
}
