/*
 * Decides what a web page may load, where it may go and what it may use, and puts the engine's
 * questions to the user as dialogs. Requests for page parts pass through an interceptor and
 * navigations through acceptNavigationRequest, both judged by the rules in PageRules. Certificate
 * and permission questions are looked up in the profile first, so an answer given in one page
 * serves others on the same profile; they are asked from a zero timer, outside the engine's
 * signal. Login questions are asked inside the signal, because the engine takes the credentials
 * when it returns, and are counted per load.
 */
#include "browser/WebPage.h"

#include "browser/BrowserProfile.h"
#include "browser/PageRules.h"
#include "platform/gui/Dialogs.h"

#include <QAction>
#include <QAuthenticator>
#include <QCryptographicHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <utility>

namespace {
// How long a click or a key counts as the reason of what the page does next.
constexpr qint64 UserActMs = 1000;

// The parts a page loads (images, styles, scripts, frames, requests of its scripts): a local
// file's only from the machine. Its own moves are judged by acceptNavigationRequest.
class TPageGuard : public QWebEngineUrlRequestInterceptor {
public:
    // The page is the guard's QObject parent, so the guard is deleted with it and FPage stays
    // valid for the guard's whole life.
    explicit TPageGuard(TWebPage* Page) : QWebEngineUrlRequestInterceptor(Page), FPage(Page) {}

    // Sorts the request into one of three kinds, then tests its target against the rules. Leaving
    // Info untouched lets the request go on; only block(true) stops it.
    void interceptRequest(QWebEngineUrlRequestInfo& Info) override {
        // Read is the strictest assumption to fall back on by type: whatever the switch doesn't
        // name, such as a script's own requests, keeps it. A new resource type in the engine
        // therefore counts as Read until it is listed here.
        TPagePart part = TPagePart::Read;
        switch (Info.resourceType()) {
        case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
            return;
        case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
            part = TPagePart::Frame;
            break;
        case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
        case QWebEngineUrlRequestInfo::ResourceTypeScript:
        case QWebEngineUrlRequestInfo::ResourceTypeImage:
        case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
        case QWebEngineUrlRequestInfo::ResourceTypeMedia:
        case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
            part = TPagePart::Shown;
            break;
        default:
            break;
        }
        const QUrl target = Info.requestUrl();
        const QString own = FPage->OwnFolder();
        // All three sources must be allowed to load the target, and one refusal blocks it. They
        // can differ: for a request made inside a foreign frame, the initiator is the frame's
        // origin while the first party is still the top page.
        if (!PageMayLoad(FPage->url(), target, part, own) ||
            !PageMayLoad(Info.firstPartyUrl(), target, part, own) ||
            !PageMayLoad(Info.initiator(), target, part, own))
            Info.block(true);
    }

private:
    TWebPage* FPage;
};

// Gives the name shown in questions and used in the stored keys, so changing its form also changes
// which earlier answers are found. An address without a host, as a local file has, gets a fixed
// text instead.
QString HostName(const QUrl& Url) {
    if (Url.host().isEmpty())
        return QStringLiteral("helyi fájl");
    // QUrl::port() is -1 when the address names no port. Host a with port 8443 gives "a:8443",
    // without one just "a".
    return Url.port() > 0 ? Url.host() + u':' + QString::number(Url.port()) : Url.host();
}

// Identifies one exception: host with port, SHA-256 of the server's own certificate (the first in
// the chain) and the kind of error. Accepting an expired certificate thus doesn't cover another
// certificate on that host, nor a different error of the same one.
QString CertificateKey(const QWebEngineCertificateError& Error) {
    const QList<QSslCertificate> chain = Error.certificateChain();
    const QByteArray leaf = chain.isEmpty() ? QByteArray() : chain.first().toDer();
    return HostName(Error.url()) + u' ' +
           QString::fromLatin1(QCryptographicHash::hash(leaf, QCryptographicHash::Sha256).toHex()) + u' ' +
           QString::number(Error.type());
}

// The page's own actions as its context menu shows them.
void HungarianActionTexts(QWebEnginePage* Page) {
    const std::pair<QWebEnginePage::WebAction, const char*> texts[] = {
        {QWebEnginePage::Back, "Vissza"},
        {QWebEnginePage::Forward, "Előre"},
        {QWebEnginePage::Stop, "Állj"},
        {QWebEnginePage::Reload, "Frissítés"},
        {QWebEnginePage::ReloadAndBypassCache, "Frissítés gyorsítótár nélkül"},
        {QWebEnginePage::Cut, "Kivágás"},
        {QWebEnginePage::Copy, "Másolás"},
        {QWebEnginePage::Paste, "Beillesztés"},
        {QWebEnginePage::PasteAndMatchStyle, "Beillesztés formázás nélkül"},
        {QWebEnginePage::Undo, "Visszavonás"},
        {QWebEnginePage::Redo, "Mégis"},
        {QWebEnginePage::SelectAll, "Az összes kijelölése"},
        {QWebEnginePage::Unselect, "Kijelölés megszüntetése"},
        {QWebEnginePage::OpenLinkInThisWindow, "Hivatkozás megnyitása ebben az ablakban"},
        {QWebEnginePage::OpenLinkInNewWindow, "Hivatkozás megnyitása új ablakban"},
        {QWebEnginePage::OpenLinkInNewTab, "Hivatkozás megnyitása új lapon"},
        {QWebEnginePage::OpenLinkInNewBackgroundTab, "Hivatkozás megnyitása új háttérlapon"},
        {QWebEnginePage::CopyLinkToClipboard, "Hivatkozás címének másolása"},
        {QWebEnginePage::DownloadLinkToDisk, "Hivatkozás mentése"},
        {QWebEnginePage::CopyImageToClipboard, "Kép másolása"},
        {QWebEnginePage::CopyImageUrlToClipboard, "Kép címének másolása"},
        {QWebEnginePage::DownloadImageToDisk, "Kép mentése"},
        {QWebEnginePage::CopyMediaUrlToClipboard, "Média címének másolása"},
        {QWebEnginePage::ToggleMediaControls, "Vezérlők megjelenítése"},
        {QWebEnginePage::ToggleMediaLoop, "Ismétlés"},
        {QWebEnginePage::ToggleMediaPlayPause, "Lejátszás/szünet"},
        {QWebEnginePage::ToggleMediaMute, "Némítás"},
        {QWebEnginePage::DownloadMediaToDisk, "Média mentése"},
        {QWebEnginePage::InspectElement, "Elem vizsgálata"},
        {QWebEnginePage::ExitFullScreen, "Kilépés a teljes képernyőből"},
        {QWebEnginePage::SavePage, "Oldal mentése"},
        {QWebEnginePage::ViewSource, "Oldal forrása"},
        {QWebEnginePage::ToggleBold, "Félkövér"},
        {QWebEnginePage::ToggleItalic, "Dőlt"},
        {QWebEnginePage::ToggleUnderline, "Aláhúzott"},
        {QWebEnginePage::ToggleStrikethrough, "Áthúzott"},
        {QWebEnginePage::AlignLeft, "Balra igazítás"},
        {QWebEnginePage::AlignCenter, "Középre igazítás"},
        {QWebEnginePage::AlignRight, "Jobbra igazítás"},
        {QWebEnginePage::AlignJustified, "Sorkizárás"},
        {QWebEnginePage::Indent, "Behúzás növelése"},
        {QWebEnginePage::Outdent, "Behúzás csökkentése"},
        {QWebEnginePage::InsertOrderedList, "Számozott lista"},
        {QWebEnginePage::InsertUnorderedList, "Felsorolás"},
    };
    // action() returns this page's own QAction, so the texts have to be set again for each new
    // page. The table holds plain char strings with accented letters, hence fromUtf8.
    for (const auto& [action, text] : texts)
        Page->action(action)->setText(QString::fromUtf8(text));
}

// The result completes the sentence in PermissionQuestion, so each text is a lower-case phrase
// without a full stop.
QString FeatureName(QWebEnginePage::Feature F) {
    switch (F) {
    case QWebEnginePage::Notifications:
        return QStringLiteral("értesítések megjelenítése");
    case QWebEnginePage::Geolocation:
        return QStringLiteral("a tartózkodási hely");
    case QWebEnginePage::MediaAudioCapture:
        return QStringLiteral("a mikrofon");
    case QWebEnginePage::MediaVideoCapture:
        return QStringLiteral("a kamera");
    case QWebEnginePage::MediaAudioVideoCapture:
        return QStringLiteral("a kamera és a mikrofon");
    case QWebEnginePage::MouseLock:
        return QStringLiteral("az egérmutató rögzítése");
    case QWebEnginePage::DesktopVideoCapture:
        return QStringLiteral("a képernyő megosztása");
    case QWebEnginePage::DesktopAudioVideoCapture:
        return QStringLiteral("a képernyő és a hang megosztása");
    }
    // Reached for a feature the switch has no case for; the question still gets a readable, if
    // general, text.
    return QStringLiteral("egy különleges jogosultság");
}
} // namespace

// Profile must not be null, as its engine profile is needed to construct the base class. That
// engine profile has to outlive the page.
TWebPage::TWebPage(TBrowserProfile* Profile, QObject* Parent)
    : QWebEnginePage(Profile->Engine(), Parent), FProfile(Profile) {
    HungarianActionTexts(this);
    // The engine doesn't take ownership of an interceptor; the parent passed to the guard takes
    // care of its deletion.
    setUrlRequestInterceptor(new TPageGuard(this));
    // Each question is asked once the engine's call has returned.
    connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError Error) {
        if (!Error.isOverridable())
            return; // the engine shows its error page
        // An exception already accepted in this profile is answered at once, without deferring or
        // asking.
        if (FProfile->CertificateAccepted(CertificateKey(Error))) {
            Error.acceptCertificate();
            return;
        }
        // Without defer() the engine would treat the error as refused when this slot returns. The
        // copy of Error held by the lambda carries the later answer. With this as the timer's
        // context, nothing is asked if the page is gone by then.
        Error.defer();
        QTimer::singleShot(0, this, [this, Error] { AskCertificate(Error); });
    });
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl& Url, QAuthenticator* Authenticator) {
                const QString host = HostName(Url);
                QString text = QStringLiteral("A(z) %1 kiszolgáló bejelentkezést kér.").arg(host);
                if (!Authenticator->realm().isEmpty())
                    text += QStringLiteral("\nTerület: %1").arg(Authenticator->realm());
                // Host and realm together form the counting key, so two protected areas of one
                // host are counted separately. A user name in the address is handed on to the
                // dialog.
                AskLogin(host + u'\n' + Authenticator->realm(), text, Authenticator, Url.userName());
            });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* Authenticator, const QString& ProxyHost) {
                const QString text = QStringLiteral("A(z) %1 proxy bejelentkezést kér.").arg(ProxyHost);
                // The "proxy " prefix keeps the proxy's count apart from that of a server with the
                // same name and realm.
                AskLogin(QStringLiteral("proxy ") + ProxyHost + u'\n' + Authenticator->realm(), text,
                         Authenticator, QString());
            });
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& Origin, Feature F) {
        // The answer goes back through setFeaturePermission, so the request can wait for the
        // timer; origin and feature are copied because the signal's arguments don't last that
        // long.
        QTimer::singleShot(0, this, [this, Origin, F] { AskPermission(Origin, F); });
    });
    // A new navigation starts the count of login refusals afresh.
    connect(this, &QWebEnginePage::loadStarted, this, [this] { FLoginsAsked.clear(); });
}

// False until a first input has started the timer. The limit is exclusive: 999 ms after the input
// still counts, 1000 ms doesn't.
bool TWebPage::UserActedJustNow() const {
    return FUserInput.isValid() && FUserInput.elapsed() < UserActMs;
}

// Called by the engine before it navigates; false cancels the move. Link clicks, form posts,
// redirects and script moves all go through PageMayNavigate.
bool TWebPage::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
    // What the user typed, chose from the history or reloaded is the user's act.
    const bool userOwn =
        Type == NavigationTypeTyped || Type == NavigationTypeBackForward || Type == NavigationTypeReload;
    // url() is still the page being left, so the rule compares where the move starts with where it
    // leads.
    if (!userOwn && !PageMayNavigate(url(), Url, UserActedJustNow()))
        return false;
    return QWebEnginePage::acceptNavigationRequest(Url, Type, IsMainFrame);
}

// Null when the page isn't shown in a view; the dialogs then get no parent window.
QWidget* TWebPage::DialogParent() const {
    QWebEngineView* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

// The texts are clauses that CertificateQuestion puts after a colon. For a type without its own
// text the caller's Fallback is used, which AskCertificate fills with the engine's description.
QString TWebPage::CertificateErrorText(int Type, const QString& Fallback) {
    switch (Type) {
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        return QStringLiteral("a tanúsítvány nem erre a névre szól");
    case QWebEngineCertificateError::CertificateDateInvalid:
        return QStringLiteral("a tanúsítvány lejárt vagy még nem érvényes");
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        return QStringLiteral("a tanúsítványt nem megbízható kiadó állította ki");
    case QWebEngineCertificateError::CertificateContainsErrors:
        return QStringLiteral("a tanúsítvány hibás");
    case QWebEngineCertificateError::CertificateRevoked:
        return QStringLiteral("a tanúsítványt visszavonták");
    case QWebEngineCertificateError::CertificateInvalid:
        return QStringLiteral("a tanúsítvány érvénytelen");
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
        return QStringLiteral("a tanúsítvány gyenge aláírást használ");
    case QWebEngineCertificateError::CertificateNameConstraintViolation:
        return QStringLiteral("a tanúsítvány olyan névre szól, amelyre a kiadója nem jogosult");
    case QWebEngineCertificateError::CertificateValidityTooLong:
        return QStringLiteral("a tanúsítvány érvényességi ideje túl hosszú");
    default:
        return Fallback;
    }
}

// The two-argument arg() replaces both places in one pass, so a "%1" or "%2" inside the host or
// error text stays as it is.
QString TWebPage::CertificateQuestion(const QString& Host, const QString& Error) {
    return QStringLiteral("A(z) %1 kiszolgáló tanúsítványa nem megbízható: %2.\n\n"
                          "Lehet, hogy valaki a kiszolgálónak adja ki magát. Mégis megnyitja az oldalt?")
        .arg(Host, Error);
}

QString TWebPage::PermissionQuestion(const QString& Host, Feature F) {
    return QStringLiteral("A(z) %1 oldal engedélyt kér: %2.\n\nEngedélyezi?").arg(Host, FeatureName(F));
}

// Finishes a deferred error; every path must end in accept or reject, or the load would stay
// waiting.
void TWebPage::AskCertificate(QWebEngineCertificateError Error) {
    const QString key = CertificateKey(Error);
    // Another page's answer may have come meanwhile.
    bool yes = FProfile->CertificateAccepted(key);
    if (!yes) {
        const QString text = CertificateQuestion(HostName(Error.url()),
                                                 CertificateErrorText(Error.type(), Error.description()));
        yes = CurrentDialogs().ConfirmDefaultNo(DialogParent(), QStringLiteral("Nem megbízható kapcsolat"),
                                                text);
    }
    if (yes) {
        FProfile->AcceptCertificate(key);
        Error.acceptCertificate();
    } else {
        // A refusal isn't stored, so the next load with the same error asks again.
        Error.rejectCertificate();
    }
}

// Fills in Authenticator before returning. An empty QAuthenticator means no credentials, which
// ends the attempt.
void TWebPage::AskLogin(const QString& Key, const QString& Text, QAuthenticator* Authenticator,
                        const QString& User) {
    // A key not yet seen gives 0. The first request shows the plain text; a second one in the same
    // load finds 1, meaning the last answer was refused, and puts the wrong name or password line
    // in front.
    const int asked = FLoginsAsked.value(Key);
    if (asked >= LoginRefusals) {
        *Authenticator = QAuthenticator(); // the page's own error shows
        return;
    }
    const QString text =
        asked > 0 ? QStringLiteral("A felhasználónév vagy a jelszó nem megfelelő.\n") + Text : Text;
    // Counted before the dialog opens, so a cancelled dialog counts as well. loadStarted clears
    // the counts.
    FLoginsAsked[Key] = asked + 1;
    const auto login = CurrentDialogs().Login(DialogParent(), QStringLiteral("Bejelentkezés"), text, User);
    if (!login) {
        *Authenticator = QAuthenticator();
        return;
    }
    Authenticator->setUser(login->User);
    Authenticator->setPassword(login->Password);
}

// Asks once per origin and feature, then answers from the profile.
void TWebPage::AskPermission(const QUrl& Origin, Feature F) {
    // The scheme is part of the key, so an answer given to a host over https doesn't hold for the
    // same host over http.
    const QString key = Origin.scheme() + u' ' + HostName(Origin) + u' ' + QString::number(int(F));
    std::optional<bool> yes = FProfile->PermissionAnswer(key);
    if (!yes) {
        yes = CurrentDialogs().ConfirmDefaultNo(DialogParent(), QStringLiteral("Engedély"),
                                                PermissionQuestion(HostName(Origin), F));
        // Both yes and no are stored, unlike with certificates, so a refused page doesn't bring
        // the question up again while the profile keeps the answer.
        FProfile->SetPermissionAnswer(key, *yes);
    }
    setFeaturePermission(Origin, F, *yes ? PermissionGrantedByUser : PermissionDeniedByUser);
}
