#include "reader/MessageView.h"

#include "mime/MailMessage.h"
#include "reader/MessageHtml.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

const QByteArray DocumentScheme(MessageDocumentScheme);
const QByteArray PartScheme("cid");

QUrl DocumentUrl(int Generation) {
    return QUrl(QStringLiteral("%1:message/%2").arg(QString::fromLatin1(DocumentScheme)).arg(Generation));
}

} // namespace

void RegisterMessageSchemes() {
    for (const QByteArray& name : {DocumentScheme, PartScheme}) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        // Not local, not secure: such a page reaches no file and no other scheme's storage.
        scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// Lets through the document, its parts and data: addresses; remote addresses only once allowed.
// Everything else is refused, and a refused remote address is reported.
class TMessageRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    explicit TMessageRequestGuard(TMessageView* View) : FView(View) {}
    std::atomic<bool> RemoteAllowed{false};

    void interceptRequest(QWebEngineUrlRequestInfo& Info) override {
        const QByteArray scheme = Info.requestUrl().scheme().toLatin1().toLower();
        if (scheme == DocumentScheme || scheme == PartScheme || scheme == "data")
            return;
        const bool remote = scheme == "http" || scheme == "https";
        if (remote && RemoteAllowed)
            return;
        Info.block(true);
        if (remote)
            QMetaObject::invokeMethod(FView.data(), "RemoteRequestRefused", Qt::QueuedConnection);
    }

private:
    QPointer<TMessageView> FView;
};

// Serves the page of the shown message and its parts by content id, whatever their size.
class TMessageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    QByteArray Page;
    std::shared_ptr<const TMailMessage> Message;

    void requestStarted(QWebEngineUrlRequestJob* Job) override {
        const QUrl url = Job->requestUrl();
        if (url.scheme().toLatin1() == DocumentScheme) {
            auto* buffer = new QBuffer(Job);
            buffer->setData(Page);
            Job->reply("text/html;charset=utf-8", buffer);
            return;
        }
        const TMailPart* part =
            Message ? Message->FindContentId(url.path(QUrl::FullyDecoded).toStdString()) : nullptr;
        if (!part || part->IsMessage) {
            Job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(Job);
        buffer->setData(QByteArray::fromStdString(Message->PartBytes(*part)));
        // A part may be a picture or plain data; it is never a page of its own.
        const QByteArray type = QByteArray::fromStdString(part->ContentType);
        Job->reply(type.startsWith("image/") || type == "text/css" ? type
                                                                   : QByteArray("application/octet-stream"),
                   buffer);
    }
};

// Refuses every navigation but the view's own loads; a click on a link is handed on.
class TMessagePage : public QWebEnginePage {
public:
    TMessagePage(QWebEngineProfile* Profile, TMessageView* View)
        : QWebEnginePage(Profile, View), FView(View) {}

protected:
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override {
        if (FCatcher) {
            if (FView && !Url.isEmpty())
                Q_EMIT FView->LinkActivated(Url);
            deleteLater();
            return false;
        }
        if (IsMainFrame && Url.scheme().toLatin1() == DocumentScheme && Type != NavigationTypeLinkClicked &&
            Type != NavigationTypeFormSubmitted)
            return true;
        if (Type == NavigationTypeLinkClicked)
            Q_EMIT FView->LinkActivated(Url);
        return false;
    }
    // A link that asks for a new window: a page that only catches where it was to go.
    QWebEnginePage* createWindow(WebWindowType) override {
        auto* catcher = new TMessagePage(profile(), FView);
        catcher->FCatcher = true;
        return catcher;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

public:
    bool FCatcher = false;

private:
    QPointer<TMessageView> FView;

    friend class TMessageView;
};

TMessageView::TMessageView(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("MessageView"));
    // No storage name: off the record, nothing of a mail kept on disk.
    FProfile = new QWebEngineProfile(this);
    FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    FProfile->setSpellCheckEnabled(false);
    FGuard = std::make_unique<TMessageRequestGuard>(this);
    FHandler = std::make_unique<TMessageSchemeHandler>();
    FProfile->setUrlRequestInterceptor(FGuard.get());
    FProfile->installUrlSchemeHandler(DocumentScheme, FHandler.get());
    FProfile->installUrlSchemeHandler(PartScheme, FHandler.get());
    QWebEngineSettings* s = FProfile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

    FBar = new QWidget(this);
    FBar->setObjectName(QStringLiteral("RemoteBar"));
    FBar->setAccessibleName(QStringLiteral("Külső tartalom letiltva"));
    auto* barLayout = new QHBoxLayout(FBar);
    barLayout->setContentsMargins(6, 3, 6, 3);
    auto* label = new QLabel(QStringLiteral("Külső tartalom letiltva"), FBar);
    label->setObjectName(QStringLiteral("RemoteLabel"));
    FLoadButton = new QPushButton(QStringLiteral("&Betöltés"), FBar);
    FLoadButton->setObjectName(QStringLiteral("RemoteLoadButton"));
    FLoadButton->setAccessibleName(QStringLiteral("Betöltés"));
    FAlwaysButton = new QPushButton(QStringLiteral("Mindig e&ttől a feladótól"), FBar);
    FAlwaysButton->setObjectName(QStringLiteral("RemoteAlwaysButton"));
    FAlwaysButton->setAccessibleName(QStringLiteral("Mindig ettől a feladótól"));
    barLayout->addWidget(label, 1);
    barLayout->addWidget(FLoadButton);
    barLayout->addWidget(FAlwaysButton);
    FBar->setStyleSheet(QStringLiteral("#RemoteBar{background:#fff3c4}"));
    FBar->hide();

    FPage = new TMessagePage(FProfile, this);
    FView = new QWebEngineView(this);
    FView->setObjectName(QStringLiteral("MessageWebView"));
    FView->setAccessibleName(QStringLiteral("Levél szövege"));
    FView->setPage(FPage);
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FBar);
    layout->addWidget(FView, 1);
    setFocusProxy(FView);

    connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool Ok) {
        // A load asked for while an older one was being committed can be dropped by the engine,
        // the older page left in its place: the latest is asked for again.
        if (FPage->url() == FWanted) {
            FCheck->stop();
        } else if (FRetries < MaxRetries) {
            ++FRetries;
            FPage->load(FWanted);
        }
        Q_EMIT LoadFinished(Ok);
    });
    FCheck = new QTimer(this);
    FCheck->setSingleShot(true);
    FCheck->setInterval(CheckMs);
    // Nothing finished after the dropped load: the page is looked at once the engine has done
    // nothing for a while (a slow page that still loads is left to load).
    const auto busy = [this] {
        if (FCheck->isActive())
            FCheck->start();
    };
    connect(FPage, &QWebEnginePage::loadStarted, this, busy);
    connect(FPage, &QWebEnginePage::loadProgress, this, busy);
    connect(FCheck, &QTimer::timeout, this, [this] {
        if (FPage->url() != FWanted && FRetries < MaxRetries) {
            ++FRetries;
            FPage->load(FWanted);
            FCheck->start();
        }
    });
    connect(FLoadButton, &QPushButton::clicked, this, &TMessageView::LoadRemoteContent);
    connect(FAlwaysButton, &QPushButton::clicked, this, [this] {
        Q_EMIT AlwaysAllowSender();
        LoadRemoteContent();
    });
    Clear();
}

TMessageView::~TMessageView() {
    // The page goes before the profile it uses.
    delete FView;
    delete FPage;
}

void TMessageView::LoadLatest() {
    FWanted = DocumentUrl(++FGeneration);
    FRetries = 0;
    FPage->load(FWanted);
    FCheck->start();
}

void TMessageView::RemoteRequestRefused() {
    if (FRemoteBlocked || FFormat != TMessageFormat::Original)
        return;
    FRemoteBlocked = true;
    FBar->show();
}

void TMessageView::Clear() {
    FMessage.reset();
    FHandler->Message.reset();
    // Named, so that a screen reader tells the empty pane apart from an empty mail.
    FHandler->Page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Nincs megnyitott levél</title>"
        "</head><body></body></html>";
    FLinkTexts.clear();
    FRemoteBlocked = false;
    FGuard->RemoteAllowed = false;
    FBar->hide();
    LoadLatest();
}

void TMessageView::ShowMessage(std::shared_ptr<const TMailMessage> Message, TMessageFormat Format,
                               bool SenderAllowed) {
    FMessage = std::move(Message);
    FFormat = Format;
    FRemoteBlocked = false;
    FBar->hide();
    // Simplified HTML and plain text never reach the network.
    FGuard->RemoteAllowed = SenderAllowed && Format == TMessageFormat::Original;
    QString page;
    const QString html = QString::fromStdString(FMessage->Html());
    const QString text = QString::fromStdString(FMessage->Text());
    if (Format == TMessageFormat::PlainText || html.isEmpty())
        page = PlainTextPage(text.isEmpty() && !html.isEmpty() ? HtmlAsText(html) : text);
    else if (Format == TMessageFormat::Simplified)
        page = SimplifiedHtml(html);
    else
        page = html;
    FLinkTexts = LinkTexts(page);
    FHandler->Message = FMessage;
    FHandler->Page = page.toUtf8();
    LoadLatest();
}

void TMessageView::LoadRemoteContent() {
    if (!FMessage)
        return;
    FGuard->RemoteAllowed = true;
    FRemoteBlocked = false;
    FBar->hide();
    LoadLatest();
}

QString TMessageView::LinkText(const QUrl& Url) const {
    return FLinkTexts.value(Url.toString(QUrl::FullyEncoded));
}
