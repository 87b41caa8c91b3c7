#pragma once
// The host's toolbar layout in a profile: the host stores and restores it under the given element.
#include <pugixml.hpp>

#include "NexolinTypes.h"

class QWidget;
class IEnvironmentInterface;

// Both go to the environment (the process-wide one when none is given); 0 on success, -1 when the host
// keeps no toolbars or there is no environment.
NEXOLIN_API int TBXmlSavePositions(QWidget* owner, pugi::xml_node element, IEnvironmentInterface* environment = nullptr);
NEXOLIN_API int TBXmlLoadPositions(QWidget* owner, pugi::xml_node element, IEnvironmentInterface* environment = nullptr);
