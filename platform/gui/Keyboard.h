#pragma once
// Keys every window with a menu bar answers, as the desktop's other programs do.

class QEvent;
class QMenuBar;
class QWidget;

// F10 in Window opens the first menu of Bar; from there the arrow keys reach every item.
void OpenMenuBarWithF10(QWidget* Window, QMenuBar* Bar);

// Brings a window just opened from a menu to the front with the keyboard, so a user who chose
// it by keys can type into it at once.
void ActivateNewWindow(QWidget* Window);

// What a key means in a find bar's field, the same in every find bar: Esc closes the bar, Enter
// goes to the next match, Shift+Enter to the previous one. For these keys a ShortcutOverride is
// accepted and Claimed returned (the filter ends the event: the bar wins over the window's own Esc
// and Enter), so the key press that follows is the one acted on.
enum class TFindBarKey { None, Claimed, Close, Next, Previous };
TFindBarKey FindBarKey(QEvent* Event);
