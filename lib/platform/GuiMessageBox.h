#pragma once
// The Qt message boxes that UseGuiMessageBoxes installs, made on any platform: widget tests install them and
// answer them with mouse and key events.
#include <memory>

#include "MessageBox.h"

class QWidget;

namespace platform {

std::shared_ptr<IMessageBoxService> MakeGuiMessageBoxService();

// A modal window of the program's own that a key or a click brings up takes keys as a box does: only those
// pressed after it appeared (a key held from before, its repeats included, and a quick second press of the one
// that opened it do nothing there). A key pressed in it that only moves or types repeats as anywhere. Called
// right before the window is shown.
void HoldKeysAsABox(QWidget* window);

}  // namespace platform
