/*
 * Drives an SMTP client object against a scripted peer and compares what the peer received, and
 * what the client reported, with exact expectations. A dialogue test builds a Fixture, sets
 * message fields, handlers and peer replies first, then goes through Connect, DeliverMessage and
 * Disconnect. Replies queue per verb and are used in order; when a queue is spent the peer gives
 * an accepting answer, so one scripted line affects one exchange. FailureOf turns an exception
 * into its text, with an empty string for success. Timers started by peer callbacks fire while the
 * client waits for a reply, which is how aborts and nested calls get in mid-delivery.
 */
#include "TestSmtpDialogue.h"

#include "SmtpTestSupport.h"
#include "smtp/SmtpReply.h"

#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <tuple>

void TestSmtpDialogue::defaultsAndLists() {
    // A bare client is used here instead of a Fixture, because a Fixture brings its own values,
    // such as the HELO name client.example.org.
    TZenkSMTP smtp;
    QCOMPARE(smtp.Port, 25);
    QCOMPARE(smtp.Charset, std::string("us-ascii"));
    QCOMPARE(smtp.SubType, mtPlain);
    QCOMPARE(smtp.EncodeType, uuMime);
    QVERIFY(smtp.ClearParams);
    QVERIFY(smtp.UserID.empty());
    QVERIFY(!smtp.Busy());
    TStringList source{"a@x", "b@x", "c@x"};
    smtp.PostMessage().SetToAddress(source);
    // Clearing the caller's list must leave the message's own list at 3 entries, so SetToAddress
    // has to copy the strings and not keep a reference.
    source.Clear();
    QCOMPARE(smtp.PostMessage().ToAddress().Count(), 3);
}

void TestSmtpDialogue::extractAddress_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::newRow("display") << "Kiss Anna <anna@example.org>"
                             << "anna@example.org";
    QTest::newRow("prefix") << "To:bela@example.org"
                            << "bela@example.org";
    // Nothing is trimmed: the blank after the colon stays in the address, so the expected value
    // starts with a space.
    QTest::newRow("prefix space") << "To: bela@example.org"
                                  << " bela@example.org";
    QTest::newRow("bare") << "cili@example.org"
                          << "cili@example.org";
    // Empty brackets give an empty address, not the display name. transcriptByteForByte relies on
    // this: such an entry gets neither a RCPT nor a place in the To line.
    QTest::newRow("empty brackets") << "Nobody <>"
                                    << "";
    // With no closing bracket the address runs from the opening one to the end of the entry.
    QTest::newRow("no closing") << "x <d@e"
                                << "d@e";
    // The address is the piece between the first and the second colon, so "a:b:c" gives "b" and
    // the rest is dropped.
    QTest::newRow("two colons") << "a:b:c"
                                << "b";
}

void TestSmtpDialogue::extractAddress() {
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QCOMPARE(QString::fromStdString(TZenkSMTP::ExtractAddress(entry.toStdString())), address);
}

// Transaction keeps the first reply line and its code; continuation lines read later keep both.
void TestSmtpDialogue::transactionKeepsTheReplyCode_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("code");
    // Transaction returns after the first line even though the dash announces more; the second
    // line stays unread for the caller to fetch.
    QTest::newRow("continuation left waiting") << QByteArray("250-first\r\n250 last\r\n") << "" << 250;
    // A line that does not start with a digit has code 0 and is no failure at this level; the
    // callers decide whether 0 is acceptable.
    QTest::newRow("no digits") << QByteArray("hello\r\n") << "" << 0;
    QTest::newRow("leading space") << QByteArray(" 250 x\r\n") << "" << 0;
    // The whole leading run of digits is read, not just three, so 2500 is kept as it stands.
    QTest::newRow("four digits") << QByteArray("2500 x\r\n") << "" << 2500;
    QTest::newRow("largest") << QByteArray("32767 x\r\n") << "" << 32767;
    // 99999 fits 32 bits but exceeds the reply code's upper limit of 32767, so it raises an error,
    // and the code is expected to be 0 afterwards.
    QTest::newRow("above 32767") << QByteArray("99999 x\r\n") << "Range check error" << 0;
    // A number too big for 32 bits is treated like no number at all: code 0 without an exception,
    // unlike the row before.
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999 x\r\n") << "" << 0;
}

void TestSmtpDialogue::transactionKeepsTheReplyCode() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    QFETCH(int, code);
    Fixture f;
    f.smtp.Connect();
    f.peer.Replies["RSET"] << reply;
    std::string result;
    QCOMPARE(FailureOf([&] { result = f.smtp.Transaction("RSET"); }), failure);
    QCOMPARE(int(f.smtp.ReplyCode), code);
    // After an exception nothing was assigned to the result, so there is no text to compare.
    if (!failure.isEmpty())
        return;
    // The first line is taken with its line end: in "250-first\r\n250 last\r\n" the LF is at index
    // 10, so 11 bytes are kept.
    const QByteArray first = reply.left(reply.indexOf('\n') + 1);
    QCOMPARE(QByteArray::fromStdString(result), first);
    QCOMPARE(QByteArray::fromStdString(f.smtp.ReplyText), first);
    // Just the row with a continuation has bytes left. Reading them with ReadLn must give the
    // second line and leave the stored code and text of the first untouched.
    if (reply.size() > first.size()) {
        QCOMPARE(QByteArray::fromStdString(f.smtp.ReadLn()), reply.mid(first.size()));
        QCOMPARE(int(f.smtp.ReplyCode), code);
        QCOMPARE(QByteArray::fromStdString(f.smtp.ReplyText), first);
    }
}

// A refused step's failure: its code by the one reply reader, its enhanced code, and "too large"
// decided here (the windows and mailsend only map the kind).
void TestSmtpDialogue::refusalsByTheirReply_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("enhanced");
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain refusal") << QByteArray("554 5.7.1 Rejected\r\n") << 554 << "5.7.1"
                                   << "smtp/reply";
    // Code 552 alone is enough for "too large"; no enhanced code is needed.
    QTest::newRow("storage exceeded") << QByteArray("552 Too much\r\n") << 552 << ""
                                      << "smtp/too large";
    // The enhanced code decides here, although 554 by itself is an ordinary refusal as in the
    // first row.
    QTest::newRow("5.3.4 on another code")
        << QByteArray("554 5.3.4 Message too big for system\r\n") << 554 << "5.3.4"
        << "smtp/too large";
    // The enhanced code is also found behind the dash of a continuation line, not just behind a
    // space.
    QTest::newRow("5.2.3") << QByteArray("550-5.2.3 too long\r\n") << 550 << "5.2.3"
                           << "smtp/too large";
    // The enhanced code is read only behind a three-digit code. 5520 has four digits, so 5.3.4 is
    // ignored, and 5520 must not be matched as 552 by its first three digits.
    QTest::newRow("four digits are no 552") << QByteArray("5520 5.3.4 x\r\n") << 5520 << ""
                                            << "smtp/reply";
    QTest::newRow("no code") << QByteArray("go away\r\n") << 0 << ""
                             << "smtp/reply";
    // Building a refusal from an oversized number gives code 0 and no enhanced code; it must not
    // raise the range error that Transaction raises for the same digits.
    QTest::newRow("beyond 16 bits") << QByteArray("99999 5.3.4\r\n") << 0 << ""
                                    << "smtp/reply";
}

void TestSmtpDialogue::refusalsByTheirReply() {
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QString, enhanced);
    QFETCH(QString, kind);
    const ESmtpError failure = ESmtpError::Refusal(line.toStdString());
    QCOMPARE(failure.Code, code);
    QCOMPARE(QString::fromStdString(failure.EnhancedCode), enhanced);
    // The failure is thrown so that it passes through the same exception mapping as one raised by
    // a real delivery.
    QCOMPARE(FailureKindOf([&] { throw failure; }), kind);
    // Refusal and ReplyCodeOf must agree on the number; rows expecting 0 are left out, since no
    // usable code came from their line.
    if (code != 0)
        QCOMPARE(int(ReplyCodeOf(line.toStdString())), code);
    // A login's refusal keeps its own kind whatever the code says.
    QCOMPARE(int(ESmtpError::Refusal(line.toStdString(), ESmtpError::ekLoginRefused).Kind),
             int(ESmtpError::ekLoginRefused));
}

// The peer receives exactly the expected command lines, header block, body and end of data.
void TestSmtpDialogue::transcriptByteForByte() {
    Fixture f;
    TPostMessage& m = f.smtp.PostMessage();
    m.ToAddress().Clear();
    m.ToAddress().Add("Kiss Anna <anna@example.org>");
    m.ToAddress().Add("Nobody <>");
    // The prefix before the colon is dropped in the header too: the CC line shows the bare
    // address.
    m.ToCarbonCopy().Add("CC:bela@example.org");
    // A blind copy must appear as a RCPT line and nowhere in the header block, which the full
    // comparison below proves.
    m.ToBlindCarbonCopy().Add("cili@example.org");
    m.Subject = "Hi";
    m.Body().Add(".starts with a dot");
    f.smtp.Connect();
    QVERIFY(f.smtp.IsConnected());
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    QVERIFY(!f.smtp.IsConnected());

    // The Message-ID is new for every message; its form is checked, then it stands in the text.
    QTRY_VERIFY(f.peer.ClientClosed);
    // The identifier must be two lower-case alphanumeric parts joined by a dot, the second at
    // least 20 characters long, followed by the sender address's domain.
    const QRegularExpressionMatch id =
        QRegularExpression("\r\nMessage-ID: (<[0-9a-z]+\\.[0-9a-z]{20,}@example\\.org>)\r\n")
            .match(QString::fromLatin1(f.peer.Transcript));
    QVERIFY2(id.hasMatch(), f.peer.Transcript.constData());
    // One string covers commands and data, so an extra, missing or reordered byte anywhere fails
    // the test. "Hello" is the Fixture's body line; ".starts" goes out as "..starts", and the
    // single dot after it ends the data.
    const QByteArray expected = "HELO client.example.org\r\n"
                                "RSET\r\n"
                                "MAIL FROM:<from@example.org>\r\n"
                                "RCPT TO:<anna@example.org>\r\n"
                                "RCPT TO:<bela@example.org>\r\n"
                                "RCPT TO:<cili@example.org>\r\n"
                                "DATA\r\n"
                                "From: <from@example.org>\r\n"
                                "To: Kiss Anna <anna@example.org>\r\n"
                                "CC: bela@example.org\r\n"
                                "Subject: Hi\r\n"
                                "Message-ID: " +
                                id.captured(1).toLatin1() +
                                "\r\n"
                                "Mime-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=us-ascii\r\n"
                                "Content-Transfer-Encoding: 7bit\r\n"
                                "\r\n"
                                "Hello\r\n..starts with a dot\r\n.\r\nQUIT\r\n";
    QCOMPARE(f.peer.Transcript, expected);
}

// Each step's threshold: the code just below it passes, the threshold itself is rejected.
void TestSmtpDialogue::thresholds_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("fails");
    QTest::newRow("greeting 399") << "GREETING"
                                  << "399 hello\r\n"
                                  << false;
    QTest::newRow("greeting 400") << "GREETING"
                                  << "400 busy\r\n"
                                  << true;
    // A greeting without digits counts as code 0, which lies below the limit and passes. HELO is
    // equally lenient, while brokenReplies shows that the delivery steps refuse such a line.
    QTest::newRow("greeting without code") << "GREETING"
                                           << "hello\r\n"
                                           << false;
    QTest::newRow("HELO without code") << "HELO"
                                       << "fine\r\n"
                                       << false;
    QTest::newRow("HELO 299") << "HELO"
                              << "299 ok\r\n"
                              << false;
    // HELO has a lower limit than the greeting, RSET, MAIL and DATA: 300 is refused here, whereas
    // those steps still accept 399.
    QTest::newRow("HELO 300") << "HELO"
                              << "300 who\r\n"
                              << true;
    QTest::newRow("RSET 399") << "RSET"
                              << "399 ok\r\n"
                              << false;
    QTest::newRow("RSET 400") << "RSET"
                              << "400 no\r\n"
                              << true;
    QTest::newRow("MAIL 399") << "MAIL"
                              << "399 ok\r\n"
                              << false;
    QTest::newRow("MAIL 400") << "MAIL"
                              << "451 later\r\n"
                              << true;
    QTest::newRow("RCPT 300") << "RCPT"
                              << "300 fine\r\n"
                              << false;
    // A refused recipient does not make the delivery fail. From 301 upwards it is reported through
    // OnRecipientNotFound, while 300 still counts as accepted.
    QTest::newRow("RCPT 301") << "RCPT"
                              << "301 unknown\r\n"
                              << false;
    QTest::newRow("DATA 399") << "DATA"
                              << "354 go\r\n"
                              << false;
    QTest::newRow("DATA 400") << "DATA"
                              << "400 no\r\n"
                              << true;
    QTest::newRow("end 299") << "."
                             << "299 ok\r\n"
                             << false;
    // Only a 2xx reply takes the message: a stale go-ahead is no verdict.
    QTest::newRow("end 354") << "."
                             << "354 go ahead\r\n"
                             << true;
    QTest::newRow("end 199") << "."
                             << "199 wait\r\n"
                             << true;
    QTest::newRow("end 400") << "."
                             << "400 no\r\n"
                             << true;
    QTest::newRow("QUIT 221") << "QUIT"
                              << "221 bye\r\n"
                              << false;
    QTest::newRow("QUIT 339") << "QUIT"
                              << "339 bye\r\n"
                              << false;
    // The message has already been accepted when QUIT is refused, so this row fails in Disconnect
    // after OnSuccess has run.
    QTest::newRow("QUIT 350") << "QUIT"
                              << "350 what\r\n"
                              << true;
}

void TestSmtpDialogue::thresholds() {
    QFETCH(QString, verb);
    QFETCH(QString, reply);
    QFETCH(bool, fails);
    Fixture f;
    // With a second recipient, the 301 row still has one accepted address. The scripted reply is
    // used up by the first RCPT, so the second gets the accepting answer.
    f.smtp.PostMessage().ToAddress().Add("second@example.org");
    // The greeting is sent unasked when the connection opens, so it is a field of its own and not
    // a queued answer to a verb; it must be set before Connect.
    if (verb == "GREETING")
        f.peer.Greeting = reply.toUtf8();
    else
        f.peer.Replies[verb.toUtf8()] << reply.toUtf8();
    QStringList notFound;
    f.smtp.OnRecipientNotFound = [&](const std::string& r) { notFound << QString::fromStdString(r); };
    int failures = 0, successes = 0;
    f.smtp.OnFailure = [&](TObject*) { ++failures; };
    f.smtp.OnSuccess = [&](TObject*) { ++successes; };

    QString error = FailureOf([&] { f.smtp.Connect(); });
    if (error.isEmpty()) {
        error = FailureOf([&] { f.smtp.DeliverMessage(); });
        // Disconnect runs even when the delivery failed, to close the socket. Its error is used
        // only if there was none before, so a late QUIT error cannot hide the first one.
        const QString quit = FailureOf([&] { f.smtp.Disconnect(); });
        if (error.isEmpty())
            error = quit;
    }
    // The socket must be closed in every row, including those where Connect failed or QUIT was
    // refused.
    QVERIFY(!f.smtp.IsConnected());
    QCOMPARE(!error.isEmpty(), fails);
    // A refused HELO is wrapped in a prefix with the reply's line end trimmed; the other steps
    // hand on the raw reply line, CR LF included.
    if (fails)
        QCOMPARE(error, verb == "HELO" ? "Authentication failed: " + reply.trimmed() : reply);
    QCOMPARE(notFound, reply.startsWith("301") ? QStringList{"to@example.org"} : QStringList{});
    // OnFailure belongs to a refused end of data alone; a refusal at an earlier step is reported
    // just by the exception.
    QCOMPARE(failures, verb == "." && fails ? 1 : 0);
    // A refused QUIT still leaves one success, because OnSuccess fires in DeliverMessage before
    // the connection is ended.
    QCOMPARE(successes, fails && verb != "QUIT" ? 0 : 1);
    // A rejected greeting or HELO still says QUIT before closing.
    if (verb == "GREETING" || verb == "HELO")
        QVERIFY(f.peer.Commands.contains("QUIT"));
}

// Every command may get a multi-line reply; the dialogue never falls behind, and a refused end
// of data is reported as not sent with the reply's last line.
void TestSmtpDialogue::multiLineReplies() {
    Fixture f;
    f.peer.Greeting = "220-first\r\n220-second\r\n220 last\r\n";
    // Builds for example "250-one\r\n250 two\r\n", or the same with 354 for DATA. Wrapping "DATA"
    // in a QByteArray makes the comparison go by content; two plain char pointers would be
    // compared by address.
    for (const char* verb : {"HELO", "RSET", "MAIL", "RCPT", "DATA"})
        f.peer.Replies[verb] << QByteArray(verb == QByteArray("DATA") ? "354" : "250") + "-one\r\n" +
                                    (verb == QByteArray("DATA") ? "354" : "250") + " two\r\n";
    // The two lines differ so that the failure text shows which one was used: the last, where
    // Transaction by itself returns the first.
    f.peer.Replies["."] << "554-rejected\r\n554 5.7.1 spam\r\n";
    int successes = 0;
    f.smtp.OnSuccess = [&](TObject*) { ++successes; };
    f.smtp.Connect();
    QCOMPARE(FailureOf([&] { f.smtp.DeliverMessage(); }), QString("554 5.7.1 spam\r\n"));
    QCOMPARE(successes, 0);
    // A refused end of data is a complete answer, so the connection stays open and the recipients
    // stay in the message; the same message can be delivered again at once.
    QVERIFY(f.smtp.IsConnected());
    QCOMPARE(f.smtp.PostMessage().ToAddress().Count(), 1);
    // The next exchange gets its own reply, not a left-over line.
    f.smtp.DeliverMessage();
    // The second delivery succeeds because the scripted refusal was used up by the first. A line
    // left unread from it would have been taken as the answer to the next RSET.
    QCOMPARE(successes, 1);
    f.smtp.Disconnect();
    // Two deliveries send one RSET each over a single connection, so there is one QUIT in the end.
    QCOMPARE(f.peer.Commands.count("RSET"), 2);
    QCOMPARE(f.peer.Commands.count("QUIT"), 1);
}

// Rejected recipients are reported with their own entries, and the delivery goes on.
void TestSmtpDialogue::rejectedRecipientsReported() {
    Fixture f;
    TPostMessage& m = f.smtp.PostMessage();
    m.ToCarbonCopy().Add("Copy <cc@example.org>");
    m.ToBlindCarbonCopy().Add("x:bcc@example.org");
    f.peer.Replies["RCPT"] << "550 no such user\r\n"
                           << "250 ok\r\n"
                           << "551-not here\r\n551 not here\r\n";
    QStringList notFound;
    f.smtp.OnRecipientNotFound = [&](const std::string& r) { notFound << QString::fromStdString(r); };
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    QCOMPARE(notFound, (QStringList{"to@example.org", "x:bcc@example.org"}));
    // One accepted recipient out of three is enough for the data to be sent.
    QVERIFY(f.peer.Commands.contains("DATA"));
    QCOMPARE(f.peer.Commands.last(), QByteArray("QUIT"));
}

// A qualified UserID is the HELO name; anything else gives way to the machine's qualified name
// or the address literal of the connection's local end. Without a sender domain the
// Message-ID takes the HELO name.
void TestSmtpDialogue::heloName_data() {
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("helo");
    QTest::newRow("qualified") << "mail.example.org"
                               << "mail.example.org";
    QTest::newRow("literal") << "[10.1.2.3]"
                             << "[10.1.2.3]";
    // A null expectation marks the rows whose name depends on the machine; the test then checks
    // just the form of the name.
    QTest::newRow("short") << "eva" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestSmtpDialogue::heloName() {
    QFETCH(QString, userId);
    QFETCH(QString, helo);
    Fixture f;
    f.smtp.UserID = userId.toStdString();
    // An address without a domain forces the Message-ID to take its right-hand side from the HELO
    // name.
    f.smtp.PostMessage().FromAddress = "local";
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    // QList::value returns an empty array if no command arrived, so the check below fails with a
    // message instead of reading outside the list.
    const QString sent = QString::fromLatin1(f.peer.Commands.value(0));
    QVERIFY2(sent.startsWith("HELO "), qPrintable(sent));
    // Skips the five characters of "HELO ", leaving the bare name.
    const QString name = sent.mid(5);
    // Without a fixed expectation the name must be the loopback literal, or a dotted name that is
    // neither another literal nor a localhost name.
    if (!helo.isEmpty())
        QCOMPARE(name, helo);
    else
        QVERIFY2(name == "[127.0.0.1]" ||
                     (name.contains('.') && !name.startsWith('[') && !name.startsWith("localhost")),
                 qPrintable(name));
    // The name remains readable after Disconnect and must equal what was really sent.
    QCOMPARE(QString::fromStdString(f.smtp.HeloName()), name);
    QVERIFY2(f.peer.Data.contains("\r\nMessage-ID: <") &&
                 f.peer.Data.contains("@" + name.toLatin1() + ">\r\n"),
             f.peer.Data.constData());
    // The replacement name is not written back: UserID keeps what the caller set.
    QCOMPARE(f.smtp.UserID, userId.toStdString());
}

// Each "asked once" event: the handler runs at most once per call; what it puts right is used,
// and when it does not help the call fails with the event's own text.
using TArrange = std::function<void(Fixture& F, int& Asked)>;
// Registers the function type with Qt's meta-type system, so that a test column can hold it in a
// QVariant and QFETCH can take it out again.
Q_DECLARE_METATYPE(TArrange)

void TestSmtpDialogue::askedOnce_data() {
    QTest::addColumn<TArrange>("arrange");
    QTest::addColumn<bool>("connectFirst");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::newRow("HELO refused again")
        << TArrange([](Fixture& F, int& Asked) {
               // Two answers are queued, one for each HELO. The second has two lines that differ,
               // so the failure text proves that the reply was read to its end and its last line
               // used.
               F.peer.Replies["HELO"] << "550 no\r\n"
                                      << "550-still no\r\n550 no\r\n";
               // The lambda keeps references to the Fixture and the counter, both locals of
               // askedOnce that outlive the handler's use.
               F.smtp.OnAuthenticationFailed = [&F, &Asked](bool& Handled) {
                   ++Asked;
                   F.smtp.UserID = "other.example.org";
                   Handled = true;
               };
           })
        << true << "Authentication failed: 550 no"
        << QList<QByteArray>{"HELO client.example.org", "HELO other.example.org", "QUIT"};
    QTest::newRow("HELO put right") << TArrange([](Fixture& F, int& Asked) {
        F.peer.Replies["HELO"] << "501 name\r\n";
        F.smtp.OnAuthenticationFailed = [&F, &Asked](bool& Handled) {
            ++Asked;
            F.smtp.UserID = "good.example.org";
            // Setting Handled asks for one more try. The next HELO carries the new name and, with
            // the queue empty, is accepted, so the delivery continues normally.
            Handled = true;
        };
    }) << true << ""
                                    << QList<QByteArray>{"HELO client.example.org",
                                                         "HELO good.example.org",
                                                         "RSET",
                                                         "MAIL FROM:<from@example.org>",
                                                         "RCPT TO:<to@example.org>",
                                                         "DATA",
                                                         "QUIT"};
    // Sender and recipients are both missing, and the handler supplies just the sender. The second
    // check still finds no recipient, so the call fails without asking again and before RSET is
    // sent.
    QTest::newRow("header still incomplete") << TArrange([](Fixture& F, int& Asked) {
        TPostMessage& m = F.smtp.PostMessage();
        m.FromAddress.clear();
        m.ToAddress().Clear();
        F.smtp.OnHeaderIncomplete = [&m, &Asked](bool& Handled, int Type) {
            ++Asked;
            QCOMPARE(Type, 1);
            m.FromAddress = "late@example.org";
            Handled = true;
        };
    }) << true << "Incomplete Header" << QList<QByteArray>{"HELO client.example.org", "QUIT"};
    // The envelope takes the supplied values; the header composed before keeps the old ones.
    QTest::newRow("header supplied") << TArrange([](Fixture& F, int& Asked) {
        TPostMessage& m = F.smtp.PostMessage();
        m.ToAddress().Clear();
        F.smtp.OnHeaderIncomplete = [&m, &Asked](bool& Handled, int Type) {
            ++Asked;
            // The sender is present here and the recipients are missing, which gives Type 2;
            // without a sender the row above gets Type 1.
            QCOMPARE(Type, 2);
            m.FromAddress = "new@example.org";
            // A blind copy alone is enough for the message to count as complete.
            m.ToBlindCarbonCopy().Add("hidden@example.org");
            Handled = true;
        };
    }) << true << "" << QList<QByteArray>{"HELO client.example.org",
                                          "RSET",
                                          "MAIL FROM:<new@example.org>",
                                          "RCPT TO:<hidden@example.org>",
                                          "DATA",
                                          "QUIT"};
    QTest::newRow("connection still missing") << TArrange([](Fixture& F, int& Asked) {
        F.smtp.OnConnectionRequired = [&Asked](bool& Handled) {
            ++Asked;
            Handled = true; // but does not connect
        };
    }) << false << "Not Connected" << QList<QByteArray>{};
    // A handler may connect from inside the delivery; Connect runs although Busy is set.
    QTest::newRow("connection made") << TArrange([](Fixture& F, int& Asked) {
        F.smtp.OnConnectionRequired = [&F, &Asked](bool& Handled) {
            ++Asked;
            F.smtp.Connect();
            QVERIFY(F.smtp.Busy());
            Handled = true;
        };
    }) << false << "" << QList<QByteArray>{"HELO client.example.org",  "RSET", "MAIL FROM:<from@example.org>",
                                           "RCPT TO:<to@example.org>", "DATA", "QUIT"};
}

void TestSmtpDialogue::askedOnce() {
    QFETCH(TArrange, arrange);
    QFETCH(bool, connectFirst);
    QFETCH(QString, failure);
    QFETCH(QList<QByteArray>, commands);
    Fixture f;
    int asked = 0;
    // The handlers are installed before the first call, since HELO can already be refused inside
    // Connect.
    arrange(f, asked);
    int connected = 0, successes = 0;
    f.smtp.OnConnect = [&](TObject*) {
        ++connected;
        // Busy is clear when OnConnect runs, unless a delivery is under way.
        QCOMPARE(f.smtp.Busy(), !connectFirst);
    };
    f.smtp.OnSuccess = [&](TObject*) { ++successes; };
    // When Connect fails, its text is the result and no delivery is tried. Rows with connectFirst
    // false leave the connection to the handler.
    QString error = connectFirst ? FailureOf([&] { f.smtp.Connect(); }) : QString();
    if (error.isEmpty())
        error = FailureOf([&] { f.smtp.DeliverMessage(); });
    // A failed HELO has already closed the connection, and Disconnect on a closed socket would
    // itself fail, as abortMidDelivery shows.
    if (f.smtp.IsConnected())
        f.smtp.Disconnect();
    QCOMPARE(error, failure);
    QCOMPARE(asked, 1);
    QCOMPARE(successes, failure.isEmpty() ? 1 : 0);
    // OnConnect fires only after HELO was accepted: it stays at 0 when HELO is refused twice or
    // when no connection was made.
    QCOMPARE(connected, commands.isEmpty() || failure.startsWith("Authentication") ? 0 : 1);
    QVERIFY(!f.smtp.Busy());
    QVERIFY(!f.smtp.IsConnected());
    // Polled rather than compared at once, because the peer may take in the last command after the
    // client has returned.
    QTRY_COMPARE(f.peer.Commands, commands);
    if (QTest::currentDataTag() == QByteArray("header supplied"))
        QVERIFY(f.peer.Data.contains("From: <from@example.org>\r\n"));
}

// A delivery entered from a timer while another waits for the server returns at once.
void TestSmtpDialogue::reentrantDeliverReturnsAtOnce() {
    Fixture f;
    // The peer withholds its answer to RCPT until Release is called, which keeps the outer
    // delivery waiting while the timer fires.
    f.peer.HoldOn = "RCPT";
    bool nestedReturned = false;
    f.peer.OnCommand = [&](const QByteArray& verb) {
        if (verb != "RCPT")
            return;
        // The timer runs inside the outer call's wait, so DeliverMessage is entered a second time
        // on the same thread.
        QTimer::singleShot(20, [&] {
            QVERIFY(f.smtp.Busy());
            f.smtp.DeliverMessage();
            nestedReturned = true;
            // Lets the outer delivery go on; without this it would wait for an answer that does
            // not come.
            f.peer.Release();
        });
    };
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    QVERIFY(nestedReturned);
    // A single RSET and a single DATA show that the nested call sent nothing of its own.
    QCOMPARE(f.peer.Commands.count("RSET"), 1);
    QCOMPARE(f.peer.Commands.count("DATA"), 1);
}

// An abort or a time-out while the server has not answered the end of data closes the
// connection without QUIT, which would otherwise become part of the message.
void TestSmtpDialogue::abortMidDelivery_data() {
    QTest::addColumn<bool>("byTimeOut");
    QTest::addColumn<QString>("holdOn");
    QTest::newRow("abort at RCPT") << false << "RCPT";
    QTest::newRow("abort at end of data") << false << ".";
    QTest::newRow("time-out at end of data") << true << ".";
}

void TestSmtpDialogue::abortMidDelivery() {
    QFETCH(bool, byTimeOut);
    QFETCH(QString, holdOn);
    Fixture f;
    f.peer.HoldOn = holdOn.toUtf8();
    // The time-out row needs no callback: the withheld answer alone makes the wait run out.
    if (byTimeOut)
        f.smtp.TimeOut = 300;
    else
        f.peer.OnCommand = [&](const QByteArray& verb) {
            if (verb == holdOn.toUtf8())
                QTimer::singleShot(20, [&] { f.smtp.Abort(); });
        };
    f.smtp.Connect();
    bool aborted = false;
    // An abort and a time-out must both surface as EAbortError. Any other exception type is not
    // caught here and fails the test.
    try {
        f.smtp.DeliverMessage();
    } catch (const EAbortError&) {
        aborted = true;
    }
    QVERIFY(aborted);
    QVERIFY(!f.smtp.IsConnected());
    QVERIFY(!f.smtp.Busy());
    QTRY_VERIFY(f.peer.ClientClosed);
    QVERIFY(!f.peer.Transcript.contains("QUIT"));
    // An aborted delivery is not accepted, so the recipients remain even though ClearParams is on
    // by default.
    QCOMPARE(f.smtp.PostMessage().ToAddress().Count(), 1);
    // Disconnect afterwards finds the socket closed: its QUIT fails, and it still closes.
    QVERIFY(!FailureOf([&] { f.smtp.Disconnect(); }).isEmpty());
    QVERIFY(!f.smtp.IsConnected());
}

// A closed connection or a reply without a code never counts as acceptance.
void TestSmtpDialogue::brokenReplies_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("reply"); // empty: the peer closes instead
    for (const char* verb : {"RSET", "MAIL", "RCPT", "DATA", "."}) {
        QTest::newRow((QByteArray(verb) + " closes").constData()) << verb << QByteArray();
        QTest::newRow((QByteArray(verb) + " garbage").constData()) << verb << QByteArray("hello there\r\n");
        // The dash promises another line, then the peer closes. The code 250 already read must not
        // count as acceptance while the reply is incomplete.
        QTest::newRow((QByteArray(verb) + " closes mid-reply").constData())
            << verb << QByteArray("250-first line only\r\n");
    }
    // Eleven digits do not fit 32 bits, so the line counts as having no reply code.
    QTest::newRow(". eleven digits") << "." << QByteArray("99999999999 fine\r\n");
    // Three valid digits that make 0 are handled like a missing code, not as a value below the
    // failure limit.
    QTest::newRow(". code 0") << "." << QByteArray("000 fine\r\n");
}

void TestSmtpDialogue::brokenReplies() {
    QFETCH(QString, verb);
    QFETCH(QByteArray, reply);
    // Two kinds of row end with a closed connection: those with an empty reply and those stopping
    // after "250-first". The others must complain about the missing code.
    const bool closes = reply.isEmpty() || reply.contains("-first");
    Fixture f;
    if (reply.isEmpty())
        f.peer.CloseOn = verb.toUtf8();
    else
        f.peer.Replies[verb.toUtf8()] << reply;
    if (reply.contains("-first"))
        f.peer.OnCommand = [&](const QByteArray& v) {
            // The short delay lets the first reply line go out before the peer closes. Giving the
            // peer as context drops the timer if the peer is destroyed first.
            if (v == verb.toUtf8())
                QTimer::singleShot(50, &f.peer, [&] { f.peer.Disconnect(); });
        };
    int successes = 0;
    f.smtp.OnSuccess = [&](TObject*) { ++successes; };
    f.smtp.Connect();
    const QString error = FailureOf([&] { f.smtp.DeliverMessage(); });
    QVERIFY2(error.contains(closes ? "closed the connection" : "no reply code"), qPrintable(error));
    QCOMPARE(successes, 0);
    QCOMPARE(f.smtp.PostMessage().ToAddress().Count(), 1);
    // Without a usable verdict on the data the client must close by itself and send no QUIT, as in
    // abortMidDelivery. For the earlier verbs the state of the connection is left open here.
    if (verb == ".") {
        QVERIFY(!f.smtp.IsConnected());
        QTRY_VERIFY(f.peer.ClientClosed);
        QVERIFY(!f.peer.Transcript.contains("QUIT"));
    }
    // The result is ignored on purpose: the connection may be gone already, and then Disconnect
    // fails. FailureOf keeps that exception from ending the test.
    FailureOf([&] { f.smtp.Disconnect(); });
}

void TestSmtpDialogue::clearParams_data() {
    QTest::addColumn<bool>("clearParams");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("clear, accepted") << true << true;
    QTest::newRow("keep, accepted") << false << true;
    QTest::newRow("clear, refused") << true << false;
}

void TestSmtpDialogue::clearParams() {
    QFETCH(bool, clearParams);
    QFETCH(bool, accepted);
    // The directory and its file are removed when this object is destroyed, so it is declared
    // ahead of the Fixture and outlives the client that reads the attachment.
    QTemporaryDir dir;
    const std::string file = WriteFile(dir, "a.bin", "abc");
    Fixture f;
    f.smtp.ClearParams = clearParams;
    TPostMessage& m = f.smtp.PostMessage();
    m.Subject = "S";
    m.ToCarbonCopy().Add("cc@example.org");
    m.ToBlindCarbonCopy().Add("bcc@example.org");
    m.Attachments().Add(file);
    if (!accepted)
        f.peer.Replies["."] << "550 no\r\n";
    // Stays at -1 if OnSuccess does not run, which tells a refused delivery apart from one that
    // left 0 entries.
    int seenInSuccess = -1;
    f.smtp.OnSuccess = [&](TObject*) {
        seenInSuccess = m.ToAddress().Count() + m.ToCarbonCopy().Count() + m.ToBlindCarbonCopy().Count() +
                        m.Attachments().Count();
    };
    f.smtp.Connect();
    // The refused row throws here as expected; what matters is the state left in the message
    // afterwards.
    FailureOf([&] { f.smtp.DeliverMessage(); });
    f.smtp.Disconnect();
    const bool cleared = clearParams && accepted;
    const int left = m.ToAddress().Count() + m.ToCarbonCopy().Count() + m.ToBlindCarbonCopy().Count() +
                     m.Attachments().Count();
    // One entry each in To, CC, BCC and attachments makes 4. They go only if clearing is on and
    // the message was accepted.
    QCOMPARE(left, cleared ? 0 : 4);
    // The handler must see the same count as the caller does later, so the lists are emptied
    // before OnSuccess fires, not after it.
    QCOMPARE(seenInSuccess, accepted ? left : -1);
    // Clearing covers the recipients and attachments; the body, subject and sender stay for the
    // next message.
    QCOMPARE(m.Body().Count(), 1);
    QCOMPARE(m.Subject, std::string("S"));
    QCOMPARE(m.FromAddress, std::string("from@example.org"));
}

// Lines put into FinalHeader before the delivery are replaced; lines added at OnSendStart are sent.
void TestSmtpDialogue::finalHeaderAtSendStart() {
    Fixture f;
    TStringList early{"X-Early: 1"};
    f.smtp.SetFinalHeader(early);
    // OnSendStart runs after the header has been composed and before it is sent, so a line added
    // here survives, while one set earlier is overwritten.
    f.smtp.OnSendStart = [&](TObject*) { f.smtp.FinalHeader().Add("X-Late: 2"); };
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    QVERIFY(!f.peer.Data.contains("X-Early"));
    // The late line stands last in the block, directly before the blank line that begins the body.
    QVERIFY(f.peer.Data.contains("Content-Transfer-Encoding: 7bit\r\nX-Late: 2\r\n\r\nHello\r\n"));
}

// No value can add a command line or a header line: the operation fails before anything of the
// message goes out.
using TPlant = std::function<void(Fixture& F, const std::string& Value, const QTemporaryDir& Dir)>;
Q_DECLARE_METATYPE(TPlant)

void TestSmtpDialogue::injectionRefused_data() {
    QTest::addColumn<TPlant>("plant");
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<bool>("atConnect");
    QTest::addColumn<int>("toEntries");
    // Each entry holds the field's name, the function that plants the value, whether Connect
    // itself must refuse it, and how many To entries remain. The last is 1 from the Fixture, and 2
    // for the To field, which adds one.
    const QList<std::tuple<const char*, TPlant, bool, int>> fields = {
        {"FromAddress",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.PostMessage().FromAddress = V; },
         false, 1},
        {"To",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) {
             F.smtp.PostMessage().ToAddress().Add(V);
         },
         false, 2},
        {"CC",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) {
             F.smtp.PostMessage().ToCarbonCopy().Add(V);
         },
         false, 1},
        {"BCC",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) {
             F.smtp.PostMessage().ToBlindCarbonCopy().Add(V);
         },
         false, 1},
        {"UserID", [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.UserID = V; }, true,
         1},
        {"FromName",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.PostMessage().FromName = V; },
         false, 1},
        {"Subject",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.PostMessage().Subject = V; },
         false, 1},
        {"Date",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.PostMessage().Date = V; }, false,
         1},
        {"ReplyTo",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) { F.smtp.PostMessage().ReplyTo = V; },
         false, 1},
        {"LocalProgram",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) {
             F.smtp.PostMessage().LocalProgram = V;
         },
         false, 1},
        {"Attachment",
         [](Fixture& F, const std::string& V, const QTemporaryDir& Dir) {
             std::string name = V;
             // Colons are replaced but CR, LF and NUL stay in the name. No such file is created,
             // so the name has to be checked before the file is looked for, or the error would be
             // a different one.
             std::replace(name.begin(), name.end(), ':', '_');
             F.smtp.PostMessage().Attachments().Add(Dir.path().toStdString() + "/" + name);
         },
         false, 1},
        {"SendStartHeader",
         [](Fixture& F, const std::string& V, const QTemporaryDir&) {
             // The value is captured by copy because the handler runs during the later delivery,
             // when the temporary string behind the reference is gone; the Fixture still exists
             // then.
             F.smtp.OnSendStart = [&F, V](TObject*) { F.smtp.FinalHeader().Add("X-Extra: " + V); };
         },
         false, 1},
    };
    for (const auto& [field, plant, atConnect, toEntries] : fields) {
        QTest::newRow((QByteArray(field) + " CR LF").constData())
            << plant << QByteArray("x\r\nRCPT TO:<evil>") << atConnect << toEntries;
        QTest::newRow((QByteArray(field) + " LF").constData())
            << plant << QByteArray("x\nDATA") << atConnect << toEntries;
        // The length of 3 is given because a QByteArray made from the bare literal would end at
        // the NUL and hold just "x".
        QTest::newRow((QByteArray(field) + " NUL").constData())
            << plant << QByteArray("x\0y", 3) << atConnect << toEntries;
    }
}

void TestSmtpDialogue::injectionRefused() {
    QFETCH(TPlant, plant);
    QFETCH(QByteArray, bad);
    QFETCH(bool, atConnect);
    QFETCH(int, toEntries);
    QTemporaryDir dir;
    Fixture f;
    plant(f, bad.toStdString(), dir);
    QString error;
    QString kind = FailureKindOf([&] { f.smtp.Connect(); }, &error);
    // A bad UserID is refused before a socket is opened, so the peer counts no connection at all.
    if (atConnect) {
        QCOMPARE(kind, QString("smtp/message"));
        QVERIFY2(error.contains("line break or NUL"), qPrintable(error));
        QCOMPARE(f.peer.Connections, 0);
        return;
    }
    QCOMPARE(kind, QString());
    kind = FailureKindOf([&] { f.smtp.DeliverMessage(); }, &error);
    QCOMPARE(kind, QString("smtp/message"));
    QVERIFY2(error.contains("line break or NUL"), qPrintable(error));
    f.smtp.Disconnect();
    // Not even RSET went out. The lines added in OnSendStart are therefore checked too before the
    // first command of the delivery.
    QCOMPARE(f.peer.Commands, (QList<QByteArray>{"HELO client.example.org", "QUIT"}));
    // The refused message keeps its recipients, the planted one included.
    QCOMPARE(f.smtp.PostMessage().ToAddress().Count(), toEntries);
}

void TestSmtpDialogue::headerBlockTooLong() {
    Fixture f;
    // A subject of 70000 characters makes the header block exceed the permitted size. The delivery
    // must fail as a whole, not send a shortened header.
    f.smtp.PostMessage().Subject = std::string(70000, 's');
    f.smtp.Connect();
    QVERIFY(FailureOf([&] { f.smtp.DeliverMessage(); }).contains("too long"));
    f.smtp.Disconnect();
    // The size is checked before the envelope is started, so the server sees just the greeting
    // exchange and QUIT.
    QCOMPARE(f.peer.Commands, (QList<QByteArray>{"HELO client.example.org", "QUIT"}));
}

// Whatever the body holds, the data carries CR LF line ends only, every dot line stuffed, and
// arrives whole.
void TestSmtpDialogue::bodyNeverSmuggles() {
    Fixture f;
    TPostMessage& m = f.smtp.PostMessage();
    m.Body().Clear();
    // Entries may hold CR, LF or both, and each of these counts as a line end. "a\rb" becomes two
    // lines, and "\r\n.\r\n" becomes an empty line, a stuffed dot and another empty line.
    for (const char* line : {"a\rb", "c\nd", "\r\n.\r\n", ".", "e\n.\nMAIL FROM:<x>", "\n", "", "f\r"})
        m.Body().Add(line);
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    const QByteArray data = f.peer.Data;
    // Checks both directions over header and body: a CR must be followed by LF, and an LF must
    // have a CR before it, so neither occurs alone.
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\r')
            QVERIFY(i + 1 < data.size() && data[i + 1] == '\n');
        if (data[i] == '\n')
            QVERIFY(i > 0 && data[i - 1] == '\r');
    }
    // The first empty line ends the header; adding 4 skips its two line ends. The text compared
    // keeps the stuffed dots and lacks the closing dot.
    const qsizetype bodyStart = data.indexOf("\r\n\r\n") + 4;
    QCOMPARE(data.mid(bodyStart), QByteArray("a\r\nb\r\nc\r\nd\r\n\r\n..\r\n\r\n..\r\n"
                                             "e\r\n..\r\nMAIL FROM:<x>\r\n\r\n\r\n\r\nf\r\n\r\n"));
    QCOMPARE(f.peer.Commands.count("QUIT"), 1);
    // The six are HELO, RSET, MAIL, RCPT, DATA and QUIT. The MAIL FROM line inside the body
    // arrived as text and did not become a seventh.
    QCOMPARE(f.peer.Commands.size(), 6);
}
