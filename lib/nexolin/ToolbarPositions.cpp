/*
 * Hands saving and loading of toolbar positions to the given or process-wide environment;
 * SVA_ERROR when neither exists or the XML element is empty.
 */
#include "ToolbarPositions.h"

#include "Environment.h"

int TBXmlSavePositions(QWidget* owner, pugi::xml_node element, IEnvironmentInterface* environment)
{
    if (!environment) environment = GetEnvironment();
    if (!environment || !element) return SVA_ERROR;
    return environment->SaveToolbarPositions(owner, element);
}

int TBXmlLoadPositions(QWidget* owner, pugi::xml_node element, IEnvironmentInterface* environment)
{
    if (!environment) environment = GetEnvironment();
    if (!environment || !element) return SVA_ERROR;
    return environment->LoadToolbarPositions(owner, element);
}
