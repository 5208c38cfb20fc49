/*
 * Plays whole IMAP conversations between a client and a scripted peer, then checks what the client
 * reported and which command lines the peer received. Most tests build a Fixture, script the
 * greeting, capabilities and answers, and connect after that, because the greeting is used as soon
 * as the client arrives. Answers are queued under a command name, and $TAG in them stands for the
 * tag of the command being answered. Failures are compared as short kind strings from
 * FailureKindOf, where an empty string means nothing was raised. The tests share only constant
 * texts and certificate files, so each can run alone.
 */
#include "TestImapDialogue.h"

#include "ImapPeer.h"
#include "ImapTestSupport.h"
#include "imap/Zenkimap.h"
#include "platform/core/Streams.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A client pointed at its own peer, without TLS (the peer greets with PREAUTH).
struct Fixture {
    // Members are destroyed in reverse order, so the client goes away while the peer it talks to
    // still exists.
    ImapPeer peer;
    TZenkIMAP imap;
    QList<TImapMessage> fetched;
    Fixture() {
        imap.Host = "127.0.0.1";
        imap.Port = peer.Port();
        // Milliseconds. It bounds how long a wrong expectation can hang a test; tests that expect
        // a time-out set a lower value.
        imap.TimeOut = 3000;
        imap.Security = isNone;
        // The handler captures this, so a Fixture must stay where it was built and not be copied.
        // A test that installs its own OnFetch has to fill fetched itself.
        imap.OnFetch = [this](TObject*, const TImapMessage& M) { fetched << M; };
    }
    // Picks the received lines whose command starts with Name, which must be upper case because
    // only the line's side is converted. The word after the tag is joined with the next one, so
    // "UID FETCH" matches a line made of a tag, UID, FETCH and a set, while "APPEND" matches
    // whatever mailbox follows.
    QList<QByteArray> CommandsNamed(const QByteArray& Name) const {
        QList<QByteArray> result;
        for (const QByteArray& line : peer.Lines) {
            const QList<QByteArray> words = line.split(' ');
            // Lines of a single word, such as DONE or a base64 login answer, carry no tag and are
            // skipped.
            if (words.size() > 1 &&
                (words[1] + (words.size() > 2 ? " " + words[2] : "")).toUpper().startsWith(Name))
                result << line;
        }
        return result;
    }
};

// An untagged response without the tagged line that ends a command, so that tests can append more
// data, a completion or a broken ending. The subject is an encoded word on purpose: the client is
// expected to hand it on undecoded.
const QByteArray FetchOne =
    "* 1 FETCH (UID 11 FLAGS (\\Seen) RFC822.SIZE 120 ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 +0100\" "
    "\"=?UTF-8?Q?=C3=81rv=C3=ADz?=\" ((\"Anna\" NIL \"anna\" \"example.org\")) NIL NIL "
    "((NIL NIL \"me\" \"example.org\")) NIL NIL NIL \"<1@x>\"))\r\n";
// The subject comes as a literal, whose count is in bytes: "Sz" is 2, the accented letter 2 and
// "ml" 2, which makes 6 for five characters.
const QByteArray FetchTwo =
    "* 2 FETCH (UID 12 FLAGS () RFC822.SIZE 4 ENVELOPE (NIL {6}\r\nSz\xc3\xa1ml NIL NIL NIL NIL "
    "NIL NIL NIL NIL))\r\n";

QString CertDir() {
    return TestCertificates();
}

} // namespace

void TestImapDialogue::preauthGreetingEnablesCondstore() {
    Fixture f;
    f.peer.Greeting = "* PREAUTH [CAPABILITY IMAP4rev1 ENABLE CONDSTORE] hello\r\n";
    f.peer.Answers["ENABLE"] << "* ENABLED CONDSTORE\r\n$TAG OK enabled\r\n";
    f.imap.Connect();
    // The greeting spells the name in upper case, so this also checks that the lookup ignores
    // case.
    QVERIFY(f.imap.HasCapability("condstore"));
    QVERIFY(f.imap.CondStoreEnabled());
    // The ENABLED answer named CONDSTORE alone, so QRESYNC must not be assumed along with it.
    QVERIFY(!f.imap.QResyncEnabled());
    // The greeting told the capabilities: nothing asked again, no login.
    QCOMPARE(f.peer.Lines.size(), 1);
    QVERIFY(f.peer.Lines[0].endsWith(" ENABLE CONDSTORE"));
    f.imap.Disconnect();
    QVERIFY(f.peer.Lines.last().endsWith(" LOGOUT"));
    QVERIFY(!f.imap.IsConnected());
    // A server that closes right after BYE, without its tagged OK.
    f.peer.Answers["LOGOUT"] << "* BYE bye\r\n$CLOSE";
    // The same client object connects a second time, so a finished session must leave nothing
    // behind that prevents a new one.
    f.imap.Connect();
    QCOMPARE(FailureKindOf([&] { f.imap.Disconnect(); }), QString());
    QVERIFY(!f.imap.IsConnected());
}

void TestImapDialogue::fetchResultsArriveOneMessageAtATime() {
    // The second message is sent only once the client has reported the first: a client that
    // waited for the whole response would wait for ever (here: its time-out).
    Fixture f;
    // Only the first message is queued, with no tagged line, so FetchList is still waiting when
    // the handler below runs.
    f.peer.Answers["UID FETCH"] << FetchOne;
    f.imap.OnFetch = [&](TObject*, const TImapMessage& M) {
        f.fetched << M;
        // Without this condition the second report would send the message and the completion
        // again. LastTag is the tag of the running UID FETCH, so the OK sent here is what lets
        // FetchList return.
        if (f.fetched.size() == 1)
            f.peer.Send(FetchTwo + f.peer.LastTag() + " OK done\r\n");
    };
    f.imap.Connect();
    f.imap.FetchList(std::vector<std::uint32_t>{11, 12});
    QCOMPARE(f.fetched.size(), 2);
    QCOMPARE(f.fetched[1].Uid, 12u);
    QCOMPARE(QString::fromStdString(f.fetched[1].Envelope.Subject), QString("Száml"));
}

void TestImapDialogue::fetchListDecodesItems() {
    Fixture f;
    // Both responses are about UID 11 but carry different items, and they are expected as two
    // separate reports, not merged into one. The literal count 21 covers "References: <a@b>", 17
    // bytes, plus two line ends of 2 bytes each.
    f.peer.Answers["UID FETCH"]
        << FetchOne + "* 1 FETCH (UID 11 MODSEQ (77) INTERNALDATE \"07-Dec-2026 10:00:01 +0100\" "
                      "BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1) "
                      "BODY[HEADER.FIELDS (REFERENCES)] {21}\r\nReferences: <a@b>\r\n\r\n)\r\n"
                      "$TAG OK done\r\n";
    f.imap.Connect();
    f.imap.FetchList("1:*");
    // mid(6) drops the five-character tag and its space. value(0) gives an empty array if no such
    // command was sent, so the comparison fails instead of the index running out of range.
    QCOMPARE(f.CommandsNamed("UID FETCH").value(0).mid(6),
             QByteArray("UID FETCH 1:* (UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE "
                        "BODY.PEEK[HEADER.FIELDS (References)])"));
    QCOMPARE(f.fetched.size(), 2);
    const TImapMessage& a = f.fetched[0];
    QCOMPARE(a.Uid, 11u);
    QVERIFY(a.HasFlags && a.HasEnvelope);
    QCOMPARE(a.Flags, std::vector<std::string>{"\\Seen"});
    QCOMPARE(a.Size, quint64(120));
    QCOMPARE(QString::fromStdString(a.Envelope.Subject), QString("=?UTF-8?Q?=C3=81rv=C3=ADz?="));
    QCOMPARE(QString::fromStdString(a.Envelope.From.at(0).Name), QString("Anna"));
    QCOMPARE(QString::fromStdString(a.Envelope.From.at(0).Address()), QString("anna@example.org"));
    QCOMPARE(QString::fromStdString(a.Envelope.To.at(0).Address()), QString("me@example.org"));
    // NIL in the place of an address list is read as an empty list.
    QVERIFY(a.Envelope.Cc.empty());
    QCOMPARE(QString::fromStdString(a.Envelope.MessageId), QString("<1@x>"));
    const TImapMessage& b = f.fetched[1];
    // The second response had neither item. The two Has fields tell "not sent" from "sent but
    // empty", which an empty Flags list alone could not.
    QVERIFY(!b.HasFlags && !b.HasEnvelope);
    QCOMPARE(b.ModSeq, quint64(77));
    QCOMPARE(QString::fromStdString(b.InternalDate), QString("07-Dec-2026 10:00:01 +0100"));
    QVERIFY(b.BodyStructure.IsList());
    QCOMPARE(QString::fromStdString(b.BodyStructure.Items[1].Text), QString("plain"));
    // The header block is kept as it was sent, with the field name and the closing blank line.
    QCOMPARE(QString::fromStdString(b.References), QString("References: <a@b>\r\n\r\n"));
}

// Each row gives the capabilities the server claims, its answer and the command the client must
// choose because of them. All three answers describe the UIDs 2, 4 and 9: as a plain list out of
// order, as a comma list out of order, and with 9:9, a range that holds one number.
void TestImapDialogue::searchReadsSearchAndEsearch_data() {
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("SEARCH") << QByteArray("IMAP4rev1") << QByteArray("* SEARCH 4 9 2\r\n$TAG OK done\r\n")
                            << QByteArray("UID SEARCH UNSEEN");
    QTest::newRow("ESEARCH") << QByteArray("IMAP4rev1 ESEARCH")
                             << QByteArray("* ESEARCH (TAG \"$TAG\") UID ALL 4,2,9\r\n$TAG OK done\r\n")
                             << QByteArray("UID SEARCH RETURN (ALL) UNSEEN");
    QTest::newRow("ESEARCH ranges") << QByteArray("IMAP4rev1 ESEARCH")
                                    << QByteArray(
                                           "* ESEARCH (TAG \"$TAG\") UID ALL 2,4,9:9\r\n$TAG OK done\r\n")
                                    << QByteArray("UID SEARCH RETURN (ALL) UNSEEN");
}

void TestImapDialogue::searchReadsSearchAndEsearch() {
    QFETCH(QByteArray, capabilities);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, command);
    Fixture f;
    // This greeting names no capabilities, so the client has to ask for them and learns the ones
    // from the row.
    f.peer.Greeting = "* PREAUTH hello\r\n";
    f.peer.Capabilities = capabilities;
    f.peer.Answers["UID SEARCH"] << answer;
    f.imap.Connect();
    std::vector<std::uint32_t> uids = f.imap.UidSearch("UNSEEN");
    // The answers list the numbers in different orders, and only the set is compared.
    std::sort(uids.begin(), uids.end());
    QCOMPARE(uids, (std::vector<std::uint32_t>{2, 4, 9}));
    QCOMPARE(f.CommandsNamed("UID SEARCH").value(0).mid(6), command);
}

// A UID set too long for one command line must be spread over several, with no UID lost or
// repeated in the total.
void TestImapDialogue::longUidSetsAreSplit() {
    Fixture f;
    f.imap.Connect();
    std::vector<std::uint32_t> uids;
    // Odd numbers only, 1 to 39999, which makes 20000 UIDs. No two are neighbours, so none can be
    // folded into a range, and the digits and commas alone take more than 114000 bytes.
    for (std::uint32_t i = 1; i < 40000; i += 2)
        uids.push_back(i);
    f.imap.Store(uids, "+FLAGS", "\\Seen \\Flagged");
    const QList<QByteArray> stores = f.CommandsNamed("UID STORE");
    QVERIFY(stores.size() >= 10);
    int count = 0;
    for (const QByteArray& line : stores) {
        // The recorded lines have lost their CRLF, so 2 is added to get the length that was sent.
        QVERIFY2(line.size() + 2 < 8000, line.left(40).constData());
        QVERIFY(line.endsWith(" +FLAGS.SILENT (\\Seen \\Flagged)"));
        // Split at spaces, a line reads tag, UID, STORE, set, so index 3 is the set. As it has no
        // ranges, its commas plus one give the number of UIDs.
        count += line.split(' ')[3].count(',') + 1;
    }
    QCOMPARE(count, int(uids.size()));
    // A value that would end the command early is never sent.
    QCOMPARE(FailureKindOf([&] { f.imap.Store({1}, "+FLAGS", "\\Seen)\r\nW9 DELETE INBOX"); }),
             QString("imap/command"));
    QCOMPARE(FailureKindOf([&] { f.imap.Select("INBOX\r\nW9 DELETE INBOX"); }), QString("imap/command"));
    // Looks at the raw bytes, so a part of a refused command would show up here as well.
    QVERIFY(!f.peer.Transcript.contains("DELETE"));
}

// A server without MOVE gets three commands in place of one. The copy has to come first because
// the later two remove the originals, and UID EXPUNGE names the messages so that others already
// marked \Deleted stay.
void TestImapDialogue::moveWithoutMoveCopiesStoresAndExpunges() {
    Fixture f;
    f.peer.Greeting = "* PREAUTH hello\r\n";
    f.imap.Connect();
    f.imap.Move({3, 4, 5, 9}, "Sz&AOE-ml&AOE-k");
    QList<QByteArray> commands;
    for (const QByteArray& line : f.peer.Lines)
        commands << line.mid(line.indexOf(' ') + 1);
    // The first line is the question for capabilities, which the greeting left out. The UIDs 3, 4
    // and 5 are neighbours and become 3:5, while 9 stays single.
    QCOMPARE(commands.mid(1),
             (QList<QByteArray>{"UID COPY 3:5,9 \"Sz&AOE-ml&AOE-k\"",
                                "UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 3:5,9"}));
    // The client learns its capabilities when it connects, so the added MOVE counts only after a
    // new connection.
    f.peer.Capabilities += " MOVE";
    f.imap.Disconnect();
    f.imap.Connect();
    f.imap.Move({7}, "Trash");
    QCOMPARE(f.peer.Lines.last().mid(6), QByteArray("UID MOVE 7 \"Trash\""));
}

void TestImapDialogue::appendWaitsForGoAheadAndSendsBytes() {
    Fixture f;
    f.peer.Capabilities = "IMAP4rev1 UIDPLUS"; // no LITERAL+: the message waits for "+"
    f.peer.Greeting = "* PREAUTH hello\r\n";
    // APPENDUID carries the folder's UIDVALIDITY, 1700, and then the UID of the new message, 42.
    // Append returns the second.
    f.peer.Answers["APPEND"] << "$TAG OK [APPENDUID 1700 42] done\r\n";
    f.imap.Connect();
    // Holds a line with a single dot and a letter of two bytes: an IMAP literal is counted in
    // bytes, so the dot ends nothing and must not be doubled.
    const std::string message = "Subject: =?UTF-8?Q?Sz=C3=A1mla?=\r\n\r\nBody \xc5\x91\r\n.\r\n";
    TMemoryStream stream;
    // Writing leaves the stream at its end. Append is still expected to send the message from its
    // beginning.
    stream.Write(message.data(), std::int32_t(message.size()));
    QCOMPARE(f.imap.Append("Sent", stream, "\\Seen"), 42u);
    QCOMPARE(f.CommandsNamed("APPEND").value(0).mid(6),
             QByteArray("APPEND \"Sent\" (\\Seen) {") + QByteArray::number(qsizetype(message.size())) + "}");
    QCOMPARE(f.peer.Literals.value(0), QByteArray::fromStdString(message));
    // A refusal before the go-ahead leaves the dialogue in step.
    f.peer.Answers["APPEND"] << "$TAG NO [TRYCREATE] no such folder\r\n";
    QCOMPARE(FailureKindOf([&] { f.imap.Append("Nincs", stream); }), QString("imap/no mailbox"));
    // Had the message followed the refusal anyway, the server would have taken its lines for
    // commands, and this NOOP would not get its own answer.
    f.imap.Noop();
    QVERIFY(f.imap.IsConnected());
}

// A large body part goes straight into the caller's stream and arrives there byte for byte.
void TestImapDialogue::fetchPartStreamsToTarget() {
    Fixture f;
    QByteArray body;
    for (int i = 0; i < 20000; ++i)
        body += "line " + QByteArray::number(i) + "\r\n";
    // The flags come after the literal, so the client must go on parsing the same response once
    // the body has been passed on. The 20000 lines make 228890 bytes.
    f.peer.Answers["UID FETCH"] << "* 7 FETCH (UID 70 BODY[1.2] {" + QByteArray::number(body.size()) +
                                       "}\r\n" + body + " FLAGS (\\Seen))\r\n$TAG OK done\r\n";
    // Far below the size of the part. FetchPart would fail with a size error if it collected the
    // literal in memory under this limit.
    f.imap.Reader().MaxLiteralSize = 1000; // the part is never kept whole
    f.imap.Connect();
    TMemoryStream target;
    QCOMPARE(f.imap.FetchPart(70, "1.2", &target), quint64(body.size()));
    // BODY.PEEK reads the part without making the server set \Seen.
    QCOMPARE(f.peer.Lines.last().mid(6), QByteArray("UID FETCH 70 (UID BODY.PEEK[1.2])"));
    QByteArray got(target.Size(), '\0');
    // The stream stands at its end after the download, so it has to be rewound before it is read
    // back.
    target.SetPosition(0);
    target.Read(got.data(), target.Size());
    QCOMPARE(got, body);
    // The response is still reported once through OnFetch, with its UID, although the body went
    // elsewhere.
    QCOMPARE(f.fetched.size(), 1);
    QCOMPARE(f.fetched[0].Uid, 70u);
    // The part number goes into the command inside brackets, so text that closes them and starts a
    // new line must be refused.
    QCOMPARE(FailureKindOf([&] { f.imap.FetchPart(70, "1]\r\nW9 DELETE INBOX"); }), QString("imap/command"));
}

// Each row pairs a server's refusal with the failure kind and the text a user may be shown. The
// response code in brackets steers the kind and is left out of the text.
void TestImapDialogue::refusalsAreTypedAndPrintable_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing folder") << QByteArray("SELECT")
                                    << QByteArray("$TAG NO [NONEXISTENT] Mailbox doesn't exist: Nincs\r\n")
                                    << "imap/no mailbox"
                                    << "Mailbox doesn't exist: Nincs";
    // This answer has no response code, so the kind must come from the wording.
    QTest::newRow("missing folder, Dovecot 2.3")
        << QByteArray("SELECT") << QByteArray("$TAG NO Mailbox doesn't exist: Nincs\r\n") << "imap/no mailbox"
        << "Mailbox doesn't exist: Nincs";
    // A refused SELECT does not always mean a missing folder; with another code it is an ordinary
    // refusal.
    QTest::newRow("SELECT refused otherwise")
        << QByteArray("SELECT") << QByteArray("$TAG NO [NOPERM] Permission denied\r\n") << "imap/refused"
        << "Permission denied";
    // ESC appears twice and BEL once, and each becomes U+FFFD. The printable rest stays, so the
    // terminal no longer sees a sequence to act on.
    QTest::newRow("NO with terminal controls")
        << QByteArray("UID STORE") << QByteArray("$TAG NO \x1b[2J\x1b]0;pwned\x07 fake OK\r\n")
        << "imap/refused"
        << "\uFFFD[2J\uFFFD]0;pwned\uFFFD fake OK";
    // The text is optional, and without it the failure has an empty message but keeps its kind.
    QTest::newRow("NO without text") << QByteArray("UID STORE") << QByteArray("$TAG NO\r\n") << "imap/refused"
                                     << "";
    QTest::newRow("BAD") << QByteArray("UID STORE")
                         << QByteArray("$TAG BAD [CLIENTBUG] Error in IMAP command\r\n") << "imap/bad"
                         << "Error in IMAP command";
}

void TestImapDialogue::refusalsAreTypedAndPrintable() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    Fixture f;
    f.peer.Answers[command] << answer;
    f.imap.Connect();
    QString shown;
    // The lambda sends the command the row is about, and the second argument receives the
    // failure's text for the comparison below.
    QCOMPARE(FailureKindOf(
                 [&] {
                     if (command == "SELECT")
                         f.imap.Select("Nincs");
                     else
                         f.imap.Store({1}, "+FLAGS", "\\Seen");
                 },
                 &shown),
             kind);
    QCOMPARE(shown, text);
    // A refusal keeps the dialogue: the next command is answered.
    f.imap.Noop();
    QVERIFY(f.imap.IsConnected());
}

// Alerts are reported whether the untagged line says OK or NO, and the NO does not fail the
// command, since only the tagged line decides that. Control characters are replaced while accented
// letters survive.
void TestImapDialogue::alertsAreReportedPrintable() {
    Fixture f;
    f.peer.Answers["NOOP"]
        << "* OK [ALERT] Quota \x1b[31m 95%\r\n* NO [ALERT] Karbantart\xc3\xa1s\r\n$TAG OK done\r\n";
    QStringList alerts;
    f.imap.OnAlert = [&](TObject*, const std::string& Text) { alerts << QString::fromStdString(Text); };
    f.imap.Connect();
    f.imap.Noop();
    QCOMPARE(alerts, (QStringList{"Quota \uFFFD[31m 95%", "Karbantartás"}));
}

void TestImapDialogue::idleEndsByHandlerOrByTime() {
    Fixture f;
    f.imap.Connect();
    QList<std::uint32_t> exists;
    // Calling StopIdle inside the handler makes the running Idle send DONE and return long before
    // its 60 seconds are over.
    f.imap.OnExists = [&](TObject*, std::uint32_t N) {
        exists << N;
        f.imap.StopIdle();
    };
    f.peer.OnCommand = [&](const QByteArray& Name, const QByteArray&) {
        // The delay puts the news after the start of the IDLE, so that it has to wake a client
        // that is already waiting.
        if (Name == "IDLE")
            QTimer::singleShot(200, &f.peer, [&] { f.peer.Send("* 5 EXISTS\r\n"); });
    };
    QElapsedTimer clock;
    clock.start();
    f.imap.Idle(60000);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(exists, QList<std::uint32_t>{5});
    QCOMPARE(f.peer.Lines.mid(f.peer.Lines.size() - 2).last(), QByteArray("DONE"));
    // Without news the IDLE ends at its time, and at most at the limit (re-issued by the caller).
    f.peer.OnCommand = nullptr;
    // The smaller of the two times wins: 300 ms here against the 60000 asked for.
    f.imap.IdleLimitMs = 300;
    clock.restart();
    f.imap.Idle(60000);
    // The lower bound allows 10 ms for an early timer; the upper one shows that the 60 seconds
    // were not used.
    QVERIFY(clock.elapsed() >= 290 && clock.elapsed() < 5000);
    QCOMPARE(f.peer.Lines.last(), QByteArray("DONE"));
    // Succeeds only if the answer to DONE was read to its end and not left for this command.
    f.imap.Noop();
}

void TestImapDialogue::idleNoticesClosedConnection() {
    Fixture f;
    f.imap.Connect();
    f.peer.OnCommand = [&](const QByteArray& Name, const QByteArray&) {
        if (Name == "IDLE")
            QTimer::singleShot(200, &f.peer, [&] { f.peer.Close(); });
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(FailureKindOf([&] { f.imap.Idle(60000); }), QString("imap/closed"));
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!f.imap.IsConnected());
    // A peer that stops answering DONE is noticed by the time-out.
    Fixture g;
    // $HOLD makes the peer stay silent, so the tagged line that should follow DONE never comes.
    g.peer.Answers["DONE"] << "$HOLD";
    g.imap.Connect();
    // Lowered after connecting, so that the connection itself keeps the longer time. The IDLE then
    // ends after 100 ms and the wait for its answer after 500 more.
    g.imap.TimeOut = 500;
    clock.restart();
    QCOMPARE(FailureKindOf([&] { g.imap.Idle(100); }), QString("sock/timed out"));
    QVERIFY(clock.elapsed() < 3000);
}

// Idling without blocking: IdleBegin starts it, IdleTake handles what has already come and returns
// the number of changes, and IdleEnd or another command finishes it. OnDataArrival tells the
// caller when a take is worthwhile.
void TestImapDialogue::idleInStepsNeverWaits() {
    Fixture f;
    f.imap.Connect();
    int arrivals = 0;
    f.imap.OnDataArrival = [&](TObject*) { ++arrivals; };
    QList<std::uint32_t> exists;
    f.imap.OnExists = [&](TObject*, std::uint32_t N) { exists << N; };
    QCOMPARE(f.imap.IdleBegin(), std::size_t(0));
    QVERIFY(f.imap.Idling());
    QVERIFY(f.peer.Lines.last().endsWith(" IDLE"));
    // Nothing has come: the call returns at once.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(f.imap.IdleTake(), std::size_t(0));
    QVERIFY(clock.elapsed() < 200);
    // Takes whatever has come; a keep-alive is no change; the engine's notification says when.
    auto taken = [&] {
        std::size_t changes = 0;
        QElapsedTimer t;
        t.start();
        const int before = arrivals;
        // qWait runs the event loop, which lets the notification arrive. The take follows even if
        // none came within 3 seconds, so a missing notification shows up as a wrong count and not
        // as a hang.
        while (arrivals == before && t.elapsed() < 3000)
            QTest::qWait(10);
        changes += f.imap.IdleTake();
        return changes;
    };
    f.peer.Send("* OK Still here\r\n");
    QCOMPARE(taken(), std::size_t(0));
    f.peer.Send("* 4 EXISTS\r\n* 1 RECENT\r\n");
    // Two lines came but the count is 1: EXISTS is a change, RECENT is not.
    QCOMPARE(taken(), std::size_t(1));
    QCOMPARE(exists, QList<std::uint32_t>{4});
    // Half a line is left for later, not waited for.
    f.peer.Send("* 5 EXI");
    clock.restart();
    QCOMPARE(taken(), std::size_t(0));
    QVERIFY(clock.elapsed() < 2000);
    // Completes the half line to "* 5 EXISTS" and adds a FETCH, so this take reports two changes.
    f.peer.Send("STS\r\n* 1 FETCH (UID 9 FLAGS (\\Seen))\r\n");
    QCOMPARE(taken(), std::size_t(2));
    QCOMPARE(exists, (QList<std::uint32_t>{4, 5}));
    QVERIFY(f.imap.Idling());
    // A command meanwhile ends the IDLE first; what came before its end is reported.
    f.peer.Answers["DONE"] << "* 6 EXISTS\r\n$TAG OK idle done\r\n";
    // DONE has to go out and be answered before NOOP, because a server that is idling expects
    // nothing else. The 6 EXISTS sent ahead of that answer must still reach the handler.
    f.imap.Noop();
    QVERIFY(!f.imap.Idling());
    const qsizetype n = f.peer.Lines.size();
    QCOMPARE(f.peer.Lines[n - 2], QByteArray("DONE"));
    QVERIFY(f.peer.Lines[n - 1].endsWith(" NOOP"));
    QCOMPARE(exists.last(), 6u);
    // A server that ends the IDLE itself.
    f.imap.IdleBegin();
    f.peer.Send(f.peer.LastTag() + " OK enough idling\r\n");
    QCOMPARE(taken(), std::size_t(0));
    QVERIFY(!f.imap.Idling());
    // Ending an IDLE that is already over does nothing and reports no changes.
    QCOMPARE(f.imap.IdleEnd(), std::size_t(0));
    f.imap.Noop();
}

// ByEnd tells how Event is used: as the answer to DONE, or as something the server does while the
// client idles. Only a completed answer, even a refusal, keeps the connection; after silence, a
// close, a BYE or unreadable data it is gone.
void TestImapDialogue::idleInStepsEnds_data() {
    QTest::addColumn<QByteArray>("Event");
    QTest::addColumn<bool>("ByEnd");
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<bool>("Connected");
    QTest::newRow("done answered") << QByteArray() << true << QString() << true;
    QTest::newRow("done refused") << QByteArray("$TAG NO not now\r\n") << true << "imap/refused" << true;
    QTest::newRow("done not answered") << QByteArray("$HOLD") << true << "sock/timed out" << false;
    QTest::newRow("server closes") << QByteArray("$CLOSE") << false << "imap/closed" << false;
    QTest::newRow("server says bye") << QByteArray("* BYE shutting down\r\n") << false << "imap/bye" << false;
    QTest::newRow("server garbles") << QByteArray("+ more?\r\n") << false << "imap/protocol" << false;
    // There is no line end in these 70000 bytes, so the client must give up at a size limit and
    // not go on collecting.
    QTest::newRow("line never ends") << QByteArray(70000, 'a') << false << "imap/too large" << false;
}

void TestImapDialogue::idleInStepsEnds() {
    QFETCH(QByteArray, Event);
    QFETCH(bool, ByEnd);
    QFETCH(QString, Kind);
    QFETCH(bool, Connected);
    Fixture f;
    f.imap.Connect();
    f.imap.TimeOut = 500;
    f.imap.IdleBegin();
    QElapsedTimer clock;
    clock.start();
    if (ByEnd) {
        // With an empty Event nothing is queued, and the peer gives its ordinary answer to DONE.
        if (!Event.isEmpty())
            f.peer.Answers["DONE"] << Event;
        QCOMPARE(FailureKindOf([&] { f.imap.IdleEnd(); }), Kind);
    } else {
        if (Event == "$CLOSE")
            f.peer.Close();
        else
            f.peer.Send(Event);
        // Each take returns at once with what has come; one of them raises what it means.
        QString kind;
        // The data may arrive in several pieces, so takes are repeated until one raises a failure,
        // the IDLE is over or the time is up.
        while (kind.isEmpty() && f.imap.Idling() && clock.elapsed() < 3000) {
            QTest::qWait(20);
            kind = FailureKindOf([&] { f.imap.IdleTake(); });
        }
        QCOMPARE(kind, Kind);
    }
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(!f.imap.Idling());
    QCOMPARE(f.imap.IsConnected(), Connected);
    if (Connected)
        f.imap.Noop();
}

// Tests the byte reader under the protocol with a bare socket, without any IMAP.
void TestImapDialogue::readBytesReadsExactlyOrWhatCameBeforeClose() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QPointer<QTcpSocket> peer;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->write("0123");
        // The 13 bytes come in two parts, 4 at once and 9 later. Reading 7 must therefore wait for
        // the second part, and reading 2 more is served from what it left over.
        QTimer::singleShot(100, peer, [&] { peer->write("456789abc"); });
    });
    TWirelet wire;
    wire.Host = "127.0.0.1";
    wire.Port = server.serverPort();
    wire.TimeOut = 2000;
    wire.Connect();
    QCOMPARE(QByteArray::fromStdString(wire.ReadBytes(7)), QByteArray("0123456"));
    QCOMPARE(QByteArray::fromStdString(wire.ReadBytes(2)), QByteArray("78"));
    // Nothing more comes: the time-out ends the wait.
    wire.TimeOut = 300;
    // Only the four bytes "9abc" are left, too few for ten. The last read below returns just
    // "xyz", so a read that times out does not give back what it had taken.
    QCOMPARE(FailureKindOf([&] { wire.ReadBytes(10); }), QString("sock/timed out"));
    // The peer closes: what came is what there is.
    wire.TimeOut = 2000;
    peer->write("xyz");
    peer->disconnectFromHost();
    // A closed connection is no failure here: fewer bytes than asked for are returned.
    QCOMPARE(QByteArray::fromStdString(wire.ReadBytes(100)), QByteArray("xyz"));
}

// ---- security ----

void TestImapDialogue::loginNeverSentInPlainText() {
    Fixture f;
    f.imap.UserName = "anna";
    f.imap.Password = "titok";
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString("imap/not encrypted"));
    // Refused before a connection was opened, as the settings alone show that the password would
    // go out unencrypted.
    QCOMPARE(f.peer.Connections, 0);
}

// The server offers a login but no STARTTLS. The client must stop there and not carry on
// unencrypted, so the peer receives no command at all.
void TestImapDialogue::startTlsRequiredButNotOffered() {
    Fixture f;
    f.peer.Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hello\r\n";
    f.imap.Security = isStartTLS;
    f.imap.UserName = "anna";
    f.imap.Password = "titok";
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString("imap/no tls"));
    QVERIFY(f.peer.Lines.isEmpty());
    QVERIFY(!f.imap.IsConnected());
    QVERIFY(!f.peer.Transcript.contains("titok"));
}

// PREAUTH puts the session in the logged-in state, where STARTTLS is no longer allowed. The
// connection could not become encrypted, so it is ended.
void TestImapDialogue::preauthBeforeStartTlsEndsConnection() {
    Fixture f;
    f.peer.Greeting = "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in already\r\n";
    f.imap.Security = isStartTLS;
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString("imap/insecure"));
    QVERIFY(f.peer.Lines.isEmpty());
    QVERIFY(!f.imap.IsConnected());
    // The peer learns of the close through its event loop, so the check is repeated until it holds
    // or times out.
    QTRY_VERIFY(f.peer.ClientClosed);
}

void TestImapDialogue::bytesAfterStartTlsOkEndConnection() {
    Fixture f;
    f.peer.Greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS] hello\r\n";
    // The second line arrives in plain text together with the OK. If it stayed in the buffer, it
    // would later pass for something said under TLS.
    f.peer.Answers["STARTTLS"] << "$TAG OK begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n";
    f.imap.Security = isStartTLS;
    f.imap.UserName = "anna";
    f.imap.Password = "titok";
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString("imap/insecure"));
    // No handshake began: nothing went out after the STARTTLS line.
    QVERIFY(f.peer.Transcript.endsWith(" STARTTLS\r\n"));
    QVERIFY(!f.imap.IsConnected());
    QTRY_VERIFY(f.peer.ClientClosed);
}

void TestImapDialogue::startTlsAsksCapabilitiesAgainAndLogsIn() {
    Fixture f;
    f.peer.CertificateFile = CertDir() + "/server.pem";
    f.peer.KeyFile = CertDir() + "/server.key";
    // Before TLS the peer claims a login it would not offer after.
    f.peer.Greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN SASL-IR] hello\r\n";
    // Differs from the greeting by the missing SASL-IR, which shows whether the client still
    // relies on what it heard before encryption.
    f.peer.TlsCapabilities = "IMAP4rev1 AUTH=PLAIN";
    f.peer.Answers["AUTHENTICATE"] << "+ \r\n";
    f.imap.Security = isStartTLS;
    f.imap.CAFile = (CertDir() + "/ca.pem").toStdString();
    f.imap.UserName = "anna";
    f.imap.Password = "titkos jelszó";
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString());
    QVERIFY(f.peer.Encrypted());
    // CAPABILITY asked again once encrypted; no SASL-IR any more: the answer waits for "+".
    const int tls = 1;
    QVERIFY(f.peer.Lines.value(0).endsWith(" STARTTLS"));
    QVERIFY(f.peer.Lines.value(tls).endsWith(" CAPABILITY"));
    QVERIFY(f.peer.Lines.value(tls + 1).endsWith(" AUTHENTICATE PLAIN"));
    // SASL PLAIN is an empty identity, NUL, user, NUL, password. The length 20 is given because
    // the text contains NULs: 1 + 4 + 1 + 14, with the last letter taking two bytes.
    QCOMPARE(QByteArray::fromBase64(f.peer.Lines.value(tls + 2)),
             QByteArray("\0anna\0titkos jelsz\xc3\xb3", 20));
    // Only the part recorded before encryption is searched, since the name rightly appears after
    // it.
    QVERIFY(!f.peer.Transcript.left(f.peer.TranscriptAtTls).contains("anna"));
}

// LOGINDISABLED without AUTH=PLAIN leaves no way to log in even under TLS, so the password must
// stay unsent.
void TestImapDialogue::loginDisabledIsHonoured() {
    Fixture f;
    f.peer.CertificateFile = CertDir() + "/server.pem";
    f.peer.KeyFile = CertDir() + "/server.key";
    f.peer.ImplicitTls = true;
    f.peer.Greeting = "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hello\r\n";
    f.imap.Security = isTLS;
    f.imap.CAFile = (CertDir() + "/ca.pem").toStdString();
    f.imap.UserName = "anna";
    f.imap.Password = "titok";
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), QString("imap/no login method"));
    QVERIFY(!f.peer.Transcript.contains("titok"));
    // Without LOGINDISABLED and without AUTH=PLAIN: LOGIN, quoted.
    Fixture g;
    g.peer.CertificateFile = f.peer.CertificateFile;
    g.peer.KeyFile = f.peer.KeyFile;
    g.peer.ImplicitTls = true;
    g.peer.Greeting = "* OK [CAPABILITY IMAP4rev1] hello\r\n";
    g.peer.Answers["LOGIN"] << "$TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
    g.imap.Security = isTLS;
    g.imap.CAFile = f.imap.CAFile;
    g.imap.UserName = "anna";
    g.imap.Password = "ti\"tok\\";
    QCOMPARE(FailureKindOf([&] { g.imap.Connect(); }), QString("imap/login refused"));
    // Inside a quoted string the quote and the backslash each get a backslash in front, otherwise
    // the quote would end the password early.
    QVERIFY(g.peer.Lines.value(0).endsWith(" LOGIN \"anna\" \"ti\\\"tok\\\\\""));
}

void TestImapDialogue::implicitTlsChecksCertificate_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("kind");
    QTest::newRow("trusted") << "server" << true << "";
    QTest::newRow("unknown authority") << "server" << false << "tls/untrusted";
    // The authority is trusted in this row, so the host name is the only thing left to object to.
    QTest::newRow("other name") << "other" << true << "tls/name mismatch";
}

void TestImapDialogue::implicitTlsChecksCertificate() {
    QFETCH(QString, certificate);
    QFETCH(bool, trustCa);
    QFETCH(QString, kind);
    Fixture f;
    f.peer.CertificateFile = CertDir() + "/" + certificate + ".pem";
    f.peer.KeyFile = CertDir() + "/" + certificate + ".key";
    f.peer.ImplicitTls = true;
    f.imap.Security = isTLS;
    if (trustCa)
        f.imap.CAFile = (CertDir() + "/ca.pem").toStdString();
    QCOMPARE(FailureKindOf([&] { f.imap.Connect(); }), kind);
    // The empty kind marks the one row that must end connected.
    QCOMPARE(f.imap.IsConnected(), kind.isEmpty());
}

// Several records are taken in one read: the answer that came before a record that does not
// open is read whole, and the broken record ends the connection at the next read.
void TestImapDialogue::answerBeforeABrokenRecordIsRead() {
    QProcess peer;
    // Error output goes to the test's own, which leaves standard output free for the port number
    // read below.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start("/usr/bin/python3",
               {qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/imap/broken_record_peer.py",
                CertDir() + "/server.pem", CertDir() + "/server.key"});
    QVERIFY(peer.waitForReadyRead(20000));
    TZenkIMAP imap;
    imap.Host = "127.0.0.1";
    // Text that is no number gives 0, which is caught before connecting.
    imap.Port = static_cast<std::uint16_t>(peer.readLine().trimmed().toUInt());
    imap.Security = isTLS;
    imap.CAFile = (CertDir() + "/ca.pem").toStdString();
    imap.TimeOut = 5000;
    QVERIFY(imap.Port != 0);
    imap.Connect();
    // One change is counted, and the next check shows it: the folder now has 7 messages.
    QCOMPARE(imap.Noop(), std::size_t(1));
    QCOMPARE(imap.Selected().Exists, std::uint32_t(7));
    QString failure;
    // The engine tells a record it cannot open as a broken connection.
    const QString kind = FailureKindOf([&] { imap.Noop(); }, &failure);
    QVERIFY2(kind == "sock/closed", qPrintable(kind + ": " + failure));
    QVERIFY2(!imap.IsConnected(), qPrintable(failure));
    // Gives the process time to end by itself before its object is destroyed.
    peer.waitForFinished(20000);
}

// ---- hostile servers ----

void TestImapDialogue::hostileFetch_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("delivered");
    QTest::newRow("BYE inside a FETCH") << FetchOne + "* BYE going down\r\n"
                                        << "imap/bye" << 1;
    // Only "abc" follows, so the failure must come from the announced size; waiting for the bytes
    // would end in a time-out.
    QTest::newRow("endless literal") << FetchOne + "* 2 FETCH (UID 12 ENVELOPE (NIL {99999999999}\r\nabc"
                                     << "imap/too large" << 1;
    QTest::newRow("oversized literal")
        << QByteArray("* 2 FETCH (UID 12 ENVELOPE (NIL {2000000}\r\n") + QByteArray(100000, 'x')
        << "imap/too large" << 0;
    // The size is acceptable here, but 3 of the 100 bytes come, so only the time-out can end the
    // wait.
    QTest::newRow("literal that never ends")
        << QByteArray("* 2 FETCH (UID 12 ENVELOPE (NIL {100}\r\nabc") << "sock/timed out" << 0;
    QTest::newRow("reply that never ends") << FetchOne + "* 2 FETCH (UID 12 FLAGS ("
                                           << "sock/timed out" << 1;
    QTest::newRow("nothing at all") << QByteArray("$HOLD") << "sock/timed out" << 0;
    QTest::newRow("closed inside a response") << FetchOne + "* 2 FETCH (UID 12$CLOSE"
                                              << "imap/closed" << 1;
    // Each bracket opens a deeper list, so the parser needs a limit on depth as well as on size.
    QTest::newRow("deep nesting") << "* 2 FETCH (BODYSTRUCTURE " + QByteArray(5000, '(') + "\r\n"
                                  << "imap/too large" << 0;
    QTest::newRow("answer to another tag") << QByteArray("X999 OK done\r\n") << "imap/protocol" << 0;
    QTest::newRow("garbage") << QByteArray("HTTP/1.1 200 OK\r\n") << "imap/protocol" << 0;
    QTest::newRow("continuation unasked") << QByteArray("+ more\r\n") << "imap/protocol" << 0;
}

void TestImapDialogue::hostileFetch() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, kind);
    QFETCH(int, delivered);
    Fixture f;
    // Short enough for the rows that end by time-out to stay within the 3 seconds checked below.
    f.imap.TimeOut = 700;
    f.peer.Answers["UID FETCH"] << answer;
    f.imap.Connect();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(FailureKindOf([&] { f.imap.FetchList("1:*"); }), kind);
    QVERIFY2(clock.elapsed() < 3000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(f.fetched.size(), delivered);
    // The dialogue is out of step: the connection is closed, the next command says so.
    QVERIFY(!f.imap.IsConnected());
    QCOMPARE(FailureKindOf([&] { f.imap.Noop(); }), QString("imap/closed"));
}

void TestImapDialogue::expungeInsideFetchIsReported() {
    // Legal for UID FETCH: the message numbers shift, the UIDs stand.
    Fixture f;
    // Once message 1 is expunged, the former message 2 is number 1, hence the replaced number. A
    // copy is changed because replace works in place and FetchTwo is constant.
    f.peer.Answers["UID FETCH"] << FetchOne + "* 1 EXPUNGE\r\n" +
                                       QByteArray(FetchTwo).replace("* 2 FETCH", "* 1 FETCH") +
                                       "$TAG OK done\r\n";
    QList<std::uint32_t> expunged;
    f.imap.OnExpunge = [&](TObject*, std::uint32_t N) { expunged << N; };
    f.imap.Connect();
    f.imap.FetchList("1:*");
    QCOMPARE(expunged, QList<std::uint32_t>{1});
    QCOMPARE(f.fetched.size(), 2);
    QCOMPARE(f.fetched[1].Uid, 12u);
    QVERIFY(f.imap.IsConnected());
}
