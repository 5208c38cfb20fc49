/*
 * Small helpers that let a window be used from the keyboard: a window-wide F10 shortcut, bringing
 * a window forward, and telling a find bar what a key means; none keeps state of its own between
 * calls.
 */
#include "platform/gui/Keyboard.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

void OpenMenuBarWithF10(QWidget* Window, QMenuBar* Bar) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), Window);
    key->setContext(Qt::WindowShortcut);
    // Bar is also the connection's context object, so the captured pointer is not used once the
    // menu bar is destroyed.
    QObject::connect(key, &QShortcut::activated, Bar, [Bar] {
        for (QAction* action : Bar->actions())
            if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                Bar->setActiveAction(action);
                return;
            }
    });
}

void ActivateNewWindow(QWidget* Window) {
    Window->show();
    Window->raise();
    Window->activateWindow();
}

TFindBarKey FindBarKey(QEvent* Event) {
    if (Event->type() != QEvent::ShortcutOverride && Event->type() != QEvent::KeyPress)
        return TFindBarKey::None;
    auto* key = static_cast<QKeyEvent*>(Event);
    // Enter on the numeric keypad carries KeypadModifier; unless it is masked out, the comparisons
    // with NoModifier and ShiftModifier below would fail for it.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    TFindBarKey meaning = TFindBarKey::None;
    if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier)
        meaning = TFindBarKey::Close;
    else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier)
        meaning = TFindBarKey::Next;
    else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::ShiftModifier)
        meaning = TFindBarKey::Previous;
    if (meaning != TFindBarKey::None && Event->type() == QEvent::ShortcutOverride) {
        Event->accept();
        return TFindBarKey::Claimed;
    }
    return meaning;
}
