#pragma once
// The Qt message boxes that UseGuiMessageBoxes installs, made on any platform: widget tests install them and
// answer them with mouse and key events.
#include <memory>

#include "MessageBox.h"

namespace platform {

std::shared_ptr<IMessageBoxService> MakeGuiMessageBoxService();

}  // namespace platform
