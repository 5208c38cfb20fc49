/*
 * Checks the string list in two roles: as a text file, and as a searchable list that can be kept
 * sorted. The file tests write or read raw bytes beside the list's own load and save, so line ends
 * are checked exactly. Failure tests also check what survives: the list after a failed load, and
 * the old file after a failed save. The lookup tests cover comparison without regard to case,
 * duplicates and bad indexes.
 */
#include "TestStringList.h"

#include "platform/core/Locale.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {
QStringList Entries(const TStringList& L) {
    QStringList result;
    for (const std::string& s : L)
        result << QString::fromStdString(s);
    return result;
}

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    // The marker differs from empty content, so a missing file cannot pass for an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}
} // namespace

void TestStringList::readsLineEnds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    const QStringList abc{"a", "b", "c"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << abc;
    QTest::newRow("LF only") << QByteArray("a\nb\nc\n") << abc;
    QTest::newRow("CR only") << QByteArray("a\rb\rc\r") << abc;
    QTest::newRow("mixed") << QByteArray("a\rb\nc\r\n") << abc;
    QTest::newRow("last line without line end") << QByteArray("a\r\nb\r\nc") << abc;
    // The length is passed because QByteArray would otherwise stop at the NUL itself; c is still
    // an entry, while d and e are dropped.
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\r\nc\0d\r\ne\r\n", 13) << abc;
    QTest::newRow("empty line between") << QByteArray("a\n\nb\n") << QStringList{"a", "", "b"};
    QTest::newRow("empty CR LF line between") << QByteArray("a\r\n\r\nb") << QStringList{"a", "", "b"};
    // Only CR followed by LF counts as one end: here LF ends "a" and CR ends an empty line.
    QTest::newRow("LF CR is two line ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // A line end closes an entry even when nothing precedes it, so this gives one empty entry and
    // an empty file gives none.
    QTest::newRow("one line end only") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestStringList::readsLineEnds() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QTemporaryDir dir;
    const QString path = dir.filePath("list.l");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    TStringList list;
    // Must be gone after the load, which replaces the entries and does not append.
    list.Add("old entry");
    list.LoadFromFile(path.toStdString());
    QCOMPARE(Entries(list), entries);
}

void TestStringList::writesEveryEntryWithCrLf() {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.l");
    TStringList list{"http://a/", "", "b"};
    list.SaveToFile(path.toStdString());
    QCOMPARE(ReadAll(path), QByteArray("http://a/\r\n\r\nb\r\n"));
    TStringList empty;
    // Saving no entries over the earlier file must leave it with no bytes, not even a line end.
    empty.SaveToFile(path.toStdString());
    QCOMPARE(ReadAll(path), QByteArray());
}

void TestStringList::loadErrorsNameTheFullPath() {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/list.l");
    // The failed load must leave this entry in place.
    TStringList list{"kept"};
    try {
        list.LoadFromFile(path.toStdString());
        QFAIL("no error");
    } catch (const EFOpenError& e) {
        QCOMPARE(QString::fromStdString(e.Message()), "Cannot open file " + path);
    }
    QCOMPARE(Entries(list), QStringList{"kept"});
}

void TestStringList::failedSaveLeavesTheOldFileWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.l");
    TStringList{"old"}.SaveToFile(path.toStdString());
    // A file size limit makes the write fail half way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. With SIGXFSZ
    // ignored, a write past it returns an error instead of ending the process.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    TStringList big;
    // 1000 entries of 40 characters plus CR LF make 42000 bytes, well over the 4096 allowed.
    for (int i = 0; i < 1000; ++i)
        big.Add(std::string(40, 'x'));
    QString message;
    try {
        big.SaveToFile(path.toStdString());
    } catch (const EFCreateError& e) {
        message = QString::fromStdString(e.Message());
    }
    // Lifted before the checks, since a failed one returns at once and would leave the limit on
    // for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(message, "Cannot create file " + path);
    QCOMPARE(ReadAll(path), QByteArray("old\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.l"}); // no temporary left
}

void TestStringList::saveOverAFolderFails() {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.l");
    QVERIFY(QDir(dir.path()).mkdir("list.l"));
    QVERIFY_THROWS_EXCEPTION(EFCreateError, TStringList{"x"}.SaveToFile(path.toStdString()));
    QVERIFY(QFileInfo(path).isDir());
}

void TestStringList::sortedModeIgnoresCase() {
    TStringList list{"delta", "Bravo", "alpha", "Charlie"};
    list.SetSorted(true);
    QCOMPARE(Entries(list), (QStringList{"alpha", "Bravo", "Charlie", "delta"}));
    // The list drops the entry and returns the index of the equal one it holds, "Bravo" at 1.
    QCOMPARE(list.Add("BRAVO"), 1); // ignored as a duplicate
    QCOMPARE(list.Count(), 4);
    list.Duplicates = TDuplicates::dupAccept;
    list.Add("beta");
    QCOMPARE(list.IndexOf("BETA"), 1); // alpha, beta, Bravo, ...
    QCOMPARE(list.Count(), 5);
    int index = -1;
    // On a miss, Find still sets index to the place where the text would go: alpha, beta, Bravo,
    // then "bz" at 3, before Charlie.
    QVERIFY(!list.Find("bz", index));
    QCOMPARE(index, 3); // after Bravo
    // A sorted list picks the place itself, so inserting at a given index raises.
    QVERIFY_THROWS_EXCEPTION(EListError, list.Insert(0, "x"));
}

void TestStringList::indexOfIgnoresCaseUnderTheLocale() {
    TStringList list{"http://A/", "ÁRVÍZTŰRŐ", "http://a/"};
    // Entries 0 and 2 both match when case is ignored; the first one wins.
    QCOMPARE(list.IndexOf("HTTP://a/"), 0);
    QCOMPARE(list.IndexOf("árvíztűrő"), 1);
    // Case is ignored but accents are not.
    QCOMPARE(list.IndexOf("arvizturo"), -1);
    // By byte value "B" and "Z" come before "a", so both of these checks would fail under a plain
    // byte comparison.
    QVERIFY(AnsiCompareText("apple", "Banana") < 0);
    QVERIFY(AnsiCompareText("Zebra", "apple") > 0);
}

void TestStringList::badIndexRaises() {
    TStringList list{"a"};
    try {
        // With one entry the only valid index is 0, so 1 is the first one out of range, and the
        // message carries it.
        list.Get(1);
        QFAIL("no error");
    } catch (const EListError& e) {
        QCOMPARE(QString::fromStdString(e.Message()), QString("List index out of bounds (1)"));
    }
    QVERIFY_THROWS_EXCEPTION(EListError, list.Delete(-1));
}
