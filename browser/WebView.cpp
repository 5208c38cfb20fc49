/*
 * Tells the page about user input and adapts the engine's standard context menu. event puts a
 * filter on child widgets as they are added, and eventFilter reports presses, keys and touches to
 * the page before the child handles them. contextMenuEvent swaps the entries that open windows for
 * ones that emit NewWindowAsked, and adds a dictionary entry for a misspelled word.
 */
#include "browser/WebView.h"

#include "browser/BrowserProfile.h"
#include "platform/gui/Application.h"
#include "platform/gui/SpellChecker.h"

#include "browser/WebPage.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>

namespace {
// Engine's entry in Menu replaced by one of the same look that does Action.
template <class F> void Replace(QMenu* Menu, QAction* Engine, F Action) {
    // Menu is both the owner and the connection's context, so the new action goes when the menu
    // does. Only text, object name and enabled state are carried over.
    auto* mine = new QAction(Engine->text(), Menu);
    mine->setObjectName(Engine->objectName());
    mine->setEnabled(Engine->isEnabled());
    QObject::connect(mine, &QAction::triggered, Menu, Action);
    // Inserted first, as Engine marks the place; removeAction takes it out without deleting it.
    Menu->insertAction(Engine, mine);
    Menu->removeAction(Engine);
}
} // namespace

TWebView::TWebView(QWidget* Parent) : QWebEngineView(Parent) {}

bool TWebView::event(QEvent* Event) {
    if (Event->type() == QEvent::ChildAdded)
        if (QObject* child = static_cast<QChildEvent*>(Event)->child(); child->isWidgetType())
            child->installEventFilter(this);
    return QWebEngineView::event(Event);
}

bool TWebView::eventFilter(QObject* Watched, QEvent* Event) {
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        // With a page of another class the cast gives null and nothing is reported. The event is
        // not consumed here in either case.
        if (auto* p = qobject_cast<TWebPage*>(page()))
            p->UserInput();
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(Watched, Event);
}

void TWebView::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu* menu = createStandardContextMenu();
    // popup returns at once, so the menu deletes itself on closing and the lambdas hold link and
    // misspelled by value.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    const QUrl link = request ? request->linkUrl() : QUrl();
    QWebEnginePage* p = page();
    // actions() returns a copy of the list, so the menu can be changed inside the loop.
    for (QAction* a : menu->actions()) {
        if (a == p->action(QWebEnginePage::OpenLinkInNewTab) ||
            a == p->action(QWebEnginePage::OpenLinkInNewBackgroundTab)) {
            menu->removeAction(a); // the window has no tabs
        } else if (a == p->action(QWebEnginePage::OpenLinkInNewWindow)) {
            Replace(menu, a, [this, link] { emit NewWindowAsked(link); });
        } else if (a == p->action(QWebEnginePage::ViewSource)) {
            Replace(menu, a,
                    [this] { emit NewWindowAsked(QUrl(QStringLiteral("view-source:") + url().toString())); });
        }
    }
    // A misspelled word of a text field: the user's own list takes it, as in the program's boxes.
    const QString misspelled = request ? request->misspelledWord() : QString();
    if (!misspelled.isEmpty()) {
        auto* add = new QAction(QStringLiteral("&Hozzáadás a szótárhoz"), menu);
        add->setObjectName(QStringLiteral("AddToDictionary"));
        connect(add, &QAction::triggered, this, [this, misspelled] {
            Guarded([&] {
                TSpellChecker& checker = TSpellChecker::Program();
                // Must come before PersonalWords() is read below, so that the list written for the
                // engine holds the new word.
                checker.AddToPersonal(misspelled);
                // This word's mark goes at once; the engine reads the list again at the next start.
                page()->replaceMisspelledWord(misspelled);
                if (auto* profile = qobject_cast<TBrowserProfile*>(page()->profile()->parent()))
                    profile->WriteEngineWords(checker.PersonalWords());
            });
        });
        // The new entry goes below the spelling suggestions, before the first entry that is
        // neither a separator, the word itself nor a suggestion. In an empty menu first is null
        // and insertAction appends.
        QAction* first = menu->actions().value(0);
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() != misspelled &&
                !request->spellCheckerSuggestions().contains(a->text())) {
                first = a;
                break;
            }
        menu->insertAction(first, add);
    }
    menu->popup(Event->globalPos());
}
