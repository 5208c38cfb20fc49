#pragma once
// What assistive tools (screen readers) are told about the program's controls.

// From now on a combo box with an accessible name of its own is announced by that name, its
// text being its value; on Linux Qt would otherwise give its text as its name, so an empty
// address box would have none. Call it before the first such box is shown; calling it again
// does nothing.
void NameComboBoxesByTheirAccessibleName();
