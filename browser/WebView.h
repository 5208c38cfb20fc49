#pragma once
// The browser control's view: no window of its own for a page, and a context menu without
// tabs whose new-window entries ("open link in a new window", "view source") go back to the
// control as NewWindowAsked, so that its NewWindow2 decides.

#include <QUrl>
#include <QWebEngineView>

class TWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit TWebView(QWidget* Parent);

signals:
    void NewWindowAsked(const QUrl& Url);

protected:
    // Reached only for requests the control did not take (a cancelled one).
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType) override { return nullptr; }
    void contextMenuEvent(QContextMenuEvent* Event) override;
    // The page's surface is a child widget: its clicks and keys tell the page the user acted.
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
