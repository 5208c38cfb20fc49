#pragma once
// A browser page that asks the user what the engine asks its host: untrusted certificates,
// logins, permissions. Answers are kept by the page's profile (TBrowserProfile). The context
// menu's actions carry Hungarian texts.

#include <QElapsedTimer>
#include <QHash>
#include <QWebEnginePage>
#include <utility>

class QAuthenticator;
class QWebEngineCertificateError;
class TBrowserProfile;

class TWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    TWebPage(TBrowserProfile* Profile, QObject* Parent);

    // Refusals of one login before the page's own error shows.
    static constexpr int LoginRefusals = 3;

    // The question texts, also for tests.
    static QString CertificateQuestion(const QString& Host, const QString& Error);
    static QString CertificateErrorText(int Type, const QString& Fallback);
    static QString PermissionQuestion(const QString& Host, Feature F);

    // The user clicked or typed on the page, or chose where it goes: its next download is theirs.
    void UserActed() { FDownloadedSinceUser = false; }
    // The user clicked or typed on the page itself.
    void UserInput() {
        UserActed();
        FUserInput.start();
    }
    // Whether the user clicked or typed on the page within the last moment.
    bool UserActedJustNow() const;
    // A folder whose pictures, styles and frames a local page shows as its own besides those of
    // its own folder (the document a preview stands for); empty for none.
    QString OwnFolder() const { return FOwnFolder; }
    void SetOwnFolder(const QString& Folder) { FOwnFolder = Folder; }
    // Whether a download starting now comes from the user; from then on further ones do not,
    // until the user acts again.
    bool TakeDownloadFromUser() { return !std::exchange(FDownloadedSinceUser, true); }

protected:
    // A local file moves itself to the network only on the user's act.
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;

private:
    QWidget* DialogParent() const;
    void AskCertificate(QWebEngineCertificateError Error);
    void AskLogin(const QString& Key, const QString& Text, QAuthenticator* Authenticator,
                  const QString& User);
    void AskPermission(const QUrl& Origin, Feature F);

    TBrowserProfile* FProfile;
    // Logins asked for in the current navigation, by server and realm.
    QHash<QString, int> FLoginsAsked;
    bool FDownloadedSinceUser = false;
    QElapsedTimer FUserInput;
    QString FOwnFolder;
};
