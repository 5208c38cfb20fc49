#pragma once
// The embedded browser control: a widget over Qt WebEngine with the control's operations and
// its seven events, raised as Qt signals. Around the page it does what a browser control does
// for its window: downloads, find, zoom, print, full screen and a crashed page's message; the
// engine's questions are asked by its page (TWebPage).

#include "platform/core/Classes.h"

#include <QIcon>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPrinter;
class QStackedLayout;
class QWebEnginePage;
class QWebEngineView;
class TBrowserProfile;
class TFindBar;
class TWebView;

class TWebBrowser : public QWidget, public TObject {
    Q_OBJECT
public:
    // Profile: the profile its pages use (the program's own when none is given); windows the
    // page opens get the same.
    explicit TWebBrowser(QWidget* Parent = nullptr, TBrowserProfile* Profile = nullptr);
    ~TWebBrowser() override;

    // Goes to what a user would type into an address bar (web addresses, local paths, file:
    // URLs); words go to the search page, a mailto: address to the desktop's mail handler.
    // An empty or malformed address, or one of an unknown kind, raises Exception. Called while
    // NewWindow2 decides a page's request, it goes there as the page: only where the page may
    // open a window, and what follows (a download) is not the user's.
    void Navigate(const QString& URL);
    void Navigate(const std::string& URL) { Navigate(QString::fromLocal8Bit(URL)); }
    void Navigate(const char* URL) { Navigate(QString::fromLocal8Bit(URL)); }
    // Raise Exception when there is no page to go back / forward to.
    void GoBack();
    void GoForward();
    // The start page built into the program.
    void GoHome();
    // A web search site.
    void GoSearch();
    // Also brings a crashed page back.
    void Refresh();
    void Stop();

    QUrl LocationURL() const;
    // While NewWindow2 is raised: the address the page asked for (empty when it named none).
    QUrl NewWindowURL() const { return FNewWindowUrl; }

    // Ctrl+F, Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+P and F11 do these.
    void Find();
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    int ZoomPercent() const;
    void Print();
    // The window in full screen (F11); leaving also ends a page's full screen.
    void SetFullScreen(bool On);
    bool FullScreen() const;
    bool PageCrashed() const { return FCrashed; }

    QWebEngineView* View() const;
    QWebEnginePage* Page() const;
    TFindBar* FindBar() const { return FFindBar; }

    static QUrl HomeUrl();
    static QUrl SearchUrl();
    // Tests only: the search page ("" restores the real one).
    static void SetSearchUrlForTests(const QUrl& Url);
    TBrowserProfile* Profile() const { return FProfile; }

signals:
    // The control's events, raised on the main thread. Sender is this control. Connect them
    // directly: NewWindow2's Cancel is read back once its handlers have run.
    void StatusTextChange(TObject* Sender, const QString& Text);
    void ProgressChange(TObject* Sender, int Progress, int ProgressMax);
    // Command 1: going forward possible; 2: going back possible.
    void CommandStateChange(TObject* Sender, int Command, bool Enable);
    void DownloadBegin(TObject* Sender);
    void TitleChange(TObject* Sender, const QString& Text);
    // Cancel starts false; set it to true and no window opens.
    void NewWindow2(TObject* Sender, bool& Cancel);
    // URL: the address reached, without a user name and password.
    void NavigateComplete2(TObject* Sender, const QString& URL);
    // A page finished loading (ok false when it failed).
    void DocumentComplete(bool Ok);
    // The zoom changed (100 is none).
    void ZoomChange(TObject* Sender, int Percent);
    // The page's icon (null when it has none).
    void IconChange(TObject* Sender, const QIcon& Icon);
    // A print or a PDF file is done.
    void PrintFinished(bool Ok);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ConnectPage();
    // What the user asks for is the user's: the page's next download among it.
    void UserNavigates();
    void KeepKeyboard();
    void AddShortcuts();
    void CommandStates();
    // A new window asked for Url, by the page (ByPage) or by the user: NewWindow2 decides; Open
    // opens it when not cancelled. A page's request keeps the page's limits.
    void NewWindowRequested(const QUrl& Url, const std::function<void(TWebBrowser*)>& Open, bool ByPage);
    // Navigate while a page's request for a window is being decided: the page's act, not the user's.
    void NavigateForPage(const QString& URL);
    void RefusePageWindow(const QUrl& Url);
    void PageFullScreen(bool On);
    void ShowCrashed();
    void ShowPage();
    void SetZoom(int Percent);
    void Report(const QString& Text, bool Failure);

    TBrowserProfile* FProfile;
    TWebView* FView = nullptr;
    QStackedLayout* FStack = nullptr;
    QLabel* FCrashPane = nullptr;
    TFindBar* FFindBar = nullptr;
    QWidget* FFullScreenWindow = nullptr;
    std::unique_ptr<QPrinter> FPrinter;
    QUrl FNewWindowUrl;
    // A page's request for a window is being decided; its address is the page's.
    bool FPageAsks = false;
    QUrl FOpener;
    bool FCrashed = false;
    bool FWindowFullScreen = false;
};
