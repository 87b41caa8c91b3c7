#pragma once
// Passes the user texts of a widget and of every widget and action inside it through the message
// catalogue: window titles, tool tips, status tips, label and button texts, group-box titles, combo-box
// items, tab texts, placeholders, spin-box prefixes and suffixes. Texts without a catalogue entry stay as
// they are, so calling it again changes nothing.
#include "Catalogue.h"

class QWidget;

void TranslateComponent(QWidget* root, const char* domain = kDomainSarvena);
