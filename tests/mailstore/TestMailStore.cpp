/*
 * Runs a SQLite-backed mail cache through real files in temporary folders and checks what can be
 * read back after reopening, rollback, refusal or a changed UIDVALIDITY. Expected rows are not
 * stored anywhere: a generator derives a row from its UID alone, so a test writes a range and
 * later rebuilds any single row to compare it. Calls pass through the public store interface,
 * except where a second SQLite connection plants a trigger to force a failing insert. File modes
 * and links are checked on disk.
 */
#include "mailstore/MailStore.h"

#include "common/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

TMessageRow Row(std::uint32_t Uid) {
    TMessageRow row;
    row.Uid = Uid;
    row.Flags = Uid % 2 ? "\\Seen" : "";
    row.ModSeq = 1000 + Uid;
    row.Sender = "Kovács Éva <eva@example.hu>";
    row.Subject = "Árvíztűrő tükörfúrógép " + std::to_string(Uid);
    row.Date = 1700000000 + Uid;
    row.Size = 2048 + Uid;
    row.HasAttachment = Uid % 10 == 0;
    row.MessageId = "m" + std::to_string(Uid) + "@example.hu";
    // UID 1 starts the thread and replies to nothing, so the empty text is exercised too; later
    // rows each answer the one before.
    row.InReplyTo = Uid > 1 ? "m" + std::to_string(Uid - 1) + "@example.hu" : "";
    row.References = row.InReplyTo;
    return row;
}

// Both ends are included and UIDs ascend: Rows(3, 6) gives 3, 4, 5, 6.
std::vector<TMessageRow> Rows(std::uint32_t First, std::uint32_t Last) {
    std::vector<TMessageRow> rows;
    for (std::uint32_t uid = First; uid <= Last; ++uid)
        rows.push_back(Row(uid));
    return rows;
}

// Permission bits without the file type, or -1 when the path can't be read. lstat looks at a link
// itself, so a link in place of the file would not pass with its target's mode.
int Mode(const QString& Path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(Path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// Tests that open a store make their own QTemporaryDir, so they don't depend on each other's
// order. The directory is declared before the store, which is therefore destroyed first, while its
// folder still exists.
class TestMailStore : public QObject {
    Q_OBJECT
private slots:
    void roundTripAcrossReopening() {
        QTemporaryDir dir;
        const std::string file = dir.filePath("levelek/fiok.sqlite").toStdString();
        // The length is given because the text holds a NUL: without it the string would end after
        // 11 bytes. The full 20 include \xff and \xfe, which are not valid UTF-8, so a body that
        // went through text conversion would come back different.
        const std::string body("From: a\r\n\r\n\0\xff\xfe bin\xC5\x91", 20);
        {
            // The levelek folder does not exist yet, so opening has to create it. The inner scope
            // closes this store before the file is opened again below.
            TMailStore store(file);
            QVERIFY(!store.Folder("INBOX"));
            // SetFolder returns true only when a known UIDVALIDITY changes; a folder seen for the
            // first time gives false.
            QVERIFY(!store.SetFolder("INBOX", {1234, 11, 77}));
            QVERIFY(!store.SetFolder("Sz&AOE-ml&AOE-k", {9, 2, 0}));
            store.PutMessages("INBOX", Rows(1, 10));
            store.PutBody("INBOX", 3, body);
            store.SetFlags("INBOX", 4, "\\Seen \\Flagged", 99);
            store.RemoveMessages("INBOX", {5});
        }
        const TMailStore store(file);
        const std::optional<TFolderState> inbox = store.Folder("INBOX");
        QVERIFY(inbox);
        QCOMPARE(inbox->UidValidity, 1234u);
        QCOMPARE(inbox->UidNext, 11u);
        QCOMPARE(inbox->HighestModSeq, 77ull);
        QCOMPARE(store.Folders(), (std::vector<std::string>{"INBOX", "Sz&AOE-ml&AOE-k"}));
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(9));
        // The count comes from kept rows, not from the folder state, where UIDNEXT is 2.
        QCOMPARE(store.MessageCount("Sz&AOE-ml&AOE-k"), std::size_t(0));
        QVERIFY(store.Message("INBOX", 3) == Row(3));
        QCOMPARE(store.Message("INBOX", 4)->Flags, std::string("\\Seen \\Flagged"));
        QCOMPARE(store.Message("INBOX", 4)->ModSeq, 99ull);
        QVERIFY(!store.Message("INBOX", 5));
        QCOMPARE(store.Body("INBOX", 3).value_or(""), body);
        // The message row exists but no body was put for it; the two are kept independently.
        QVERIFY(!store.Body("INBOX", 4));
        QCOMPARE(store.Uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    }

    // A resync writes what differs and says so; without CONDSTORE (modseq 0) the modseq kept stays.
    void setFlagsReportsOnlyAChange_data() {
        // Qt Test calls this _data slot first, then runs the test once per row. Names and types
        // here must match the QFETCH lines.
        QTest::addColumn<QString>("flags");
        QTest::addColumn<qulonglong>("modseq");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("storedFlags");
        QTest::addColumn<qulonglong>("storedModSeq");
        // Row 3 is kept with "\\Seen" and modseq 1003.
        QTest::newRow("same flags, no modseq") << "\\Seen" << 0ull << false << "\\Seen" << 1003ull;
        QTest::newRow("same flags, same modseq") << "\\Seen" << 1003ull << false << "\\Seen" << 1003ull;
        QTest::newRow("new flags, no modseq")
            << "\\Seen \\Flagged" << 0ull << true << "\\Seen \\Flagged" << 1003ull;
        QTest::newRow("same flags, new modseq") << "\\Seen" << 2000ull << true << "\\Seen" << 2000ull;
        // Empty flags are a real new value, not a sign for "leave as is", unlike modseq 0.
        QTest::newRow("flags cleared") << "" << 2001ull << true << "" << 2001ull;
    }
    void setFlagsReportsOnlyAChange() {
        QFETCH(QString, flags);
        QFETCH(qulonglong, modseq);
        QFETCH(bool, changed);
        QFETCH(QString, storedFlags);
        QFETCH(qulonglong, storedModSeq);
        QTemporaryDir dir;
        TMailStore store(dir.filePath("fiok.sqlite").toStdString());
        store.PutMessages("INBOX", Rows(1, 5));
        QCOMPARE(store.SetFlags("INBOX", 3, flags.toStdString(), modseq), changed);
        QCOMPARE(QString::fromStdString(store.Message("INBOX", 3)->Flags), storedFlags);
        QCOMPARE(qulonglong(store.Message("INBOX", 3)->ModSeq), storedModSeq);
        // The neighbours and an unknown UID are untouched.
        QVERIFY(store.Message("INBOX", 2) == Row(2));
        QVERIFY(store.Message("INBOX", 4) == Row(4));
        // An update never inserts: a UID with no row reports no change.
        QVERIFY(!store.SetFlags("INBOX", 99, "\\Seen", 5));
    }

    void changedUidValidityEmptiesOnlyThatFolder() {
        QTemporaryDir dir;
        TMailStore store(dir.filePath("c.sqlite").toStdString());
        store.SetFolder("INBOX", {1, 4, 0});
        store.SetFolder("Elküldött", {1, 3, 0});
        store.PutMessages("INBOX", Rows(1, 3));
        store.PutMessages("Elküldött", Rows(1, 2));
        store.PutBody("INBOX", 1, "body");
        // Same UIDVALIDITY, new UIDNEXT: the rows stay.
        QVERIFY(!store.SetFolder("INBOX", {1, 5, 8}));
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(3));
        // A new UIDVALIDITY means old UIDs no longer name the same messages, so rows and bodies
        // go, and the call returns true so the caller knows to fetch again.
        QVERIFY(store.SetFolder("INBOX", {2, 1, 0}));
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(0));
        QVERIFY(!store.Body("INBOX", 1));
        QCOMPARE(store.Folder("INBOX")->UidValidity, 2u);
        QCOMPARE(store.MessageCount("Elküldött"), std::size_t(2));
        store.RemoveFolder("Elküldött");
        QVERIFY(!store.Folder("Elküldött"));
        QCOMPARE(store.MessageCount("Elküldött"), std::size_t(0));
    }

    void tenThousandRowsInOneTransactionAndPages() {
        QTemporaryDir dir;
        TMailStore store(dir.filePath("big.sqlite").toStdString());
        const std::vector<TMessageRow> rows = Rows(1, 10000);
        store.PutMessages("INBOX", rows);
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(10000));
        // The newest screenful first, then any page the list asks for.
        const std::vector<TMessageRow> first = store.Messages("INBOX", 0, 50);
        // Pages run from the highest UID down, with an offset and a limit: offset 0 gives 10000 to
        // 9951, so index 7 is 9993. Offset 9990 leaves only UIDs 10 to 1, and an offset at the end
        // gives an empty list.
        QCOMPARE(first.size(), std::size_t(50));
        QCOMPARE(first.front().Uid, 10000u);
        QCOMPARE(first.back().Uid, 9951u);
        QVERIFY(first[7] == Row(9993));
        const std::vector<TMessageRow> last = store.Messages("INBOX", 9990, 50);
        QCOMPARE(last.size(), std::size_t(10));
        QCOMPARE(last.back().Uid, 1u);
        QVERIFY(store.Messages("INBOX", 10000, 50).empty());
    }

    // Texts that are not UTF-8 are kept as a QString would make them; a row put again replaces it.
    void rowsKeptAsGivenAndReplaced() {
        QTemporaryDir dir;
        TMailStore store(dir.filePath("r.sqlite").toStdString());
        TMessageRow odd = Row(7);
        // The space after \xff also ends the hex escape; a b directly behind it would be read as
        // another digit.
        odd.Subject = "a\xff b";
        odd.Flags = "\\Seen $\xc5";
        // The largest value a signed 64-bit SQLite integer holds. The size below needs more than
        // 32 bits, and the negative date needs a signed column.
        odd.ModSeq = 9223372036854775807ull;
        odd.Size = 5000000000ull;
        odd.Date = -86400;
        store.PutMessages("Sz&AOE-ml&AOE-k", {Row(6), odd});
        const std::optional<TMessageRow> kept = store.Message("Sz&AOE-ml&AOE-k", 7);
        QVERIFY(kept);
        // Each bad byte becomes U+FFFD, which is EF BF BD in UTF-8, so the stored text is longer
        // than the one given.
        QCOMPARE(kept->Subject, std::string("a\xEF\xBF\xBD b"));
        QCOMPARE(kept->Flags, std::string("\\Seen $\xEF\xBF\xBD"));
        QCOMPARE(kept->ModSeq, odd.ModSeq);
        QCOMPARE(kept->Size, odd.Size);
        QCOMPARE(kept->Date, odd.Date);
        QVERIFY(store.Message("Sz&AOE-ml&AOE-k", 6) == Row(6));
        TMessageRow again = Row(6);
        again.Subject = "más";
        store.PutMessages("Sz&AOE-ml&AOE-k", {again});
        QVERIFY(store.Message("Sz&AOE-ml&AOE-k", 6) == again);
        QCOMPARE(store.MessageCount("Sz&AOE-ml&AOE-k"), std::size_t(2));
    }

    // A refused row is a write error; the batch keeps nothing, and the next batch is written.
    void refusedRowIsWriteErrorAndKeepsNothing() {
        QTemporaryDir dir;
        const QString file = dir.filePath("w.sqlite");
        TMailStore store(file.toStdString());
        store.PutMessages("INBOX", Rows(1, 2));
        {
            // The connection has its own name to stay apart from the store's. The scope ends db
            // and query before removeDatabase, which warns about a connection still in use
            // otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuser"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // A trigger lives in the database file, so it also acts on the store's open
            // connection. RAISE(ABORT) undoes only the failing statement; rows 3 and 4, inserted
            // before 5, vanish only if the store rolls back the whole batch.
            QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.uid = 5 "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refuser"));
        try {
            store.PutMessages("INBOX", Rows(3, 6));
            QFAIL("the refused row was kept");
        } catch (const EMailStoreError& e) {
            QCOMPARE(e.Kind, EMailStoreError::skWrite);
            QVERIFY2(QByteArray(e.what()).contains("refused"), e.what());
        }
        QCOMPARE(store.Uids("INBOX"), (std::vector<std::uint32_t>{1, 2}));
        // UID 5 is left out because the trigger is still there. Success here shows that the failed
        // batch left no transaction open.
        store.PutMessages("INBOX", Rows(6, 8));
        QCOMPARE(store.Uids("INBOX"), (std::vector<std::uint32_t>{1, 2, 6, 7, 8}));
    }

    void unfinishedTransactionKeepsNothing() {
        QTemporaryDir dir;
        TMailStore store(dir.filePath("t.sqlite").toStdString());
        store.PutMessages("INBOX", Rows(1, 2));
        {
            TMailStore::TTransaction transaction(store);
            // PutMessages must join the outer transaction here: committing by itself would make
            // these 498 rows survive the rollback.
            store.PutMessages("INBOX", Rows(3, 500));
            store.SetFolder("INBOX", {7, 501, 0});
            QCOMPARE(store.MessageCount("INBOX"), std::size_t(500)); // seen inside the transaction
            // Left without Commit, as when a fetch fails half way.
        }
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(2));
        // Rows alone don't create a folder state, so after the rollback there are two messages and
        // no state.
        QVERIFY(!store.Folder("INBOX"));
        {
            TMailStore::TTransaction transaction(store);
            store.PutMessages("INBOX", Rows(3, 4));
            transaction.Commit();
        }
        QCOMPARE(store.MessageCount("INBOX"), std::size_t(4));
    }

    void fileIsPrivateAndNeverALink() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("state/levelek");
        const QString file = folder + "/a.sqlite";
        {
            TMailStore store(file.toStdString());
            store.PutMessages("INBOX", Rows(1, 3));
        }
        QCOMPARE(Mode(folder), 0700);
        QCOMPARE(Mode(file), 0600);
        // An older cache that others could read is made private when opened.
        QFile::setPermissions(file,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        { TMailStore store(file.toStdString()); }
        QCOMPARE(Mode(file), 0600);

        // The target is never created, so the link dangles. SQLite following it would create the
        // file there, which the exists check below would notice.
        const QString target = dir.filePath("elsewhere.sqlite");
        QVERIFY(QFile::link(target, folder + "/link.sqlite"));
        try {
            TMailStore store((folder + "/link.sqlite").toStdString());
            QFAIL("a link was opened");
        } catch (const EMailStoreError& e) {
            QCOMPARE(e.Kind, EMailStoreError::skOpen);
        }
        QVERIFY(!QFile::exists(target));
        // A folder where the file should be: refused for root as well.
        QVERIFY(QDir().mkpath(folder + "/dir.sqlite"));
        QVERIFY_THROWS_EXCEPTION(EMailStoreError, TMailStore((folder + "/dir.sqlite").toStdString()));
    }

    void accountKeyMakesOneFileName() {
        const std::string path = TMailStore::PathFor("imap:../../user@mail.example.hu:993");
        // With an unescaped slash in the key, rfind would cut the name short and the comparison
        // would fail. Encoding '/' as %2F keeps the dots inside one file name, so they can't climb
        // out of the folder.
        const std::string name = path.substr(path.rfind('/') + 1);
        QCOMPARE(QString::fromStdString(name),
                 QStringLiteral("imap%3A..%2F..%2Fuser@mail.example.hu%3A993.sqlite"));
        QVERIFY(path.find("/levelek/") != std::string::npos);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class.
WEB_TEST_MAIN(TestMailStore)
#include "TestMailStore.moc"
