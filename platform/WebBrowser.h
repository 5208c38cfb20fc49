#pragma once
// The embedded browser control: a widget over Qt WebEngine with the control's operations and
// its seven events, raised as Qt signals.

#include "Classes.h"

#include <QUrl>
#include <QWidget>
#include <string>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

class TWebBrowser : public QWidget, public TObject {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* Parent = nullptr);
    ~TWebBrowser() override;

    // Goes to what a user would type into an address bar (web addresses, local paths, file:
    // URLs). An empty or malformed address, or one of an unknown kind, raises Exception.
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
    void Refresh();
    void Stop();

    QUrl LocationURL() const;

    QWebEngineView* View() const { return FView; }
    QWebEnginePage* Page() const;

    static QUrl HomeUrl();
    static QUrl SearchUrl();
    // The named, persistent profile shared by every browser of the program (cookies and cache
    // under the user's data and cache folders).
    static QWebEngineProfile* Profile();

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
    void NavigateComplete2(TObject* Sender, const QString& URL);
    // A page finished loading (ok false when it failed).
    void DocumentComplete(bool Ok);

private:
    class TView;
    friend class TView;
    void ConnectPage();
    void CommandStates();
    bool NewWindowRequested();

    QWebEngineView* FView = nullptr;
};
