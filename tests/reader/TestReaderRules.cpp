/*
 * Exercises the reader's rule functions one by one, with no window: HTML simplification, the page
 * made from plain text, link warnings, reply drafts, attachment saving, the command line and the
 * text of the new-mail notice. Several tests are table-driven: Qt Test first calls the function
 * ending in _data to fill named columns, then runs the function of the same name once per row,
 * where QFETCH reads them back. Mail goes in as raw bytes, through TMailMessage::ParseBytes and on
 * into BuildReply or SaveAttachment. What the tests touch outside the process is a temporary
 * folder, a child process and one environment variable, which is put back before the first check
 * that could leave the function.
 */
#include "ReaderTests.h"

#include "mime/MailMessage.h"
#include "reader/Attachments.h"
#include "reader/MailNotice.h"
#include "reader/MessageHtml.h"
#include "reader/ReaderArguments.h"
#include "reader/ReplyRules.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// A row holds the HTML, the pieces that must come through unchanged and the pieces that must be
// nowhere in the result. Listing pieces instead of a whole expected page leaves the simplifier
// free in how it writes what lies between them.
void TestReaderRules::simplifiedHtml_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("gone");
    // The text inside the element has to go together with its tags; stripping the tags alone would
    // leave the call readable in the mail. The letters on both sides prove that nothing around it
    // is lost.
    QTest::newRow("script and its text") << "<p>a<script>alert('x')</script>b</p>"
                                         << QStringList{"<p>a", "b</p>"} << QStringList{"script", "alert"};
    // A cid: address names a part of the same mail, so this picture needs no network and keeps its
    // source, while the handler beside it goes.
    QTest::newRow("event attribute") << "<img src=\"cid:k@x\" onerror=\"steal()\">"
                                     << QStringList{"src=\"cid:k@x\""} << QStringList{"onerror", "steal"};
    // The whole src attribute has to disappear, not just its value, and the alternative text stays
    // so that the reader still learns what the picture was.
    QTest::newRow("remote picture") << "<img src=\"http://127.0.0.1/p.png\" alt=\"kép\">"
                                    << QStringList{"alt=\"kép\""} << QStringList{"http://", "src="};
    QTest::newRow("style sheet and link")
        << "<link rel=stylesheet href=http://x/s.css><style>body{background:url(http://x/b)}</style>ok"
        << QStringList{"ok"} << QStringList{"http://", "<link", "<style"};
    // The character reference 115 is the letter s, so the scheme shows up only after entities are
    // decoded; the second link hides it behind a leading space and mixed case. Both lose the href
    // attribute and keep their text.
    QTest::newRow("javascript link, entity-hidden")
        << "<a href=\"java&#115;cript:alert(1)\">katt</a><a href=\" JaVaScRiPt:x\">b</a>"
        << QStringList{"katt</a>"} << QStringList{"href", "script:"};
    // The ampersand must still be written as an entity in the output; a result that decoded the
    // address and wrote it back raw would fail here.
    QTest::newRow("web link kept") << "<a href=\"https://example.org/a?b=1&amp;c=2\">ide</a>"
                                   << QStringList{"href=\"https://example.org/a?b=1&amp;c=2\""}
                                   << QStringList{};
    // The z after the last closing tag shows that dropping these elements does not swallow the
    // text that follows them.
    QTest::newRow("frames, forms, objects")
        << "<iframe src=\"http://x\">f</iframe><form action=http://x><input name=a></form><object "
           "data=x></object>z"
        << QStringList{"z"} << QStringList{"iframe", "form", "input", "object", "http://"};
    QTest::newRow("style attribute") << "<p style=\"background:url(http://x/t)\">t</p>"
                                     << QStringList{"<p>t</p>"} << QStringList{"style", "http://"};
    // The b stands between a comment and a tag that the end of the input cuts off, and it has to
    // survive both.
    QTest::newRow("comment and unclosed tag") << "a<!-- <img src=http://x> -->b<img src=http://y"
                                              << QStringList{"a", "b"} << QStringList{"<img", "http://x"};
}

void TestReaderRules::simplifiedHtml() {
    QFETCH(QString, html);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, gone);
    // The whole output is the failure message of the checks below, since a row's name alone would
    // not show which piece was left or lost.
    const QString out = SimplifiedHtml(html);
    for (const QString& k : kept)
        QVERIFY2(out.contains(k), qPrintable(out));
    // Tag and attribute names have no case in HTML, so the unwanted pieces are searched without
    // regard to it. The kept ones above are compared exactly.
    for (const QString& g : gone)
        QVERIFY2(!out.contains(g, Qt::CaseInsensitive), qPrintable(out));
}

void TestReaderRules::plainTextPage() {
    // One text covers escaping, linking and quoting. The full stop after b=1 ends the sentence and
    // is not part of the address, so the expected link closes before it.
    const QString page =
        PlainTextPage(QStringLiteral("Szia <b>!\nLásd https://example.org/a?b=1.\n> idézet\n>> mélyebb"));
    QVERIFY(page.contains(QStringLiteral("Szia &lt;b&gt;!")));
    QVERIFY(page.contains(
        QStringLiteral("<a href=\"https://example.org/a?b=1\">https://example.org/a?b=1</a>.")));
    // The number in the class is the depth of the quote: one leading sign gives q1, two give q2.
    // The signs themselves stay visible, escaped.
    QVERIFY(page.contains(QStringLiteral("<div class=\"q1\">&gt; idézet</div>")));
    QVERIFY(page.contains(QStringLiteral("<div class=\"q2\">&gt;&gt; mélyebb</div>")));
}

// The url is where the link leads, the text is what the reader sees, and warns tells whether the
// two together must raise a warning.
void TestReaderRules::linkWarning_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warns");
    QTest::newRow("same host") << "https://www.otpbank.hu/belepes"
                               << "www.otpbank.hu" << false;
    // Text that names no host cannot contradict the target, so there is nothing to warn of even
    // though the host is unknown.
    QTest::newRow("plain words") << "https://evil.example/x"
                                 << "Kattintson ide" << false;
    QTest::newRow("subdomain of the named") << "https://login.example.org/"
                                            << "example.org" << false;
    QTest::newRow("other host named") << "https://evil.example/x"
                                      << "https://www.otpbank.hu" << true;
    // The named host is only the beginning of the real one, whose domain is decided by its end. A
    // comparison by prefix would take this link for a subdomain, which the row before last shows
    // to be allowed.
    QTest::newRow("named host as a prefix") << "https://otpbank.hu.evil.example/"
                                            << "otpbank.hu" << true;
    // A numeric address warns by itself, whatever the text says; the IPv6 row repeats it with no
    // text at all.
    QTest::newRow("bare IPv4") << "http://192.0.2.7/login"
                               << "Belépés" << true;
    QTest::newRow("bare IPv6") << "http://[2001:db8::1]/"
                               << "" << true;
}

// An empty answer means no warning. Only its presence is compared, so the wording can change
// without touching the table.
void TestReaderRules::linkWarning() {
    QFETCH(QString, url);
    QFETCH(QString, text);
    QFETCH(bool, warns);
    QCOMPARE(!LinkWarning(QUrl(url), text).isEmpty(), warns);
}

// The reply kind travels through the table as an int and is cast back in the test function, which
// spares registering the enum for test data.
void TestReaderRules::replySubject_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first reply") << "Ebéd" << int(TReplyKind::Reply) << "Re: Ebéd";
    // Three reply prefixes, one in capitals and one with a counter, shrink to a single one.
    QTest::newRow("no stacking") << "Re: RE: re[2]: Ebéd" << int(TReplyKind::Reply) << "Re: Ebéd";
    QTest::newRow("forward") << "Fwd: Fw: Ebéd" << int(TReplyKind::Forward) << "Fw: Ebéd";
    // Only prefixes of the kind being made are folded. A reply to a forward keeps the Fw: and puts
    // its own Re: in front of it.
    QTest::newRow("reply to a forward") << "Fw: Ebéd" << int(TReplyKind::Reply) << "Re: Fw: Ebéd";
}

void TestReaderRules::replySubject() {
    QFETCH(QString, subject);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QCOMPARE(ReplySubject(subject, static_cast<TReplyKind>(kind)), expected);
}

// One parsed mail is answered in three ways, and recipients, subject and thread headers are
// compared for each. The user's own address stands in To, and in capitals in Cc, so that its
// removal can be checked in both places and without regard to case.
void TestReaderRules::replyRecipientsAndThread() {
    const std::string bytes = "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\n"
                              "To: en@example.org, Bela <bela@example.org>\r\n"
                              "Cc: EN@example.org, cili@example.org\r\n"
                              "Subject: Re: Ebed\r\n"
                              "Message-ID: <m2@example.org>\r\n"
                              "References: <m0@example.org> <m1@example.org>\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                              "Holnap?\r\n> korabbi\r\n";
    const TMailMessage m = TMailMessage::ParseBytes(bytes);

    // A plain reply goes to the sender alone; the other addresses of To and Cc are left out.
    const TReplyDraft one = BuildReply(m, TReplyKind::Reply, QStringLiteral("en@example.org"));
    QCOMPARE(one.Link.To, QStringList{QStringLiteral("Kovács Anna <anna@example.org>")});
    QVERIFY(one.Link.Cc.isEmpty());
    QCOMPARE(one.Link.Subject, QStringLiteral("Re: Ebed"));
    QCOMPARE(one.InReplyTo, QStringLiteral("<m2@example.org>"));
    // The thread is the old References list with the answered mail's own Message-ID added at the
    // end: m0 and m1 become m0, m1, m2.
    QCOMPARE(one.References, QStringLiteral("<m0@example.org> <m1@example.org> <m2@example.org>"));
    // A line already quoted gets a second sign directly before the first, with no space between,
    // so the depth can still be counted from the start of the line.
    QVERIFY2(one.Link.Body.contains(QStringLiteral("\n> Holnap?\n>> korabbi\n")), qPrintable(one.Link.Body));

    const TReplyDraft all = BuildReply(m, TReplyKind::ReplyAll, QStringLiteral("en@example.org"));
    // The sender and the other To address make two; the remaining Cc address stays in Cc.
    QCOMPARE(all.Link.To.size(), 2);
    QVERIFY(all.Link.To.join(u',').contains(QStringLiteral("bela@example.org")));
    QCOMPARE(all.Link.Cc, QStringList{QStringLiteral("cili@example.org")});
    QVERIFY(!(all.Link.To + all.Link.Cc)
                 .join(u',')
                 .contains(QStringLiteral("en@example.org"), Qt::CaseInsensitive));

    // A forward begins a thread of its own: no recipient and no In-Reply-To. The Re: of the
    // original is kept behind the new prefix.
    const TReplyDraft fw = BuildReply(m, TReplyKind::Forward, QStringLiteral("en@example.org"));
    QVERIFY(fw.Link.To.isEmpty());
    QCOMPARE(fw.Link.Subject, QStringLiteral("Fw: Re: Ebed"));
    QVERIFY(fw.InReplyTo.isEmpty());

    // An HTML mail quotes what the reader showed, not a hidden text part.
    const TMailMessage html =
        TMailMessage::ParseBytes("From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                                 "--b\r\nContent-Type: text/plain\r\n\r\nrejtett szoveg\r\n"
                                 "--b\r\nContent-Type: text/html\r\n\r\n<p>latott szoveg</p>\r\n--b--\r\n");
    // The last argument chooses which alternative is quoted. Left out, the HTML part wins;
    // PlainText asks for the other one.
    QVERIFY(BuildReply(html, TReplyKind::Reply, {}).Link.Body.contains(QStringLiteral("> latott szoveg")));
    QVERIFY(BuildReply(html, TReplyKind::Reply, {}, TMessageFormat::PlainText)
                .Link.Body.contains(QStringLiteral("> rejtett szoveg")));
}

namespace {

// A mail with one attachment of each hostile name, the content naming the case.
std::string HostileMail() {
    // With its extension this makes 304 bytes, more than the 255 that the saved name may have.
    const std::string longName(300, 'a');
    // Each pair is the attachment's content and the header parameter that names it. In the
    // filename* form the bytes are percent-encoded, so a NUL (%00), slashes (%2F) and the
    // right-to-left override U+202E (%E2%80%AE) reach the program only after decoding.
    const std::pair<std::string, std::string> names[] = {
        {"nul", "filename*=utf-8''level%00.txt.sh"},
        {"dots", "filename*=utf-8''..%2F..%2F..%2Ftmp%2Fkitores.txt"},
        {"rlo", "filename*=utf-8''szamla%E2%80%AEfdp.exe"},
        {"long", "filename=\"" + longName + ".pdf\""},
        {"plain", "filename=\"jelentes.txt\""}};
    std::string m =
        "From: a@example.org\r\nSubject: mellekletek\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nLasd.\r\n";
    for (const auto& [content, name] : names)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; " + name +
             "\r\n\r\n" + content + "\r\n";
    return m + "--b--\r\n";
}

} // namespace

// Saves the five attachments twice into one folder and looks at each resulting file: where it
// lies, what it is called, what it holds and what kind of file it is. Ten saves must give ten
// different paths.
void TestReaderRules::attachmentsSavedSafely() {
    const TMailMessage m = TMailMessage::ParseBytes(HostileMail());
    const auto parts = m.Attachments();
    QCOMPARE(parts.size(), std::size_t(5));
    QTemporaryDir dir;
    // The target is a subfolder of the temporary one, so that a name climbing one level up would
    // leave its trace where the check for tmp below can find it.
    const QString folder = dir.filePath(QStringLiteral("mentes"));
    QVERIFY(QDir().mkpath(folder));
    // What is there already stays as it is: a file and a dangling link under the plain name.
    QFile existing(QDir(folder).filePath(QStringLiteral("jelentes.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("regi");
    existing.close();
    // An existence test follows links and so reports a dangling one as missing. Code relying on
    // that would take the name as free, and opening it for writing would create the file the link
    // points to.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nincs-ilyen")),
                        QDir(folder).filePath(QStringLiteral("jelentes (1).txt"))));

    QStringList saved;
    for (int round = 0; round < 2; ++round)
        for (const TMailPart& part : parts) {
            const QString path = SaveAttachment(m, part, folder);
            const QFileInfo info(path);
            // The file has to lie directly in the folder, neither above it nor in a subfolder made
            // from the name.
            QCOMPARE(info.absolutePath(), QFileInfo(folder).absoluteFilePath());
            QVERIFY2(!saved.contains(path), qPrintable(path));
            saved << path;
            const QString name = info.fileName();
            QVERIFY2(!name.contains(QChar(0)) && !name.contains(u'/') && !name.contains(QChar(0x202E)) &&
                         !name.startsWith(u'.'),
                     qPrintable(name));
            // File systems on Linux commonly limit a name to 255 bytes, not characters, hence the
            // size of the UTF-8 form.
            QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll().trimmed(), QByteArray::fromStdString(m.PartBytes(part)).trimmed());
            struct stat st {};
            // lstat looks at the entry itself, so a link would be seen as a link and not as the
            // file behind it. No execute bit may be set for anybody, whatever the extension is.
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 0111, 0u);
        }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tmp"))));
    existing.open(QIODevice::ReadOnly);
    QCOMPARE(existing.readAll(), QByteArray("regi"));
    // The link is still a link and its target still does not exist, so nothing was written through
    // it.
    QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("jelentes (1).txt"))).isSymLink());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nincs-ilyen"))));
    // The long name is cut, its extension kept.
    QVERIFY(std::any_of(saved.begin(), saved.end(), [](const QString& p) {
        // The beginning and the extension are compared and the length is not, so the place of the
        // cut stays open as long as the name fits.
        return p.endsWith(QStringLiteral(".pdf")) &&
               QFileInfo(p).fileName().startsWith(QStringLiteral("aaaa"));
    }));

    // A folder that does not exist: a typed failure, nothing written.
    QVERIFY_THROWS_EXCEPTION(EFCreateError,
                             SaveAttachment(m, parts.front(), dir.filePath(QStringLiteral("nincs/ott"))));
}

// Either the name or the declared type is enough. The last extension counts, so .pdf.exe runs
// although the type says PDF, and a name without an extension runs by its type.
void TestReaderRules::attachmentsThatRun() {
    QVERIFY(AttachmentRuns(QStringLiteral("szamla.pdf.exe"), QStringLiteral("application/pdf")));
    QVERIFY(AttachmentRuns(QStringLiteral("telepito.sh"), QStringLiteral("application/octet-stream")));
    QVERIFY(AttachmentRuns(QStringLiteral("noname"), QStringLiteral("application/x-desktop")));
    QVERIFY(!AttachmentRuns(QStringLiteral("kep.jpg"), QStringLiteral("image/jpeg")));
}

void TestReaderRules::commandLine() {
    const QLocale hu(QLocale::Hungarian);
    QCOMPARE(ReadReaderCommandLine({"level"}, hu).Action, TReaderCommandLine::Start);
    QCOMPARE(ReadReaderCommandLine({"level", "--help"}, hu).Action, TReaderCommandLine::ShowHelp);
    QCOMPARE(ReadReaderCommandLine({"level", "-v"}, hu).Action, TReaderCommandLine::ShowVersion);
    // A Qt option takes the next word as its value; offscreen must not be counted as a stray
    // argument, as valami is further down.
    QCOMPARE(ReadReaderCommandLine({"level", "-platform", "offscreen"}, hu).Action,
             TReaderCommandLine::Start);
    // What follows this option is meant for the web engine, so an unknown word passes here, while
    // --nincs by itself is refused.
    QCOMPARE(ReadReaderCommandLine({"level", "--webEngineArgs", "--xyz"}, hu).Action,
             TReaderCommandLine::Start);
    const TReaderCommandLine wrong = ReadReaderCommandLine({"level", "--nincs"}, hu);
    QCOMPARE(wrong.Action, TReaderCommandLine::Wrong);
    QVERIFY(wrong.Error.contains(QStringLiteral("--nincs")));
    QCOMPARE(ReadReaderCommandLine({"level", "valami"}, hu).Action, TReaderCommandLine::Wrong);

    // The built program answers without a display.
    QProcess level;
    // With the xcb platform asked for and no display, creating the GUI application would abort the
    // process. An exit code of 0 therefore shows that the version is answered before that point.
    level.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }());
    level.start(qEnvironmentVariable("WEB_BINARY_DIR") + QStringLiteral("/app/level/level"),
                {QStringLiteral("--version")});
    QVERIFY(level.waitForFinished(20000));
    QCOMPARE(level.exitCode(), 0);
    QVERIFY(level.readAllStandardOutput().startsWith("level "));
}

void TestReaderRules::mailNoticeBody_data() {
    QTest::addColumn<QStringList>("senders");
    QTest::addColumn<QStringList>("subjects");
    QTest::addColumn<QString>("body");
    QTest::newRow("one: sender, then subject")
        << QStringList{"Kiss Péter <peter@example.org>"} << QStringList{"Ebéd"}
        << "Kiss Péter &lt;peter@example.org&gt;\nEbéd";
    // An entity that is already in the subject is escaped once more, so &amp; becomes &amp;amp;
    // and the desktop shows the characters as they stood in the mail.
    QTest::newRow("markup and entities of the mail shown as text")
        << QStringList{"a&b"} << QStringList{"<a href=\"http://x\">katt</a> &amp;"}
        << "a&amp;b\n&lt;a href=&quot;http://x&quot;&gt;katt&lt;/a&gt; &amp;amp;";
    // Each control character is replaced by one U+FFFD, so the CR and LF give two. The one real
    // line break left is the one between sender and subject.
    QTest::newRow("line breaks and controls cannot add lines")
        << QStringList{"x\ny"} << QStringList{QString("Tárgy\r\nHamis sor\x1b[31m\u202e")}
        << QString("x\uFFFDy\nTárgy\uFFFD\uFFFDHamis sor\uFFFD[31m\uFFFD");
    // Of 300 characters 159 stay, and the ellipsis makes 160.
    QTest::newRow("long subject cut")
        << QStringList{"a"} << QStringList{QString(300, 'x')} << "a\n" + QString(159, 'x') + QChar(0x2026);
    // From two mails on, a mail takes a single line. Three are written out and the rest is
    // counted: 5 - 3 = 2.
    QTest::newRow("several: three and how many more")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"1", "2", "3", "4", "5"}
        << "a: 1\nb: 2\nc: 3\nés még 2 levél";
}

void TestReaderRules::mailNoticeBody() {
    QFETCH(QStringList, senders);
    QFETCH(QStringList, subjects);
    QFETCH(QString, body);
    QList<TMailNoticeItem> items;
    // Senders and subjects belong together by position, so both lists of a row need the same
    // length.
    for (int i = 0; i < senders.size(); ++i)
        items << TMailNoticeItem{senders[i], subjects[i]};
    QCOMPARE(MailNoticeBody(items), body);
}

void TestReaderRules::mailNoticeWithoutBus() {
    // No session bus, or one named that nobody serves: nothing is sent, and nothing waits.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // qgetenv gives an empty value both for an unset variable and for an empty one, so whether it
    // was set is remembered separately.
    const bool had = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir dir;
    const QList<TMailNoticeItem> items{{"a@example.org", "x"}};
    QElapsedTimer clock;
    clock.start();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const bool none = SendMailNotice(items);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("nincs-busz")));
    const bool missing = SendMailNotice(items);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "nem-cim");
    const bool garbled = SendMailNotice(items);
    // The variable is put back before the checks, because a failing QVERIFY returns from the
    // function at once and would leave later tests with a broken bus address.
    if (had)
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(!none);
    QVERIFY(!missing);
    QVERIFY(!garbled);
    // The limit covers all three attempts together.
    QVERIFY(clock.elapsed() < 2000);
}
