/*
 * Drives a Qt WebEngine view and turns its page's signals into the control's own events. The
 * constructor builds the view, gives it a page on the shared profile and then wires that page up,
 * in that order. Navigation commands only start a load; its progress, title and outcome arrive
 * later through the signals. Requests for new windows travel the other way: the nested view asks
 * its owner, whose handlers can refuse.
 */
#include "WebBrowser.h"

#include "Application.h"
#include "SysUtils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it has a function of its own; it makes
// compiled-in resources available even when they are linked from a static library.
static void InitBrowserResources() {
    Q_INIT_RESOURCE(browser);
}

// The view asks its control before a page may open a window.
class TWebBrowser::TView : public QWebEngineView {
public:
    TView(TWebBrowser* Owner) : QWebEngineView(Owner), FOwner(Owner) {}

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType) override {
        if (!FOwner->NewWindowRequested())
            return nullptr;
        // Not cancelled: a plain browser window of its own.
        auto* window = new TWebBrowser();
        // This window has no parent to free it, so closing it must.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(800, 600);
        window->show();
        // The engine loads the requested page into the view returned here; a null return opens
        // nothing.
        return window->View();
    }

private:
    TWebBrowser* FOwner;
};

QWebEngineProfile* TWebBrowser::Profile() {
    // Created on the first call, which needs the application object to exist already: the profile
    // becomes its child and is shared from then on.
    static QWebEngineProfile* profile = nullptr;
    if (!profile) {
        profile = new QWebEngineProfile(QStringLiteral("web"), QCoreApplication::instance());
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        profile->setPersistentStoragePath(data + "/web/browser");
        profile->setCachePath(cache + "/web/browser");
        profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    }
    return profile;
}

QUrl TWebBrowser::HomeUrl() {
    return QUrl(QStringLiteral("qrc:/web/start.html"));
}

QUrl TWebBrowser::SearchUrl() {
    return QUrl(QStringLiteral("https://duckduckgo.com/?kl=hu-hu"));
}

TWebBrowser::TWebBrowser(QWidget* Parent) : QWidget(Parent) {
    InitBrowserResources();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FView = new TView(this);
    // The page is a child of the view, so deleting the view deletes it too. It must be set before
    // ConnectPage, which connects to whatever page the view has at that moment.
    FView->setPage(new QWebEnginePage(Profile(), FView));
    layout->addWidget(FView);
    ConnectPage();
}

TWebBrowser::~TWebBrowser() {
    // The page goes before the view so that the profile never outlives a page's view.
    delete FView;
}

QWebEnginePage* TWebBrowser::Page() const {
    return FView->page();
}

void TWebBrowser::ConnectPage() {
    QWebEnginePage* page = FView->page();
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& Url) { emit StatusTextChange(this, Url); });
    connect(page, &QWebEnginePage::loadProgress, this,
            [this](int Progress) { emit ProgressChange(this, Progress, 100); });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { emit DownloadBegin(this); });
    connect(page, &QWebEnginePage::titleChanged, this,
            [this](const QString& Title) { emit TitleChange(this, Title); });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& Url) {
        emit NavigateComplete2(this, Url.toString());
        CommandStates();
    });
    // The button states go out first, so a DocumentComplete handler already finds them current.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool Ok) {
        CommandStates();
        emit DocumentComplete(Ok);
    });
    QAction* back = page->action(QWebEnginePage::Back);
    QAction* forward = page->action(QWebEnginePage::Forward);
    connect(back, &QAction::changed, this,
            [this, back] { emit CommandStateChange(this, 2, back->isEnabled()); });
    connect(forward, &QAction::changed, this,
            [this, forward] { emit CommandStateChange(this, 1, forward->isEnabled()); });
}

// The action's signal fires only on a change; after each navigation both states are told
// again, as the buttons were disabled when the download began.
void TWebBrowser::CommandStates() {
    // Both answers are read before the first signal, so a handler reacting to it cannot change
    // what the second one reports.
    QWebEngineHistory* history = FView->page()->history();
    const bool forward = history->canGoForward();
    const bool back = history->canGoBack();
    emit CommandStateChange(this, 1, forward);
    emit CommandStateChange(this, 2, back);
}

bool TWebBrowser::NewWindowRequested() {
    // With no handler connected this stays false and the window opens, as happens for pop-ups of
    // the plain windows made in createWindow.
    bool cancel = false;
    emit NewWindow2(this, cancel);
    return !cancel;
}

void TWebBrowser::Navigate(const QString& URL) {
    const QString text = URL.trimmed();
    if (text.isEmpty())
        throw Exception("Cannot navigate to an empty address");
    // A bare host name gets http here, while the name of an existing file, relative to the current
    // folder, becomes a file URL.
    const QUrl url = QUrl::fromUserInput(text, QDir::currentPath());
    static const QStringList known = {"http", "https", "file", "qrc", "about", "data", "view-source", "ftp"};
    if (!url.isValid() || url.scheme().isEmpty())
        throw Exception("Invalid address: " + text.toLocal8Bit().toStdString());
    // Being well formed is not enough: "mailto:someone" parses with the scheme mailto, which is
    // not in the list, and raises.
    if (!known.contains(url.scheme().toLower()))
        throw Exception("Unsupported address type \"" + url.scheme().toLocal8Bit().toStdString() +
                        "\": " + text.toLocal8Bit().toStdString());
    FView->load(url);
}

void TWebBrowser::GoBack() {
    // The view ignores a step back when there is no earlier page; the check turns that silence
    // into an error.
    if (!FView->history()->canGoBack())
        throw Exception("Cannot go back: there is no previous page");
    FView->back();
}

void TWebBrowser::GoForward() {
    if (!FView->history()->canGoForward())
        throw Exception("Cannot go forward: there is no next page");
    FView->forward();
}

void TWebBrowser::GoHome() {
    FView->load(HomeUrl());
}

void TWebBrowser::GoSearch() {
    FView->load(SearchUrl());
}

void TWebBrowser::Refresh() {
    FView->reload();
}

void TWebBrowser::Stop() {
    FView->stop();
}

QUrl TWebBrowser::LocationURL() const {
    return FView->url();
}
