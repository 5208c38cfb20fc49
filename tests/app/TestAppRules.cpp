// The browser window's rules without the window: the address history and the favorites list.

#include "app/AddressHistory.h"
#include "app/Favorites.h"
#include "common/TestMain.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {
std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

QStringList Texts(const std::vector<std::string>& Entries) {
    QStringList texts;
    for (const std::string& e : Entries)
        texts << QString::fromLocal8Bit(e);
    return texts;
}

std::vector<std::string> Bytes(const QStringList& Texts) {
    std::vector<std::string> entries;
    for (const QString& t : Texts)
        entries.push_back(Local(t));
    return entries;
}

QByteArray ReadFile(const QString& Name) {
    QFile f(Name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

bool WriteFile(const QString& Name, const QByteArray& Bytes) {
    QFile f(Name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}
} // namespace

class TestAppRules : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QString Path(const QString& Name) const { return FDir.filePath(Name); }

private slots:
    // ---- address history ----

    void goRule_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("new text") << QStringList{"a", "b"} << "c"
                                  << "c" << -1 << QStringList{"a", "b", "c"};
        QTest::newRow("middle entry but for case") << QStringList{"a", "http://x/", "b"} << "HTTP://X/"
                                                   << "HTTP://X/" << 1 << QStringList{"a", "b", "HTTP://X/"};
        QTest::newRow("accented letters ignore case too")
            << QStringList{QStringLiteral("árvíz"), "b"} << QStringLiteral("ÁRVÍZ") << QStringLiteral("ÁRVÍZ")
            << 0 << QStringList{"b", QStringLiteral("ÁRVÍZ")};
        QTest::newRow("of equal entries only the first goes") << QStringList{"x", "p", "y", "p"} << "p"
                                                              << "p" << 1 << QStringList{"x", "y", "p", "p"};
        QTest::newRow("the box's text decides, the typed text is kept")
            << QStringList{"a", "b"} << "typed"
            << "a" << 0 << QStringList{"b", "typed"};
        QTest::newRow("empty history") << QStringList{} << ""
                                       << "" << -1 << QStringList{""};
        QTest::newRow("user and password are left out")
            << QStringList{"a"} << "http://anna:titok@example.org/x?y=1"
            << "http://anna:titok@example.org/x?y=1" << -1 << QStringList{"a", "http://example.org/x?y=1"};
        QTest::newRow("the same address without them moves last")
            << QStringList{"http://example.org/", "b"} << "https://anna:titok@EXAMPLE.org/"
            << "http://anna:titok@example.org/" << 0 << QStringList{"b", "https://EXAMPLE.org/"};
        QTest::newRow("a user name alone")
            << QStringList{} << "ftp://anna@ftp.example.org/pub"
            << "ftp://anna@ftp.example.org/pub" << -1 << QStringList{"ftp://ftp.example.org/pub"};
        QTest::newRow("typed without a scheme")
            << QStringList{} << "anna:titok@example.org:8080/a"
            << "anna:titok@example.org:8080/a" << -1 << QStringList{"example.org:8080/a"};
        QTest::newRow("an @ in the password")
            << QStringList{} << "http://anna:ti@tok@example.org/"
            << "http://anna:ti@tok@example.org/" << -1 << QStringList{"http://example.org/"};
        QTest::newRow("an @ after the host stays")
            << QStringList{} << "http://example.org/@anna?to=a@b"
            << "http://example.org/@anna?to=a@b" << -1 << QStringList{"http://example.org/@anna?to=a@b"};
        QTest::newRow("a mail address stays")
            << QStringList{} << "mailto:anna@example.org"
            << "mailto:anna@example.org" << -1 << QStringList{"mailto:anna@example.org"};
        QTest::newRow("words stay") << QStringList{} << "hello world"
                                    << "hello world" << -1 << QStringList{"hello world"};
    }
    void goRule() {
        QFETCH(QStringList, before);
        QFETCH(QString, typed);
        QFETCH(QString, current);
        QFETCH(int, removed);
        QFETCH(QStringList, after);
        QByteArray file;
        for (const QString& e : before)
            file += e.toLocal8Bit() + "\r\n";
        QVERIFY(WriteFile(Path("list.l"), file));
        TAddressHistory history;
        history.LoadFromFile(Local(Path("list.l")));
        QCOMPARE(Texts(history.Entries()), before);
        QCOMPARE(history.Go(Local(typed), Local(current)), removed);
        QCOMPARE(Texts(history.Entries()), after);
    }

    void historyFileLineEnds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("LF only") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("CR only") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("empty line between") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("NUL kept inside its entry")
            << QByteArray("a\r\nb\0c\r\nd\r\n", 11) << QStringList{"a", QString::fromLatin1("b\0c", 3), "d"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("8-bit text") << QString("árvíztűrő\r\n").toLocal8Bit() << QStringList{"árvíztűrő"};
    }
    // Read as lines, written back with CR LF after every entry.
    void historyFileLineEnds() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QVERIFY(WriteFile(Path("list.l"), file));
        TAddressHistory history;
        history.LoadFromFile(Local(Path("list.l")));
        QCOMPARE(Texts(history.Entries()), entries);
        history.SaveToFile(Local(Path("out.l")));
        QByteArray expected;
        for (const QString& e : entries)
            expected += e.toLocal8Bit() + "\r\n";
        QCOMPARE(ReadFile(Path("out.l")), expected);
    }

    // Entries hold the bytes read: a NUL or a byte that is not valid in the code page never cuts
    // or changes an entry, and the file goes back byte for byte; an entry added is written in
    // the code page.
    void historyKeepsItsBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("entries");
        QTest::newRow("NUL in the middle") << QByteArrayLiteral("http://a/\r\nx\0y\r\nhttp://b/\r\n") << 3;
        QTest::newRow("Latin-1 in a UTF-8 session") << QByteArray("caf\xe9\r\nhttp://b/\r\n") << 2;
        QTest::newRow("lone continuation and lead bytes") << QByteArray("\x80\r\n\xc3\r\n") << 2;
        QTest::newRow("large") << QByteArray(256 * 1024, '\xe9') + "\r\n" << 1;
    }
    void historyKeepsItsBytes() {
        QFETCH(QByteArray, file);
        QFETCH(int, entries);
        QVERIFY(WriteFile(Path("list.l"), file));
        TAddressHistory history;
        history.LoadFromFile(Local(Path("list.l")));
        QCOMPARE(history.Count(), entries);
        history.SaveToFile(Local(Path("list.l")));
        QCOMPARE(ReadFile(Path("list.l")), file);

        // GO with a new address: the other entries stay as they were.
        history.Go(Local(QStringLiteral("http://új/")), Local(QStringLiteral("http://új/")));
        history.SaveToFile(Local(Path("list.l")));
        QCOMPARE(ReadFile(Path("list.l")), file + QStringLiteral("http://új/\r\n").toLocal8Bit());
    }

    // A missing file: "Cannot open file", entries kept; an unwritable one: "Cannot create file",
    // the old file whole.
    void historyFileFailures() {
        TAddressHistory history;
        QVERIFY(WriteFile(Path("h.l"), "a\r\n"));
        history.LoadFromFile(Local(Path("h.l")));
        try {
            history.LoadFromFile(Local(Path("none.l")));
            QFAIL("a missing file loaded");
        } catch (const EFOpenError& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), "Cannot open file " + Path("none.l"));
        }
        QCOMPARE(Texts(history.Entries()), QStringList{"a"});
        QVERIFY(QDir().mkpath(Path("dir.l")));
        try {
            history.SaveToFile(Local(Path("dir.l")));
            QFAIL("a folder was written as a file");
        } catch (const EFCreateError& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), "Cannot create file " + Path("dir.l"));
        }
    }

    // ---- favorites ----

    void favoritesLoadAddSave() {
        QVERIFY(WriteFile(Path("kedv.list"), "k1\nk2\r\n"));
        TFavoritesList favorites;
        favorites.Add("before");
        favorites.LoadFromFile(Local(Path("kedv.list")));
        QCOMPARE(Texts(favorites.Entries()), (QStringList{"k1", "k2"}));
        favorites.Add("");
        favorites.AddAll(Bytes({"i1", QStringLiteral("ő")}));
        favorites.SaveToFile(Local(Path("kedv.list")));
        QCOMPARE(ReadFile(Path("kedv.list")),
                 "k1\r\nk2\r\n\r\ni1\r\n" + QStringLiteral("ő").toLocal8Bit() + "\r\n");

        try {
            favorites.LoadFromFile(Local(Path("none.list")));
            QFAIL("a missing file loaded");
        } catch (const EFOpenError&) {
        }
        QCOMPARE(favorites.Count(), 5);
    }

    // Imported entries go to the end of the file; a missing file is made.
    void favoritesAppendToFile() {
        const std::string file = Local(Path("append.list"));
        QFile::remove(Path("append.list"));
        TFavoritesList::AppendToFile(file, Bytes({"i1"}));
        QCOMPARE(ReadFile(Path("append.list")), QByteArray("i1\r\n"));
        QVERIFY(WriteFile(Path("append.list"), QByteArrayLiteral("k\0\xe9\n")));
        TFavoritesList::AppendToFile(file, Bytes({"i2", "i3"}));
        QCOMPARE(ReadFile(Path("append.list")), QByteArrayLiteral("k\0\xe9\r\ni2\r\ni3\r\n"));
        // There but not readable: nothing is written.
        QVERIFY(QDir().mkpath(Path("dir.list")));
        QVERIFY_THROWS_EXCEPTION(EFOpenError,
                                 TFavoritesList::AppendToFile(Local(Path("dir.list")), Bytes({"x"})));
    }

    // A pipe, a link to a device and an oversized file named .url are skipped; the scan ends.
    void favoritesScanReadsRegularFilesOnly() {
        const QString fav = Path("Hostile");
        QVERIFY(QDir().mkpath(fav));
        QVERIFY(WriteFile(fav + "/a.url", "[InternetShortcut]\r\nURL=http://a.example/\r\n"));
        QVERIFY(::mkfifo(QFile::encodeName(fav + "/pipe.url").constData(), 0600) == 0);
        QVERIFY(QFile::link("/dev/zero", fav + "/zero.url"));
        QVERIFY(WriteFile(fav + "/big.url",
                          "[InternetShortcut]\r\nURL=http://big.example/\r\n" + QByteArray(64 * 1024, ';')));
        QVERIFY(WriteFile(fav + "/z.url", "[InternetShortcut]\r\nURL=http://z.example/\r\n"));
        QCOMPARE(Texts(TFavoritesList::CollectFavoriteUrls(Local(fav))),
                 (QStringList{"http://a.example/", "http://z.example/"}));
    }

    // A folder's own shortcuts first (name order, letter case ignored), then each sub-folder;
    // dot folders, other files and folder links back into the tree are left out.
    void favoritesScan() {
        const QString fav = Path("Favorites");
        for (const char* d : {"S", ".x", "T/U"})
            QVERIFY(QDir(fav).mkpath(d));
        auto shortcut = [](const QByteArray& Url) { return "[InternetShortcut]\r\nURL=" + Url + "\r\n"; };
        QVERIFY(WriteFile(fav + "/a.url", shortcut("http://a.example/")));
        QVERIFY(WriteFile(fav + "/S/c.url", shortcut("http://c.example/")));
        QVERIFY(WriteFile(fav + "/b.URL",
                          "[DEFAULT]\r\nBASEURL=x\r\n[InternetShortcut]\r\nurl=http://b.example/\r\n"));
        QVERIFY(WriteFile(fav + "/.x/hidden.url", shortcut("http://hidden.example/")));
        QVERIFY(WriteFile(fav + "/nokey.url", "[InternetShortcut]\r\nIconIndex=0\r\n"));
        QVERIFY(WriteFile(fav + "/notes.txt", shortcut("http://not-a-shortcut.example/")));
        QVERIFY(WriteFile(fav + "/T/U/d.url", shortcut("http://d.example/")));
        QVERIFY(QFile::link(fav, fav + "/S/loop"));
        QVERIFY(QFile::link(fav + "/T", fav + "/T/U/up"));
        QVERIFY(QFile::link(fav + "/S", fav + "/Z"));
        QCOMPARE(Texts(TFavoritesList::CollectFavoriteUrls(Local(fav))),
                 (QStringList{"http://a.example/", "http://b.example/", "", "http://c.example/",
                              "http://d.example/"}));

        QVERIFY(QDir().mkpath(Path("Empty")));
        QVERIFY(TFavoritesList::CollectFavoriteUrls(Local(Path("Empty"))).empty());
        QVERIFY(TFavoritesList::CollectFavoriteUrls(Local(Path("Missing"))).empty());
    }
};

WEB_TEST_MAIN(TestAppRules)
#include "TestAppRules.moc"
