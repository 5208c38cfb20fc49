/*
 * Wraps one engine view into a browser control with a find bar, zoom, printing, full screen and a
 * pane shown after a crash. Signals of the page and of the profile's downloads become the
 * control's own events, while the host's calls go the other way, into the view. Addresses take one
 * of two paths: what the user gives is sorted into words or an address, and what is given while a
 * page's window request is being answered is held to that page's limits. Moves made by the user
 * are announced to the page before they start.
 */
#include "browser/WebBrowser.h"

#include "browser/AddressInput.h"
#include "browser/BrowserProfile.h"
#include "browser/Downloads.h"
#include "browser/FindBar.h"
#include "browser/PageRules.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPrinter>
#include <QScopeGuard>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>
#include <algorithm>

// The macro does not work inside a namespace, hence a static function outside the unnamed one. It
// registers the compiled-in resources, which may otherwise be missing when they are linked from a
// static library.
static void InitBrowserResources() {
    Q_INIT_RESOURCE(browser);
}

namespace {
// Made on first use, so no order of static initialization matters. SearchUrl reads it and
// SetSearchUrlForTests writes it; empty means that the default address holds.
QUrl& SearchUrlOverride() {
    static QUrl url;
    return url;
}

// The zoom steps of the keys, in per cent.
constexpr int ZoomSteps[] = {25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400, 500};
} // namespace

QUrl TWebBrowser::HomeUrl() {
    return QUrl(QStringLiteral("qrc:/web/start.html"));
}

QUrl TWebBrowser::SearchUrl() {
    if (!SearchUrlOverride().isEmpty())
        return SearchUrlOverride();
    return QUrl(QStringLiteral("https://duckduckgo.com/?kl=hu-hu"));
}

void TWebBrowser::SetSearchUrlForTests(const QUrl& Url) {
    SearchUrlOverride() = Url;
}

// A null Profile stands for the program's shared one. The page has to be set before the find bar
// and ConnectPage are reached, as both bind to the page they find then.
TWebBrowser::TWebBrowser(QWidget* Parent, TBrowserProfile* Profile)
    : QWidget(Parent), FProfile(Profile ? Profile : TBrowserProfile::Program()) {
    InitBrowserResources();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FStack = new QStackedLayout();
    layout->addLayout(FStack, 1);
    FView = new TWebView(this);
    FView->setPage(new TWebPage(FProfile, FView));
    // This request comes from the view and not from a page's script, so the page rules are
    // skipped, and without an Open function the new window loads the address itself.
    connect(FView, &TWebView::NewWindowAsked, this,
            [this](const QUrl& Url) { Guarded([&] { NewWindowRequested(Url, nullptr, false); }); });
    FStack->addWidget(FView);
    // Focus given to the control (Tab, a window's start) goes to the page.
    setFocusProxy(FView);
    // Reacts when the focus goes from inside the view to nowhere. The check waits for the event
    // loop, because by then another widget may have taken the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* Old, QWidget* Now) {
        if (!Now && Old && FView->isAncestorOf(Old))
            QTimer::singleShot(0, this, &TWebBrowser::KeepKeyboard);
    });
    FCrashPane = new QLabel(
        QStringLiteral(
            "Az oldal megjelenítése váratlanul leállt.\n\nA „Frissítés” gomb vagy az F5 újra betölti."),
        this);
    FCrashPane->setObjectName(QStringLiteral("CrashPane"));
    FCrashPane->setAlignment(Qt::AlignCenter);
    FCrashPane->setWordWrap(true);
    FStack->addWidget(FCrashPane);
    FFindBar = new TFindBar(FView->page(), this);
    layout->addWidget(FFindBar);
    ConnectPage();
    AddShortcuts();
}

TWebBrowser::~TWebBrowser() {
    if (FWindowFullScreen)
        qApp->removeEventFilter(this);
    // The page goes before the view so that the profile never outlives a page's view.
    delete FView;
    // This window has no parent, so nothing else would delete it. It is null outside a page's full
    // screen.
    delete FFullScreenWindow;
}

QWebEngineView* TWebBrowser::View() const {
    return FView;
}

QWebEnginePage* TWebBrowser::Page() const {
    return FView->page();
}

// A page that moves to another renderer drops the keyboard with the widget it had; the page
// takes it back, so that keys reach the window again.
void TWebBrowser::KeepKeyboard() {
    // All three must hold: focus that has reached another widget or another window is not pulled
    // back.
    if (!QApplication::focusWidget() && QApplication::activeWindow() == window() && FView->isVisible())
        FView->setFocus(Qt::OtherFocusReason);
}

// The connections bind to the page the view has now; a page set on the view later would send
// nothing here.
void TWebBrowser::ConnectPage() {
    QWebEnginePage* page = FView->page();
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& Url) { emit StatusTextChange(this, Url); });
    connect(page, &QWebEnginePage::loadProgress, this,
            [this](int Progress) { emit ProgressChange(this, Progress, 100); });
    // A load that starts after a crash brings the view back before the listeners hear of it.
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        ShowPage();
        emit DownloadBegin(this);
    });
    connect(page, &QWebEnginePage::titleChanged, this,
            [this](const QString& Title) { emit TitleChange(this, Title); });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& Url) {
        // A user name and password in the address are never shown.
        emit NavigateComplete2(this, Url.toString(QUrl::RemoveUserInfo));
        CommandStates();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool Ok) {
        // The states go out before DocumentComplete, so its listeners find the buttons up to date.
        CommandStates();
        emit DocumentComplete(Ok);
    });
    QAction* back = page->action(QWebEnginePage::Back);
    QAction* forward = page->action(QWebEnginePage::Forward);
    // CommandStateChange numbers the commands: 2 is back and 1 is forward, here as in
    // CommandStates.
    connect(back, &QAction::changed, this,
            [this, back] { emit CommandStateChange(this, 2, back->isEnabled()); });
    connect(forward, &QAction::changed, this,
            [this, forward] { emit CommandStateChange(this, 1, forward->isEnabled()); });

    // The request is held by reference only, which works because NewWindowRequested calls the
    // function, if at all, before it returns. When the window is refused or cancelled, openIn is
    // not called for a window made here.
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& Request) {
        NewWindowRequested(
            Request.requestedUrl(), [&Request](TWebBrowser* Window) { Request.openIn(Window->Page()); },
            true);
    });
    // One signal brings both wishes: toggleOn is true when the page enters full screen and false
    // when it leaves, also after SetFullScreen has asked it to.
    connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest Request) {
        Request.accept();
        PageFullScreen(Request.toggleOn());
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus Status, int) {
                // A renderer that ended normally leaves the view as it is; any other ending shows
                // the crash pane.
                if (Status != QWebEnginePage::NormalTerminationStatus)
                    ShowCrashed();
            });
    connect(page, &QWebEnginePage::iconChanged, this,
            [this](const QIcon& Icon) { emit IconChange(this, Icon); });
    connect(page, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString& Path, bool Ok) {
        // Letting go of the printer is what allows the next Print.
        FPrinter.reset();
        Report(Ok ? QStringLiteral("Kinyomtatva: %1").arg(Path)
                  : QStringLiteral("A nyomtatás nem sikerült: %1").arg(Path),
               !Ok);
        emit PrintFinished(Ok);
    });
    // window.print(), and Ctrl+P while the page has the keys.
    connect(page, &QWebEnginePage::printRequested, this,
            [this] { QTimer::singleShot(0, this, [this] { Guarded([this] { Print(); }); }); });
    // Prints that go through the view end here, PDF files in the handler above. Only a failure is
    // put into words, but PrintFinished is sent either way.
    connect(FView, &QWebEngineView::printFinished, this, [this](bool Ok) {
        FPrinter.reset();
        if (!Ok)
            Report(QStringLiteral("A nyomtatás nem sikerült."), true);
        emit PrintFinished(Ok);
    });

    // Browsers of one profile share its downloads and hear of them all, so each handler first
    // checks for its own page. A download without a page comes with null and matches none.
    TDownloads* downloads = FProfile->Downloads();
    connect(downloads, &TDownloads::Progress, this,
            [this](QWebEnginePage* P, const QString& Text, int Percent) {
                if (P != Page())
                    return;
                emit StatusTextChange(this, Text);
                // With an unknown size the text is still told, but the progress is left alone.
                if (Percent >= 0)
                    emit ProgressChange(this, Percent, 100);
            });
    connect(downloads, &TDownloads::Finished, this, [this](QWebEnginePage* P, const QString& Path) {
        if (P == Page())
            Report(QStringLiteral("Letöltve: %1").arg(Path), false);
    });
    connect(downloads, &TDownloads::Failed, this, [this](QWebEnginePage* P, const QString& Message) {
        if (P == Page())
            Report(Message, true);
    });
}

void TWebBrowser::AddShortcuts() {
    auto key = [this](QKeySequence Sequence, auto Action) {
        auto* shortcut = new QShortcut(Sequence, this);
        // The shortcuts hold for the whole window, so they work even while the focus is outside
        // this control.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [Action] { Guarded(Action); });
    };
    key(QKeySequence::Find, [this] { Find(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomIn(); });
    // On many keyboards plus is Shift and the = key, so Ctrl with that key alone zooms in too.
    key(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomIn(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomOut(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ZoomReset(); });
    key(QKeySequence::Print, [this] { Print(); });
    key(QKeySequence(Qt::Key_F11), [this] { SetFullScreen(!FullScreen()); });
}

// What the user is told of a download or a print: the status text, and a box when it failed
// or when nobody shows this control's status text.
void TWebBrowser::Report(const QString& Text, bool Failure) {
    emit StatusTextChange(this, Text);
    if (Failure || !isSignalConnected(QMetaMethod::fromSignal(&TWebBrowser::StatusTextChange)))
        CurrentDialogs().Message(window(), FromCodePage(Application->Title), Text,
                                 Failure ? TMsgIcon::Error : TMsgIcon::Information);
}

// The action's signal fires only on a change; after each navigation both states are told
// again, as the buttons were disabled when the download began.
void TWebBrowser::CommandStates() {
    QWebEngineHistory* history = FView->page()->history();
    const bool forward = history->canGoForward();
    const bool back = history->canGoBack();
    emit CommandStateChange(this, 1, forward);
    emit CommandStateChange(this, 2, back);
}

// Offers a new window to the host through NewWindow2 and makes one here unless a listener sets
// cancel. ByPage tells that the page asked, which brings in the page rules. Open ties the new
// window to the engine's request; it may be null, and then Url is loaded.
void TWebBrowser::NewWindowRequested(const QUrl& Url, const std::function<void(TWebBrowser*)>& Open,
                                     bool ByPage) {
    bool cancel = false;
    // An empty window ("about:blank", which the engine may mark "#blocked") names no address.
    const bool blank = Url.isEmpty() || (Url.scheme() == u"about" && Url.path() == u"blank");
    // A blank window has no address to judge and passes. The check comes before the event, so the
    // host never hears of a refused one.
    if (ByPage && !blank && !PageMayOpen(Page()->url(), Url)) {
        RefusePageWindow(Url);
        return;
    }
    FNewWindowUrl = blank ? QUrl() : Url;
    {
        // FPageAsks and FOpener hold while NewWindow2 runs: a listener that calls this control's
        // Navigate then takes the page's path, judged against the opener. The old values are kept
        // so that a nested request gives them back, and the scope guard does so even when a
        // listener throws.
        const bool pageAsked = std::exchange(FPageAsks, ByPage);
        const QUrl opener = std::exchange(FOpener, Page()->url());
        const auto restore = qScopeGuard([&] {
            FPageAsks = pageAsked;
            FOpener = opener;
            FNewWindowUrl = QUrl();
        });
        emit NewWindow2(this, cancel);
    }
    if (cancel)
        return;
    // Not cancelled: a plain browser window of its own.
    auto* window = new TWebBrowser(nullptr, FProfile);
    // The window has no parent, so closing it has to delete it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(800, 600);
    window->show();
    // Open lets the engine bring the target into the window itself, so the address is not loaded a
    // second time here.
    if (Open)
        Open(window);
    else if (!Url.isEmpty())
        window->View()->load(Url);
}

void TWebBrowser::RefusePageWindow(const QUrl& Url) {
    QString shown = Url.toString(QUrl::FullyEncoded);
    // An address of 250 characters is shown as its first 200 and an ellipsis.
    if (shown.size() > 200)
        shown = shown.left(200) + QStringLiteral("…");
    emit StatusTextChange(this, QStringLiteral("Az oldal által kért ablak nem nyílt meg: %1").arg(shown));
}

void TWebBrowser::NavigateForPage(const QString& URL) {
    // Strict parsing makes a malformed address invalid instead of mending it, and PageMayOpen
    // refuses an invalid one. A page's text is thus never turned into a search or a local path, as
    // the user's may be.
    const QUrl url(URL.trimmed(), QUrl::StrictMode);
    if (!PageMayOpen(FOpener, url)) {
        RefusePageWindow(url);
        return;
    }
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        QDesktopServices::openUrl(url);
        return;
    }
    FView->load(url);
}

// Tells the page that the coming move is the user's, the case in which PageMayNavigate lets a
// local file leave the machine. Call it before the load it announces; a page of another class is
// passed over.
void TWebBrowser::UserNavigates() {
    if (auto* page = qobject_cast<TWebPage*>(FView->page()))
        page->UserActed();
}

void TWebBrowser::Navigate(const QString& URL) {
    // During NewWindow2 for a page's request the address counts as the page's, so this comes
    // before UserNavigates, which would credit it to the user.
    if (FPageAsks) {
        NavigateForPage(URL);
        return;
    }
    UserNavigates();
    // A relative local path starts from the process's current folder at the time of the call.
    const TAddressInput input = TAddressInput::Classify(URL, QDir::currentPath());
    const QString text = URL.trimmed();
    switch (input.kind) {
    case TAddressInput::Kind::Empty:
        throw Exception("Cannot navigate to an empty address");
    case TAddressInput::Kind::Words:
        FView->load(SearchUrlWithWords(SearchUrl(), input.words));
        return;
    case TAddressInput::Kind::Address:
        break;
    }
    const QUrl& url = input.url;
    // Classify passes on invalid addresses and unknown schemes for the caller to refuse. That
    // happens here and below, by an exception, before the view gets anything to load.
    if (!url.isValid() || url.scheme().isEmpty())
        throw Exception("Invalid address: " + text.toLocal8Bit().toStdString());
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        QDesktopServices::openUrl(url);
        return;
    }
    if (!TAddressInput::KnownScheme(url.scheme()))
        throw Exception("Unsupported address type \"" + url.scheme().toLocal8Bit().toStdString() +
                        "\": " + text.toLocal8Bit().toStdString());
    FView->load(url);
}

void TWebBrowser::GoBack() {
    UserNavigates();
    // The caller learns by an exception that there is no page to go to, rather than from a call
    // without effect.
    if (!FView->history()->canGoBack())
        throw Exception("Cannot go back: there is no previous page");
    FView->back();
}

void TWebBrowser::GoForward() {
    UserNavigates();
    if (!FView->history()->canGoForward())
        throw Exception("Cannot go forward: there is no next page");
    FView->forward();
}

void TWebBrowser::GoHome() {
    UserNavigates();
    FView->load(HomeUrl());
}

void TWebBrowser::GoSearch() {
    UserNavigates();
    FView->load(SearchUrl());
}

void TWebBrowser::Refresh() {
    UserNavigates();
    if (FCrashed) {
        // Clears FCrashed, so the ShowPage of the load that follows finds nothing to do.
        ShowPage();
        // A crashed page's history may hold nothing to reload.
        const QUrl url = FView->url();
        if (url.isEmpty())
            FView->load(HomeUrl());
        else
            FView->load(url);
        return;
    }
    FView->reload();
}

void TWebBrowser::Stop() {
    FView->stop();
}

QUrl TWebBrowser::LocationURL() const {
    return FView->url();
}

void TWebBrowser::ShowCrashed() {
    // The flag is set before PageFullScreen, which reads it to choose what the stack shows. Full
    // screen has to end because the crash pane lies in this control and not in that window.
    FCrashed = true;
    if (FFullScreenWindow)
        PageFullScreen(false);
    FStack->setCurrentWidget(FCrashPane);
    emit StatusTextChange(this, QStringLiteral("Az oldal megjelenítése leállt."));
}

// Does nothing unless the crash pane is up, so every load start may call it.
void TWebBrowser::ShowPage() {
    if (!FCrashed)
        return;
    FCrashed = false;
    FStack->setCurrentWidget(FView);
}

// ---- find, zoom, print ----

void TWebBrowser::Find() {
    FFindBar->Open();
}

int TWebBrowser::ZoomPercent() const {
    // Rounding undoes the error of the real factor: 1.1 * 100 comes out slightly above 110, and
    // the step searches need exactly 110.
    return qRound(FView->zoomFactor() * 100);
}

void TWebBrowser::SetZoom(int Percent) {
    FView->setZoomFactor(Percent / 100.0);
    emit ZoomChange(this, Percent);
}

void TWebBrowser::ZoomIn() {
    const int now = ZoomPercent();
    // Takes the first step above the present zoom: 100 goes to 110, and so does 105, which is no
    // step itself. At 500 nothing is found and the zoom stays.
    const auto next =
        std::find_if(std::begin(ZoomSteps), std::end(ZoomSteps), [now](int S) { return S > now; });
    if (next != std::end(ZoomSteps))
        SetZoom(*next);
}

void TWebBrowser::ZoomOut() {
    const int now = ZoomPercent();
    // Searched from the large end, so the first hit is the nearest step below: 100 goes to 90 and
    // 105 to 100. At 25 the zoom stays.
    const auto next =
        std::find_if(std::rbegin(ZoomSteps), std::rend(ZoomSteps), [now](int S) { return S < now; });
    if (next != std::rend(ZoomSteps))
        SetZoom(*next);
}

void TWebBrowser::ZoomReset() {
    SetZoom(100);
}

// FPrinter is both the printer in use and the mark of a print under way; the two finish handlers
// in ConnectPage clear it.
void TWebBrowser::Print() {
    if (FPrinter)
        return; // one print at a time
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!CurrentDialogs().PrintSetup(window(), *printer))
        return;
    // Kept only once the dialog is accepted, so a cancelled dialog does not block the next print.
    FPrinter = std::move(printer);
    // For a PDF file the engine writes the pages itself and needs just the name and layout. It
    // answers with pdfPrintingFinished.
    if (FPrinter->outputFormat() == QPrinter::PdfFormat && !FPrinter->outputFileName().isEmpty()) {
        FView->page()->printToPdf(FPrinter->outputFileName(), FPrinter->pageLayout());
        return;
    }
    // Printing goes on after this call returns, so the printer must live in the member until
    // printFinished.
    FView->print(FPrinter.get());
}

// ---- full screen ----

bool TWebBrowser::FullScreen() const {
    return window()->isFullScreen() || FFullScreenWindow;
}

void TWebBrowser::SetFullScreen(bool On) {
    // A page's full screen is left first and alone. If the window is in full screen too, it stays
    // so until a second call.
    if (!On && FFullScreenWindow) {
        // The page answers with its request to leave, which puts the view back.
        FView->page()->triggerAction(QWebEnginePage::ExitFullScreen);
        return;
    }
    QWidget* w = window();
    if (On == w->isFullScreen())
        return;
    if (On) {
        // Changes the one bit only, so a maximized window is still maximized when it comes back.
        w->setWindowState(w->windowState() | Qt::WindowFullScreen);
        // The flag keeps the filter from being installed twice. It sits on the application because
        // keys go to the focused widget, which may be deep inside the view.
        if (!std::exchange(FWindowFullScreen, true))
            qApp->installEventFilter(this);
    } else {
        w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
        if (std::exchange(FWindowFullScreen, false))
            qApp->removeEventFilter(this);
    }
}

// A page's full screen: the page alone on the screen, until the page or Esc ends it.
void TWebBrowser::PageFullScreen(bool On) {
    // Each branch also tests the window, so entering or leaving twice does nothing the second
    // time.
    if (On && !FFullScreenWindow) {
        FFullScreenWindow = new QWidget();
        FFullScreenWindow->setObjectName(QStringLiteral("FullScreenWindow"));
        FFullScreenWindow->setWindowTitle(window()->windowTitle());
        auto* layout = new QVBoxLayout(FFullScreenWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view itself moves to the new window, so the page goes on without a reload.
        FStack->removeWidget(FView);
        layout->addWidget(FView);
        // The shortcuts from AddShortcuts belong to the other window and do not work in this one,
        // so it gets its own.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), FFullScreenWindow);
        connect(escape, &QShortcut::activated, this, [this] { SetFullScreen(false); });
        auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), FFullScreenWindow);
        connect(f11, &QShortcut::activated, this, [this] { SetFullScreen(false); });
        FFullScreenWindow->showFullScreen();
        FView->setFocus();
    } else if (!On && FFullScreenWindow) {
        // Cleared first, so that FullScreen and further calls already see the page's full screen
        // as ended.
        QWidget* fullScreen = std::exchange(FFullScreenWindow, nullptr);
        // The view has to leave the full-screen window before that is deleted, or it would be
        // deleted with it as its child.
        FView->setParent(this);
        // Back at index 0, where the constructor put it, ahead of the crash pane.
        FStack->insertWidget(0, FView);
        FStack->setCurrentWidget(FCrashed ? static_cast<QWidget*>(FCrashPane) : FView);
        fullScreen->hide();
        fullScreen->deleteLater();
        window()->activateWindow();
    }
}

// While the window is in full screen, Esc leaves it before any shortcut of the window sees it.
bool TWebBrowser::eventFilter(QObject* Watched, QEvent* Event) {
    // Qt sends ShortcutOverride to the focused widget before it tries the shortcuts, and accepting
    // it claims the key. The filter sees the events of the whole application, so the window is
    // compared too; Esc with a modifier passes through.
    if (Event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(Event)->modifiers() == Qt::NoModifier && Watched->isWidgetType() &&
        static_cast<QWidget*>(Watched)->window() == window() && window()->isFullScreen()) {
        Event->accept();
        SetFullScreen(false);
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
