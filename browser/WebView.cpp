#include "browser/WebView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>

namespace {
// Engine's entry in Menu replaced by one of the same look that does Action.
template <class F> void Replace(QMenu* Menu, QAction* Engine, F Action) {
    auto* mine = new QAction(Engine->text(), Menu);
    mine->setObjectName(Engine->objectName());
    mine->setEnabled(Engine->isEnabled());
    QObject::connect(mine, &QAction::triggered, Menu, Action);
    Menu->insertAction(Engine, mine);
    Menu->removeAction(Engine);
}
} // namespace

TWebView::TWebView(QWidget* Parent) : QWebEngineView(Parent) {}

void TWebView::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    const QUrl link = request ? request->linkUrl() : QUrl();
    QWebEnginePage* p = page();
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
    menu->popup(Event->globalPos());
}
