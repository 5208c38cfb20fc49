/*
 * Shows parsed mails in a real TMessageView and checks what the page loads, runs and displays. A
 * small local web server stands in for the remote one: its address is written into the mail's
 * HTML, and each path asked for is noted. The server runs in the test's own thread, so it hears
 * and answers requests only while the test waits in the event loop. For the same reason a check
 * that nothing was requested means something only after a load or a wait. Link clicks, plain text
 * and quick changes of message are tested without that server.
 */
#include "ReaderTests.h"

#include "mime/MailMessage.h"
#include "reader/MessageView.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// A web server on 127.0.0.1 that notes every request's path and answers each with an empty 200.
class RequestRecorder : public QObject {
public:
    RequestRecorder() {
        // No port is given, so the system picks a free one; Base reads it back.
        QVERIFY(FServer.listen(QHostAddress::LocalHost));
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Only the request line matters: "GET /pixel.gif HTTP/1.1" gives "/pixel.gif".
                    // The headers after it are read and dropped.
                    const QByteArray line = s->readLine();
                    if (line.startsWith("GET ") || line.startsWith("POST "))
                        Paths << QString::fromLatin1(line.split(' ').value(1));
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                             "0\r\nConnection: close\r\n\r\n");
                    // Closes only after the answer has been written out; the socket then deletes
                    // itself when the connection is down.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }
    QStringList Paths;

private:
    QTcpServer FServer;
};

std::shared_ptr<const TMailMessage> HtmlMail(const QString& Html) {
    // The image part carries the Content-ID kep@x, so HTML that refers to cid:kep@x finds its
    // image inside the mail and needs no network.
    const std::string bytes =
        "From: Hirlevel <hirlevel@example.org>\r\nSubject: Hirlevel\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
        Html.toStdString() +
        "\r\n--r\r\nContent-Type: image/gif\r\nContent-ID: <kep@x>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n--r--\r\n";
    return std::make_shared<const TMailMessage>(TMailMessage::ParseBytes(bytes));
}

bool ShowAndWait(TMessageView& View, std::shared_ptr<const TMailMessage> Message, TMessageFormat Format,
                 bool Allowed) {
    // The spy has to exist before ShowMessage, or a load that finishes at once would be missed.
    // The result says only that the signal came within 20 seconds.
    QSignalSpy loaded(&View, &TMessageView::LoadFinished);
    View.ShowMessage(std::move(Message), Format, Allowed);
    return loaded.wait(20000);
}

} // namespace

void TestMessageView::remoteContentOnlyAfterLoad() {
    RequestRecorder server;
    const QString b = server.Base();
    TMessageView view;
    view.resize(600, 400);
    view.show();
    // One image from inside the mail and two remote things, a stylesheet and an image: both remote
    // kinds have to be held back.
    const auto mail =
        HtmlMail(QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1/stilus.css\"></head><body>"
                                "<p>Szia!</p><img src=\"cid:kep@x\"><img src=\"%1/pixel.gif\"></body></html>")
                     .arg(b));
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, false));
    // The refusals reach the window: the bar says so, and the server heard nothing.
    QTRY_VERIFY(view.RemoteBar()->isVisible());
    QVERIFY(view.RemoteBlocked());
    QVERIFY2(server.Paths.isEmpty(), qPrintable(server.Paths.join(u',')));

    auto* load = view.RemoteBar()->findChild<QPushButton*>(QStringLiteral("RemoteLoadButton"));
    QVERIFY(load);
    // The ampersand only marks the shortcut key in the button's text, so it is removed before
    // comparing.
    QCOMPARE(load->text().remove(u'&'), QStringLiteral("Betöltés"));
    QTest::mouseClick(load, Qt::LeftButton);
    // One click has to bring both kinds of content, and the bar goes away with it.
    QTRY_VERIFY_WITH_TIMEOUT(server.Paths.contains(QStringLiteral("/pixel.gif")) &&
                                 server.Paths.contains(QStringLiteral("/stilus.css")),
                             20000);
    QVERIFY(!view.RemoteBar()->isVisible());

    // The next message starts blocked again.
    server.Paths.clear();
    // The very same mail as before: the click counted for that one showing and was not remembered.
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, false));
    QTRY_VERIFY(view.RemoteBar()->isVisible());
    QVERIFY(server.Paths.isEmpty());
    // A sender whose content is always loaded: no bar, the requests go.
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, true));
    QTRY_VERIFY_WITH_TIMEOUT(server.Paths.contains(QStringLiteral("/pixel.gif")), 20000);
    QVERIFY(!view.RemoteBar()->isVisible());
}

void TestMessageView::scriptsDoNotRun() {
    RequestRecorder server;
    const QString b = server.Base();
    TMessageView view;
    view.resize(600, 400);
    view.show();
    // Even with the sender's remote content allowed, nothing a script would do happens.
    const auto mail =
        HtmlMail(QStringLiteral("<html><head><title>eredeti</title></head><body>"
                                "<script>document.title='futott';new Image().src='%1/szkript';</script>"
                                "<img src=\"cid:nincs@x\" onerror=\"document.title='onerror';"
                                "new Image().src='%1/onerror'\">"
                                "<iframe src=\"%1/keret\"></iframe>"
                                "<meta http-equiv=\"refresh\" content=\"0;url=%1/frissites\"></body></html>")
                     .arg(b));
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, true));
    // A request the page makes by itself after loading would show here within this time.
    QTest::qWait(1500);
    // The title from the mail's head survives only if neither the script nor the error handler has
    // run.
    QCOMPARE(view.WebView()->page()->title(), QStringLiteral("eredeti"));
    // The frame's own path, /keret, is deliberately not among the checks: it is remote content,
    // which is allowed in this showing.
    QVERIFY2(!server.Paths.contains(QStringLiteral("/szkript")) &&
                 !server.Paths.contains(QStringLiteral("/onerror")),
             qPrintable(server.Paths.join(u',')));
    // The refresh is a navigation: refused.
    QVERIFY(!server.Paths.contains(QStringLiteral("/frissites")));
    // The page still has the address of the message document, so the refresh has not led it
    // elsewhere.
    QCOMPARE(view.WebView()->page()->url().scheme(), QString::fromLatin1(MessageDocumentScheme));
}

void TestMessageView::simplifiedReachesNoNetwork() {
    RequestRecorder server;
    TMessageView view;
    view.resize(600, 400);
    view.show();
    // Remote content asked for in two ways, by an image tag and by a style, so that dropping only
    // the tags would not be enough.
    const auto mail = HtmlMail(QStringLiteral("<p>Szia</p><img src=\"%1/pixel.gif\">"
                                              "<div style=\"background:url(%1/hatter.gif)\">x</div>")
                                   .arg(server.Base()));
    // Even the remembered sender's remote content stays away in simplified HTML and plain text.
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Simplified, true));
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::PlainText, true));
    // Gives a late request time to arrive before the list is found empty.
    QTest::qWait(1000);
    QVERIFY2(server.Paths.isEmpty(), qPrintable(server.Paths.join(u',')));
    QVERIFY(!view.RemoteBar()->isVisible());
}

void TestMessageView::linkClickIsHandedOn() {
    TMessageView view;
    view.resize(600, 400);
    view.show();
    // Mouse clicks need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Without a margin and at 380 pixels high, the link covers nearly the whole view, so a click
    // at (100, 100) hits it.
    const auto mail =
        HtmlMail(QStringLiteral("<body style=\"margin:0\"><a href=\"https://192.0.2.7/belepes\" "
                                "style=\"display:block;width:100%;height:380px\">www.otpbank.hu</a></body>"));
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, false));
    // The text shown names another host than the address behind it; the view can tell the text for
    // a given target.
    QCOMPARE(view.LinkText(QUrl(QStringLiteral("https://192.0.2.7/belepes"))),
             QStringLiteral("www.otpbank.hu"));
    QSignalSpy links(&view, &TMessageView::LinkActivated);
    const QUrl before = view.WebView()->page()->url();
    // The web view takes its input through an inner widget; clicks sent to the view itself would
    // not reach the page.
    QWidget* surface = view.WebView()->focusProxy();
    QVERIFY(surface);
    // The page may not react to clicks yet although it has loaded, so each round clicks again and
    // waits a second for the signal. More than one may arrive, hence the look at the first only.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 100));
            return links.wait(1000);
        }(),
        15000);
    QCOMPARE(links.first().first().toUrl(), QUrl(QStringLiteral("https://192.0.2.7/belepes")));
    // The address was handed on, not followed: the page is where it was.
    QCOMPARE(view.WebView()->page()->url(), before);
}

// A plain text mail shows its lines as they are: no empty line added between two, none before
// the first.
void TestMessageView::plainTextShownLineForLine() {
    TMessageView view;
    view.resize(600, 400);
    view.show();
    const QString text = QStringLiteral("Kedves Anna!\n\nElső sor\nMásodik sor\n> idézet\nÜdv,\nÉva");
    // Mail lines end in CRLF. The replacement works on a copy, because the original text is
    // compared with the page at the end.
    const auto mail = std::make_shared<const TMailMessage>(TMailMessage::ParseBytes(
        "From: Eva <eva@example.org>\r\nSubject: Sorok\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
        QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString() + "\r\n"));
    QVERIFY(ShowAndWait(view, mail, TMessageFormat::Original, false));
    QString shown;
    bool done = false;
    // The text comes later through the callback, so the test has to run the event loop until done
    // is set.
    view.WebView()->page()->toPlainText([&](const QString& Text) {
        shown = Text;
        done = true;
    });
    QTRY_VERIFY(done);
    // Non-breaking spaces count as ordinary ones here: the test is about lines, not about how
    // spaces are kept.
    shown.replace(QChar(0xa0), u' ');
    const QStringList lines = shown.split(u'\n');
    QStringList trimmed;
    for (const QString& line : lines)
        trimmed << line.trimmed();
    // Empty lines are dropped only at the end. One added before the first line or between two
    // others stays and makes the comparison fail.
    while (!trimmed.isEmpty() && trimmed.constLast().isEmpty())
        trimmed.removeLast();
    QCOMPARE(trimmed.join(u'\n'), text);
}

namespace {
QString PageText(TMessageView& View) {
    QString shown;
    bool done = false;
    View.WebView()->page()->toPlainText([&](const QString& Text) {
        shown = Text;
        done = true;
    });
    // Waits at most about five seconds (500 times 10 ms) and returns an empty text if no answer
    // has come.
    for (int i = 0; i < 500 && !done; ++i)
        QTest::qWait(10);
    return shown;
}
} // namespace

// The arrows run through the list faster than pages load: the last message asked for is the one
// shown, whatever was still loading.
void TestMessageView::messageShownWhileAnotherLoads() {
    TMessageView view;
    view.resize(600, 400);
    view.show();
    const auto mail = [](const QString& Text) {
        return std::make_shared<const TMailMessage>(
            TMailMessage::ParseBytes("From: Eva <eva@example.org>\r\nSubject: Sorok\r\nMIME-Version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                                     Text.toStdString() + "\r\n"));
    };
    // The pause grows from 0 to 60 ms over the five rounds, so the second message meets the first
    // at different stages of loading.
    for (int round = 0; round < 5; ++round) {
        // The number makes the text differ in each round, so a page left over from the round
        // before cannot pass.
        const QString last = QStringLiteral("utolso-%1").arg(round);
        view.ShowMessage(mail(QStringLiteral("elso-%1").arg(round)), TMessageFormat::Original, false);
        QTest::qWait(round * 15);
        view.ShowMessage(mail(last), TMessageFormat::Original, false);
        // The page is read afresh on each try, as it may still hold the earlier message for a
        // moment.
        QTRY_VERIFY_WITH_TIMEOUT(PageText(view).contains(last), 10000);
    }
}
