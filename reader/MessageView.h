#pragma once
// The locked-down view of one mail: an off-the-record profile of its own with scripts, plugins,
// local file access and DNS prefetch off; every request refused except the message's own parts
// (`cid:`), `data:` and the document itself, served by a scheme handler of ours; remote content
// only after the user asked; every navigation refused, a link click handed to the window instead.

#include <QHash>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class TMailMessage;
class TMessagePage;
class TMessageRequestGuard;
class TMessageSchemeHandler;

// How an HTML mail is shown.
enum class TMessageFormat { Original, Simplified, PlainText };

// The scheme of the document itself ("level-mail:message") and of a part named by content id.
inline constexpr const char* MessageDocumentScheme = "level-mail";

// Registers the schemes with the engine: before the QApplication is made.
void RegisterMessageSchemes();

class TMessageView : public QWidget {
    Q_OBJECT
public:
    explicit TMessageView(QWidget* Parent = nullptr);
    ~TMessageView() override;

    // Shows Message (kept alive while shown). SenderAllowed: the sender's remote content is
    // always to be loaded (the remembered choice). The HTML body in Format; plain text made into
    // a page with links and shaded quotes.
    void ShowMessage(std::shared_ptr<const TMailMessage> Message, TMessageFormat Format, bool SenderAllowed);
    // An empty page.
    void Clear();
    // Loads the remote content of the shown message ("Betöltés").
    void LoadRemoteContent();

    // The page's visible text of the link to Url, as the message wrote it (empty when unknown).
    QString LinkText(const QUrl& Url) const;
    // Whether a request for remote content was refused for the shown message.
    bool RemoteBlocked() const { return FRemoteBlocked; }

    QWebEngineView* WebView() const { return FView; }
    QWidget* RemoteBar() const { return FBar; }

signals:
    // A link of the message was clicked (in this page or as a new window): nothing was opened.
    void LinkActivated(const QUrl& Url);
    // "Mindig ettől a feladótól".
    void AlwaysAllowSender();
    void LoadFinished(bool Ok);

private slots:
    // The guard refused a remote address of the shown message.
    void RemoteRequestRefused();

private:
    // Loads the page of the latest generation, and again while the engine shows an older one.
    void LoadLatest();
    static constexpr int MaxRetries = 3;
    static constexpr int CheckMs = 1000;

    QWebEngineProfile* FProfile = nullptr;
    TMessagePage* FPage = nullptr;
    QWebEngineView* FView = nullptr;
    std::unique_ptr<TMessageRequestGuard> FGuard;
    std::unique_ptr<TMessageSchemeHandler> FHandler;
    QWidget* FBar = nullptr;
    QPushButton* FLoadButton = nullptr;
    QPushButton* FAlwaysButton = nullptr;
    std::shared_ptr<const TMailMessage> FMessage;
    TMessageFormat FFormat = TMessageFormat::Original;
    bool FRemoteBlocked = false;
    QHash<QString, QString> FLinkTexts;
    int FGeneration = 0;
    QUrl FWanted;
    int FRetries = 0;
    QTimer* FCheck = nullptr;
};
