#include "platform/gui/Keyboard.h"

#include <QAction>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

void OpenMenuBarWithF10(QWidget* Window, QMenuBar* Bar) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), Window);
    key->setContext(Qt::WindowShortcut);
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
