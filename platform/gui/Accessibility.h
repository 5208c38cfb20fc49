#pragma once
// What assistive tools (screen readers) are told about the program's controls.

class QWidget;

// From now on combo boxes with an accessible name of their own are announced by it, their text
// being their value (Qt on Linux gives the text as the name, so an empty address box would have
// none). Call it before the window's boxes are made: assistive tools may ask about a box as soon
// as it exists, and what they are first given stays.
void UseComboBoxNames();

// The drop-down lists of Window's named combo boxes carry their box's name. Call it once the
// window's controls are named.
void NameComboBoxLists(QWidget* Window);
