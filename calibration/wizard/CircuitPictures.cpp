#include "CircuitPictures.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "Catalogue.h"
#include "NetworkModelSettings.h"

namespace {

// The pictures are laid out on a square of this many units and scaled to the size asked for.
constexpr double kUnits = 173;
constexpr double kTop = 48, kBottom = 132, kLeft = 12, kRight = 161;

QColor Ink()
{
    return QApplication::palette().color(QPalette::WindowText);
}

void Label(QPainter& p, QPointF centre, const QString& text)
{
    const QRectF box(centre.x() - 20, centre.y() - 8, 40, 16);
    p.drawText(box, Qt::AlignCenter, text);
}

// One element with its resistor on the branch from a to b: an inductor in series with its resistance, or a
// capacitor with its leakage resistance in parallel. Names go beside the symbols, upright whatever the
// branch's direction: above a horizontal branch, right of a vertical one (the resistor of a capacitor on
// the other side).
void Branch(QPainter& p, QPointF a, QPointF b, bool inductor, const QString& name, const QString& resistor)
{
    const double length = QLineF(a, b).length();
    QTransform t;
    t.translate(a.x(), a.y());
    t.rotate(qRadiansToDegrees(std::atan2(b.y() - a.y(), b.x() - a.x())));
    p.save();
    p.setTransform(t, true);
    QPainterPath path;
    QPointF labelName, labelResistor;
    if (inductor) {
        const double group = 18 + 6 + 24, x0 = (length - group) / 2;
        path.moveTo(0, 0);
        path.lineTo(x0, 0);
        path.addRect(x0, -4, 18, 8);
        path.moveTo(x0 + 18, 0);
        path.lineTo(x0 + 24, 0);
        for (int i = 0; i < 4; ++i) path.arcTo(x0 + 24 + 6 * i, -4, 6, 8, 180, -180);
        path.lineTo(length, 0);
        labelResistor = {x0 + 9, -14};
        labelName = {x0 + 36, -14};
    } else {
        const double c = length / 2;
        path.moveTo(0, 0);
        path.lineTo(c - 3, 0);
        path.moveTo(c - 3, -9);
        path.lineTo(c - 3, 9);
        path.moveTo(c + 3, -9);
        path.lineTo(c + 3, 9);
        path.moveTo(c + 3, 0);
        path.lineTo(length, 0);
        // The resistor beside the capacitor.
        path.moveTo(c - 20, 0);
        path.lineTo(c - 20, 16);
        path.lineTo(c - 9, 16);
        path.addRect(c - 9, 12, 18, 8);
        path.moveTo(c + 9, 16);
        path.lineTo(c + 20, 16);
        path.lineTo(c + 20, 0);
        labelName = {c, -16};
        labelResistor = {c, 31};
    }
    p.drawPath(path);
    // The capacitor's two joints with its resistor (the backing array of a conditional initializer list would
    // end with its full expression, before the loop reads it).
    if (!inductor)
        for (double x : {length / 2 - 20, length / 2 + 20}) p.drawEllipse(QPointF(x, 0), 1.6, 1.6);
    p.restore();
    // Upright names at the places the branch's own frame gives them; a vertical branch puts them beside it.
    const bool vertical = std::abs(b.x() - a.x()) < 1;
    auto place = [&](QPointF local) {
        if (vertical) local = {local.x(), local.y() < 0 ? local.y() - 4 : local.y() + 4};
        return t.map(local);
    };
    Label(p, place(labelName), name);
    Label(p, place(labelResistor), resistor);
}

void Terminal(QPainter& p, QPointF at)
{
    p.save();
    p.setBrush(QApplication::palette().color(QPalette::Base));
    p.drawEllipse(at, 3.5, 3.5);
    p.restore();
}

void Node(QPainter& p, QPointF at)
{
    p.save();
    p.setBrush(p.pen().color());
    p.drawEllipse(at, 2.2, 2.2);
    p.restore();
}

QPixmap Canvas(int width, int height)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(width, height) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QStringList CircuitPictureNames(unsigned k)
{
    const SCircuitTopology t = CircuitTopology(k);
    return {QString::fromStdString(t.element1.caption), "R1", QString::fromStdString(t.element2.caption), "R2"};
}

QPixmap CircuitPicture(unsigned k, int side)
{
    k = std::min(k, kCircuitTopologyCount - 1);
    const SCircuitTopology t = CircuitTopology(k);
    const QStringList names = CircuitPictureNames(k);
    QPixmap pixmap = Canvas(side, side);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / kUnits, side / kUnits);
    p.setPen(QPen(Ink(), 1.4));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);

    // Bit 2 of the topology puts the shunt element first (element 1), else the series element is first.
    const bool shuntFirst = k >= 4;
    const double node = shuntFirst ? 62 : 111;
    const QPointF top(node, kTop), bottom(node, kBottom);
    p.drawLine(QPointF(kLeft, kBottom), QPointF(kRight, kBottom));
    if (shuntFirst) {
        p.drawLine(QPointF(kLeft, kTop), top);
        Branch(p, top, bottom, t.element1.inductor, names[0], names[1]);
        Branch(p, top, QPointF(kRight, kTop), t.element2.inductor, names[2], names[3]);
    } else {
        Branch(p, QPointF(kLeft, kTop), top, t.element1.inductor, names[0], names[1]);
        Branch(p, top, bottom, t.element2.inductor, names[2], names[3]);
        p.drawLine(top, QPointF(kRight, kTop));
    }
    Node(p, top);
    Node(p, bottom);
    for (double x : {kLeft, kRight})
        for (double y : {kTop, kBottom}) Terminal(p, QPointF(x, y));
    Label(p, QPointF(kLeft, kBottom + 16), "1");
    Label(p, QPointF(kRight, kBottom + 16), "2");
    return pixmap;
}

QPixmap LinePicture(int width, int height)
{
    QPixmap pixmap = Canvas(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width / 260.0, height / 96.0);
    p.setPen(QPen(Ink(), 1.4));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const double signal = 48, ground = 84, left = 12, right = 248, x0 = 62, x1 = 198;
    // The line: a cylinder between the ports, its signal conductor through the middle, its screen grounded.
    p.drawLine(QPointF(left, signal), QPointF(x0, signal));
    p.drawLine(QPointF(x1 + 6, signal), QPointF(right, signal));
    p.drawLine(QPointF(left, ground), QPointF(right, ground));
    const QRectF tube(x0, 34, x1 - x0, 28);
    p.drawLine(tube.topLeft(), tube.topRight());
    p.drawLine(tube.bottomLeft(), tube.bottomRight());
    p.drawEllipse(QRectF(x0 - 6, tube.top(), 12, tube.height()));
    p.drawArc(QRectF(x1 - 6, tube.top(), 12, tube.height()), -90 * 16, 180 * 16);
    for (double x : {x0 + 10, x1 - 10}) p.drawLine(QPointF(x, tube.bottom()), QPointF(x, ground));
    Node(p, QPointF(x0 + 10, ground));
    Node(p, QPointF(x1 - 10, ground));
    for (double x : {left, right})
        for (double y : {signal, ground}) Terminal(p, QPointF(x, y));
    p.drawText(tube.adjusted(8, 0, -8, 0), Qt::AlignCenter, QString::fromUtf8(TrSarvena("Хар. сопротивление")));
    // The delay from one end of the line to the other.
    const double arrow = 18;
    p.drawLine(QPointF(x0, arrow), QPointF(x1, arrow));
    for (double x : {x0, x1}) p.drawLine(QPointF(x, arrow - 5), QPointF(x, arrow + 5));
    p.drawLine(QPointF(x0, arrow), QPointF(x0 + 6, arrow - 3));
    p.drawLine(QPointF(x0, arrow), QPointF(x0 + 6, arrow + 3));
    p.drawLine(QPointF(x1, arrow), QPointF(x1 - 6, arrow - 3));
    p.drawLine(QPointF(x1, arrow), QPointF(x1 - 6, arrow + 3));
    p.drawText(QRectF(x0, 0, x1 - x0, arrow - 3), Qt::AlignCenter, QString::fromUtf8(TrSarvena("Задержка")));
    Label(p, QPointF(left, signal + 18), "1");
    Label(p, QPointF(right, signal + 18), "2");
    return pixmap;
}
