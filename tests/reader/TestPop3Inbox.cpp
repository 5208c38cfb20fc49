// POP3 mail in the cache: the Maildir's messages as rows with lasting UIDs, without a server.

#include "ReaderTests.h"

#include "mailstore/MailStore.h"
#include "mime/MailMessage.h"
#include "pop3/Pop3Maildir.h"
#include "reader/Pop3Inbox.h"

#include <QFile>
#include <QTest>
#include <map>
#include <unistd.h>

namespace {

std::string Mail(const std::string& Subject, const std::string& Extra = {}) {
    return "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\nTo: tester@example.org\r\nSubject: " +
           Subject + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" + Subject +
           "@example.org>\r\n" + Extra + "\r\nszia\r\n";
}

// One message into the Maildir as FetchNew puts it there; its full path.
std::string Deliver(TPop3Maildir& Maildir, const std::string& Uidl, const std::string& Bytes) {
    return Maildir.Root() + "/" + Maildir.Deliver(Uidl, [&](int Fd) {
        QVERIFY(::write(Fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size()));
    });
}

std::map<std::string, std::uint32_t> SubjectsToUids(const TMailStore& Store) {
    std::map<std::string, std::uint32_t> out;
    for (const TMessageRow& row : Store.Messages("INBOX", 0, 100))
        out[row.Subject] = row.Uid;
    return out;
}

} // namespace

void TestPop3Inbox::uidsInFetchOrderAndStableAcrossRuns() {
    QTemporaryDir dir;
    const std::string cache = dir.filePath("cache.sqlite").toStdString();
    const std::string root = dir.filePath("pop3.maildir").toStdString();
    {
        TPop3Maildir maildir(root);
        TMailStore store(cache);
        TPop3Inbox inbox(maildir, store);
        // The UIDLs' own order is not the fetch order.
        const std::vector<std::string> fetched = {Deliver(maildir, "zz-1", Mail("Elso")),
                                                  Deliver(maildir, "aa-2", Mail("Masodik")),
                                                  Deliver(maildir, "mm-3", Mail("Harmadik"))};
        const TPop3Inbox::TSyncResult first = inbox.Sync(fetched);
        QVERIFY(first.First);
        QCOMPARE(first.Added.size(), std::size_t(3));
        QCOMPARE(first.Added[0].Uid, 1u);
        QCOMPARE(first.Added[0].Subject, std::string("Elso"));
        QCOMPARE(first.Added[0].Sender, std::string("Kovács Anna <anna@example.org>"));
        QCOMPARE(first.Added[0].Date, std::int64_t(1797238800));
        QCOMPARE(first.Added[0].MessageId, std::string("Elso@example.org"));
        QCOMPARE(first.Added[0].Size, std::uint64_t(Mail("Elso").size()));
        QCOMPARE(first.Added[0].Flags, std::string());
        QCOMPARE(SubjectsToUids(store),
                 (std::map<std::string, std::uint32_t>{{"Elso", 1}, {"Masodik", 2}, {"Harmadik", 3}}));
        QCOMPARE(inbox.UidlOf(2), std::string("aa-2"));
        QCOMPARE(inbox.FileOf(2), fetched[1]);
        // A flag kept locally survives a sync.
        store.SetFlags("INBOX", 2, "\\Seen", 0);
        QVERIFY(inbox.Sync().Added.empty());
    }
    // Another run: nothing new, the same UIDs; the next mail gets the next UID.
    TPop3Maildir maildir(root);
    TMailStore store(cache);
    TPop3Inbox inbox(maildir, store);
    const TPop3Inbox::TSyncResult again = inbox.Sync();
    QVERIFY(again.Added.empty() && !again.First && again.Dropped == 0);
    QCOMPARE(store.Message("INBOX", 2)->Flags, std::string("\\Seen"));
    const TPop3Inbox::TSyncResult next = inbox.Sync({Deliver(maildir, "bb-4", Mail("Negyedik"))});
    QCOMPARE(next.Added.size(), std::size_t(1));
    QCOMPARE(next.Added[0].Uid, 4u);
    QVERIFY(!next.First);
}

void TestPop3Inbox::vanishedAndRemovedNeverReuseUids() {
    QTemporaryDir dir;
    TPop3Maildir maildir(dir.filePath("m").toStdString());
    TMailStore store(dir.filePath("c.sqlite").toStdString());
    TPop3Inbox inbox(maildir, store);
    const std::string a = Deliver(maildir, "a", Mail("A"));
    const std::string b = Deliver(maildir, "b", Mail("B"));
    const std::string c = Deliver(maildir, "c", Mail("C"));
    inbox.Sync({a, b, c});
    // The newest file vanished (another program, the user): its row goes.
    QVERIFY(QFile::remove(QString::fromStdString(c)));
    const TPop3Inbox::TSyncResult dropped = inbox.Sync();
    QCOMPARE(dropped.Dropped, std::size_t(1));
    QVERIFY(!store.Message("INBOX", 3));
    QCOMPARE(store.MessageCount("INBOX"), std::size_t(2));
    // Removed on request: the file, the UIDL and the row.
    inbox.Remove(1);
    QVERIFY(!QFile::exists(QString::fromStdString(a)));
    QVERIFY(!maildir.Known("a"));
    QVERIFY(!store.Message("INBOX", 1));
    QCOMPARE(TPop3Maildir(maildir.Root()).Known("a"), false);
    // Neither 1 nor 3 comes again.
    const TPop3Inbox::TSyncResult next = inbox.Sync({Deliver(maildir, "d", Mail("D"))});
    QCOMPARE(next.Added.size(), std::size_t(1));
    QCOMPARE(next.Added[0].Uid, 4u);
    QCOMPARE(SubjectsToUids(store), (std::map<std::string, std::uint32_t>{{"B", 2}, {"D", 4}}));
}

void TestPop3Inbox::filesFetchedElsewhereComeFirst() {
    // A run cut short (or mailrecv) left files the cache never listed: they get UIDs before this
    // fetch's, in the order they were written.
    QTemporaryDir dir;
    TPop3Maildir maildir(dir.filePath("m").toStdString());
    TMailStore store(dir.filePath("c.sqlite").toStdString());
    TPop3Inbox inbox(maildir, store);
    {
        // Another program on the same Maildir, while this one has it open.
        TPop3Maildir other(maildir.Root());
        Deliver(other, "x-old", Mail("Regi"));
        QTest::qWait(20);
        Deliver(other, "a-older-name-later", Mail("Kesobbi"));
    }
    maildir.Reload();
    QVERIFY(maildir.Known("x-old"));
    const TPop3Inbox::TSyncResult result = inbox.Sync({Deliver(maildir, "0-new", Mail("Uj"))});
    QCOMPARE(SubjectsToUids(store),
             (std::map<std::string, std::uint32_t>{{"Regi", 1}, {"Kesobbi", 2}, {"Uj", 3}}));
    QCOMPARE(result.Added.size(), std::size_t(3));
    // The other program's UIDLs stayed in the list this one saved.
    QVERIFY(TPop3Maildir(maildir.Root()).Known("x-old"));
}

void TestPop3Inbox::rowFromTheHeaderBlock_data() {
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QString>("Subject");
    QTest::addColumn<bool>("Attachment");
    const QByteArray body(3 * 1024 * 1024, 'x');
    QTest::newRow("CRLF, large body")
        << QByteArray("Subject: Nagy\r\nFrom: a@b.hu\r\n\r\n") + body << "Nagy" << false;
    QTest::newRow("LF only") << QByteArray("Subject: Csak LF\nContent-Type: text/plain\n\nSubject: nem ez\n")
                             << "Csak LF" << false;
    // The empty line falls across the parser's first 8 KiB block.
    QByteArray across = "Subject: Hatar\r\nX-Fill: " + QByteArray(8192 - 26, 'f') + "\r\n";
    across += "\r\nSubject: nem ez\r\n";
    QTest::newRow("empty line across a block") << across << "Hatar" << false;
    QTest::newRow("mixed: an attachment") << QByteArray("Subject: Szamla\r\nContent-Type: multipart/mixed; "
                                                        "boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n")
                                          << "Szamla" << true;
    QTest::newRow("alternative: none")
        << QByteArray("Subject: Level\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b--\r\n")
        << "Level" << false;
    QTest::newRow("only a header, no end")
        << QByteArray("Subject: =?utf-8?q?=C3=81rv=C3=ADz?=") << "Árvíz" << false;
    QTest::newRow("not a message") << QByteArray("\r\n\r\nno header at all") << "" << false;
}

void TestPop3Inbox::rowFromTheHeaderBlock() {
    QFETCH(QByteArray, Bytes);
    QFETCH(QString, Subject);
    QFETCH(bool, Attachment);
    QTemporaryDir dir;
    const QString path = dir.filePath("m.eml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes);
    file.close();
    const TMessageRow row = TPop3Inbox::RowOfFile(path.toStdString());
    QCOMPARE(QString::fromStdString(row.Subject), Subject);
    QCOMPARE(row.HasAttachment, Attachment);
    QCOMPARE(row.Size, std::uint64_t(Bytes.size()));
    QVERIFY(row.Date != 0); // the file's own time without a Date header
}

void TestPop3Inbox::headerBlockCutAtTheLimit() {
    // A header that never ends is read only up to the limit, whole lines only.
    QTemporaryDir dir;
    const QString path = dir.filePath("m.eml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Subject: Vegtelen\r\n");
    for (int i = 0; i < 10000; ++i)
        file.write("X-Line: " + QByteArray::number(i) + "\r\n");
    file.close();
    const TMailMessage header = TMailMessage::ParseHeaderFile(path.toStdString(), 4096);
    QCOMPARE(header.Subject(), std::string("Vegtelen"));
    QVERIFY(!header.Headers().empty());
    QVERIFY(header.Headers().size() < 400);
    // The last line read is whole: its number is its place.
    QCOMPARE(header.Headers().back().Value, std::to_string(header.Headers().size() - 2));
}
