#pragma once
// Keys every window with a menu bar answers, as the desktop's other programs do.

class QMenuBar;
class QWidget;

// F10 in Window opens the first menu of Bar; from there the arrow keys reach every item.
void OpenMenuBarWithF10(QWidget* Window, QMenuBar* Bar);

// Brings a window just opened from a menu to the front with the keyboard, so a user who chose
// it by keys can type into it at once.
void ActivateNewWindow(QWidget* Window);
