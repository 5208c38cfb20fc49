// The folder sync against a real Dovecot over TLS: the order and size of the batches it tells,
// and a flag resync without CONDSTORE that tells only what changed.

#include "ReaderTests.h"

#include "common/DovecotFixture.h"
#include "imap/Zenkimap.h"
#include "mailstore/MailStore.h"
#include "platform/core/Streams.h"
#include "reader/FolderSync.h"
#include "reader/MessageListModel.h"

#include <QPersistentModelIndex>
#include <random>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <set>

namespace {

// Sets the fields only; the caller still has to call Connect. The port and the CA file come from
// the fixture passed in, so each test talks to its own server.
void Configure(TZenkIMAP& Imap, DovecotFixture& Server) {
    Imap.Host = "127.0.0.1";
    Imap.Port = static_cast<std::uint16_t>(Server.Port("imaps"));
    Imap.Security = isTLS;
    Imap.UserName = Server.User().toStdString();
    Imap.Password = Server.Password().toStdString();
    Imap.CAFile = Server.CaFile().toStdString();
    Imap.TimeOut = 20000;
}

// Count messages appended to INBOX over one connection.
void Fill(DovecotFixture& Server, int Count) {
    // The tests rely on message i getting UID i, which holds because INBOX starts empty and one
    // connection appends the messages in order.
    TZenkIMAP imap;
    Configure(imap, Server);
    imap.Connect();
    for (int i = 1; i <= Count; ++i) {
        // The date moves on by a minute per message: 59 gives 10:59 and 60 gives 11:00. The hour
        // stays valid up to message 839 (23:59). The sender is Q-encoded UTF-8, so a test that
        // reads it back also checks the decoding.
        const std::string raw =
            QString::asprintf(
                "From: =?utf-8?q?Kov=C3=A1cs_=C3=89va?= <eva@example.hu>\r\nSubject: Level %d\r\n"
                "Date: Tue, 14 Nov 2023 %02d:%02d:00 +0000\r\nMessage-ID: <%d@example.hu>\r\n\r\n"
                "Szia!\r\n",
                i, 10 + i / 60, i % 60, i)
                .toStdString();
        TMemoryStream stream;
        stream.Write(raw.data(), static_cast<std::int32_t>(raw.size()));
        // Writing leaves the position at the end; without going back to the start there would be
        // nothing left to read.
        stream.Seek(0, 0);
        imap.Append("INBOX", stream);
    }
    imap.Disconnect();
}

} // namespace

void TestFolderSync::batchesNewestScreenfulFirstThenEveryRowOnce() {
    DovecotFixture server;
    if (!server.Ok())
        QSKIP("Dovecot did not start (make deps installs dovecot-imapd)");
    Fill(server, 60);
    QTemporaryDir dir;
    TMailStore store(dir.filePath("c/levelek.sqlite").toStdString());
    TZenkIMAP imap;
    Configure(imap, server);
    std::vector<std::string> commands;
    // Set before Connect, so that the login is in the list too.
    imap.OnCommand = [&](TObject*, const std::string& Line) { commands.push_back(Line); };
    imap.Connect();
    // The login is heard by its name only: no password reaches a listener.
    QVERIFY(std::count(commands.begin(), commands.end(), "LOGIN") +
                std::count(commands.begin(), commands.end(), "AUTHENTICATE") ==
            1);
    // Searched as a substring, so a password inside a longer line would be found as well.
    for (const std::string& c : commands)
        QVERIFY(c.find(server.Password().toStdString()) == std::string::npos);
    TFolderSync sync(imap, store);
    // With 60 messages and a first screenful of 5, 55 are left: fetched in chunks of 20, told in
    // batches of at most 7.
    sync.BatchSize = 7;
    sync.ChunkSize = 20;
    std::uint32_t validity = 0;
    std::size_t commandsAtSelect = 0;
    // Notes how many commands had been heard when the folder was selected; the count of fetches at
    // the end starts from there.
    sync.OnSelected = [&](const TImapSelected& Selected) {
        validity = Selected.UidValidity;
        commandsAtSelect = commands.size();
    };
    std::vector<std::vector<std::uint32_t>> batches;
    sync.Sync(
        "INBOX",
        [&](const std::vector<TMessageRow>& Rows) {
            // A failed check here leaves only this lambda: the test is marked as failed while Sync
            // goes on.
            QVERIFY(validity != 0); // SELECT was told before any row
            std::vector<std::uint32_t> uids;
            for (const TMessageRow& row : Rows) {
                uids.push_back(row.Uid);
                QCOMPARE(QString::fromStdString(row.Sender), QStringLiteral("Kovács Éva <eva@example.hu>"));
            }
            batches.push_back(uids);
        },
        5);
    imap.Disconnect();

    QVERIFY(!batches.empty());
    std::vector<std::uint32_t> first = batches.front();
    // Sorted because only the choice of the first UIDs is under test here, not their order inside
    // the batch.
    std::sort(first.begin(), first.end());
    QCOMPARE(first, (std::vector<std::uint32_t>{56, 57, 58, 59, 60}));
    // A multiset keeps repeats: 60 entries here and 60 distinct ones in the set below mean that no
    // UID was told twice and none was left out. With one UID missing and another repeated, the
    // first count alone would still pass.
    std::multiset<std::uint32_t> all;
    for (const auto& b : batches) {
        QVERIFY(!b.empty() && b.size() <= 7);
        all.insert(b.begin(), b.end());
    }
    QCOMPARE(all.size(), std::size_t(60));
    QCOMPARE(std::set<std::uint32_t>(all.begin(), all.end()).size(), std::size_t(60));
    QCOMPARE(store.MessageCount("INBOX"), std::size_t(60));
    // The rest goes in long commands (20 UIDs each), not one per batch told.
    const auto fetches =
        std::count_if(commands.begin() + commandsAtSelect, commands.end(),
                      [](const std::string& c) { return c.find("ENVELOPE") != std::string::npos; });
    // One command for the screenful of 5, then three for the other 55: 20, 20 and 15.
    QCOMPARE(fetches, 1 + 3);
}

// Syncs four times over one connection: the first fills the store, the second finds nothing, the
// third finds a flag set by another client and the fourth finds nothing again. The return value
// tells whether anything changed; the ENVELOPE commands heard tell whether rows were fetched anew.
void TestFolderSync::resyncWithoutCondStoreTellsOnlyChanges() {
    // A Dovecot that announces neither CONDSTORE nor QRESYNC: every flag comes back on a resync.
    DovecotFixture server({"--imap-capability",
                           "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE NAMESPACE UIDPLUS ESEARCH MOVE "
                           "SPECIAL-USE LITERAL+"});
    if (!server.Ok())
        QSKIP("Dovecot did not start (make deps installs dovecot-imapd)");
    Fill(server, 12);
    QTemporaryDir dir;
    TMailStore store(dir.filePath("c/levelek.sqlite").toStdString());
    TZenkIMAP imap;
    Configure(imap, server);
    imap.Connect();
    QVERIFY(!imap.CondStoreEnabled());
    TFolderSync sync(imap, store);
    bool envelope = false;
    // Once true, it stays true until the test resets it, so one ENVELOPE among many commands is
    // enough.
    imap.OnCommand = [&](TObject*, const std::string& Line) {
        envelope = envelope || Line.find("ENVELOPE") != std::string::npos;
    };
    sync.Sync("INBOX", {});
    QVERIFY(envelope);

    envelope = false;
    QVERIFY(!sync.Sync("INBOX", {}));
    QVERIFY(!envelope);

    {
        // A second client makes the change and is gone before the next sync, so the syncing
        // connection can learn of it only from the server.
        TZenkIMAP other;
        Configure(other, server);
        other.Connect();
        other.Select("INBOX");
        other.Store({4}, "+FLAGS", "\\Flagged");
        other.Disconnect();
    }
    QVERIFY(sync.Sync("INBOX", {}));
    // The flags of a message already in the store are updated without fetching its envelope again.
    QVERIFY(!envelope);
    QVERIFY(QString::fromStdString(store.Message("INBOX", 4)->Flags).contains("\\Flagged"));
    QVERIFY(!QString::fromStdString(store.Message("INBOX", 5)->Flags).contains("\\Flagged"));
    // The new flags are stored by now, so comparing them with the server's finds no difference.
    QVERIFY(!sync.Sync("INBOX", {}));
    imap.Disconnect();
}

// Batches merged in the orders a sync and a user bring them: the list stays newest first, each
// UID's row is where the index says, and a remembered row stays on its message.
void TestFolderSync::listModelKeepsOrderAndIndex_data() {
    QTest::addColumn<QList<QList<int>>>("batches");
    // Both ends are included: range(96, 100) is five UIDs.
    auto range = [](int From, int To) {
        QList<int> uids;
        for (int u = From; u <= To; ++u)
            uids << u;
        return uids;
    };
    // As the sync tells them: the newest screenful, then chunks newest first, each ascending.
    QTest::newRow("sync order") << QList<QList<int>>{range(96, 100), range(56, 65), range(66, 75),
                                                     range(76, 85),  range(86, 95), range(1, 25),
                                                     range(26, 55)};
    QTest::newRow("oldest first") << QList<QList<int>>{range(1, 30), range(31, 60), range(61, 100)};
    QTest::newRow("newest first") << QList<QList<int>>{range(71, 100), range(41, 70), range(1, 40)};
    // The fixed seed gives the generator the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    QList<int> shuffled = range(1, 100);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // The first two pieces overlap at positions 20 to 32, and UIDs 40 to 50 come once more at the
    // end. Together the pieces still hold all 100 UIDs, which the row count checked later relies
    // on.
    QTest::newRow("shuffled, with repeats")
        << QList<QList<int>>{shuffled.mid(0, 33), shuffled.mid(20, 40), shuffled.mid(60, 40), range(40, 50)};
}

void TestFolderSync::listModelKeepsOrderAndIndex() {
    QFETCH(QList<QList<int>>, batches);
    TMessageListModel model;
    QPersistentModelIndex remembered;
    for (const QList<int>& batch : batches) {
        std::vector<TMessageRow> rows;
        for (int uid : batch) {
            TMessageRow row;
            row.Uid = std::uint32_t(uid);
            row.Date = 1700000000 + uid * 60; // a higher UID is newer
            row.Subject = "Level " + std::to_string(uid);
            rows.push_back(row);
        }
        model.Put(rows);
        // Taken once, after the first batch. In "oldest first" it is UID 1, at row 29 by then, and
        // it must end at row 99 when the newer messages have come in above it.
        if (!remembered.isValid())
            remembered = model.index(model.RowOf(std::uint32_t(batch.front())), 1);
    }
    QCOMPARE(model.rowCount(), 100);
    // Dates rise with the UIDs, so row i must hold UID 100 - i. Both directions of the lookup are
    // checked.
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(model.UidAt(i), std::uint32_t(100 - i));
        QCOMPARE(model.RowOf(std::uint32_t(100 - i)), i);
    }
    QVERIFY(remembered.isValid());
    QCOMPARE(model.UidAt(remembered.row()), std::uint32_t(batches.front().front()));
    QCOMPARE(remembered.data().toString(), QStringLiteral("Level %1").arg(batches.front().front()));
}
