#pragma once
// The browser control alone in a window, against real HTTP and HTTPS servers on 127.0.0.1:
// downloads, the certificate, login and permission questions, a killed page, find, zoom,
// print, full screen, the context menu and the page's icon.

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>

class TBrowserProfile;
class TWebBrowser;

class TestBrowserControl : public QObject {
    Q_OBJECT
public:
    TestBrowserControl();
    ~TestBrowserControl() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void hostileNamesStayInTheFolder_data();
    void hostileNamesStayInTheFolder();
    void downloadsLandWholeAndNeverOverwrite();
    void severalDownloadsAskOnce_data();
    void severalDownloadsAskOnce();
    void brokenOrCancelledDownloadLeavesNothing_data();
    void brokenOrCancelledDownloadLeavesNothing();
    void pdfOpensInTheViewer();
    void certificateQuestion();
    void login_data();
    void login();
    void permissionQuestion();
    void credentialsNeverShown();
    void killedPageThenRefresh();
    void findInPage();
    void zoomKeys();
    void printToPdf();
    void fullScreen();
    void hungarianContextMenu();
    void pageIcon();
    void pageTextFieldSpelling();
    void storageUnderTheProgramName();
    void pageRules_data();
    void pageRules();
    void localPageParts_data();
    void localPageParts();
    void localPageStaysLocal();
    void pagePersonalWords();

private:
    QString Http(const QString& Path) const;
    QString Https(const QString& Path) const;
    QString DownloadFolder() const;
    bool Loads(const std::function<void()>& Action, int Timeout = 20000);
    // The addresses under /leak that reached the server so far.
    QStringList Leaks();

    QTemporaryDir FRoot;
    QProcess FServer;
    QStringList FLeaks;
    int FHttpPort = 0;
    int FHttpsPort = 0;
    std::unique_ptr<TBrowserProfile> FProfile;
    std::unique_ptr<QWidget> FWindow;
    TWebBrowser* FBrowser = nullptr;
};
