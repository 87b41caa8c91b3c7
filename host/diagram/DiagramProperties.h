#pragma once
// The "Свойства" dock of the trace diagram: the trace's menu, the pages' toolbars, the pages themselves and
// an apply button. Page calls take the diagram's lock; the filters then process the last sweep again.
class QWidget;
class TTraceDiagram;

QWidget* CreateDiagramProperties(TTraceDiagram* diagram);
