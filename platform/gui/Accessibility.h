#pragma once
// What assistive tools (screen readers) are told about the program's controls.

class QWidget;

// Combo boxes with an accessible name of their own are announced by it, their text being their
// value (Qt on Linux gives the text as the name, so an empty address box would have none); the
// drop-down lists of Window's boxes carry their box's name. Call it from the window's
// constructor, once its controls are named.
void NameComboBoxes(QWidget* Window);
