#pragma once
// Pictures of the network models, drawn here: the eight two-element circuits (series and shunt element,
// each with its resistor) and the transmission line, labelled with the names the dialogs' fields use.
#include <QPixmap>
#include <QStringList>

// The circuit of topology k (0 to 7; past the last the last) on a transparent square of `side` pixels.
QPixmap CircuitPicture(unsigned k, int side = 173);
// The names written on that picture, left to right: element 1 with its resistor, then element 2 with its.
QStringList CircuitPictureNames(unsigned k);
// The transmission line between its two ports, with its delay and impedance marked.
QPixmap LinePicture(int width = 260, int height = 96);
