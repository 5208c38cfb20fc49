/*
 * Tests how a proposed download name becomes a usable one, how a finished file gets its final name
 * and how text is made fit for one line. Table-driven tests get their rows from the _data function
 * of the same name, and QFETCH looks a column up by name and type, so both must match addColumn.
 * Tests that touch the disk make their own temporary folder, removed when the function returns, so
 * no row sees another row's files.
 */
#include "TestFileNames.h"

#include "platform/core/FileNames.h"
#include "platform/core/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

void TestFileNames::downloadNames_data() {
    QTest::addColumn<QString>("name");
    // Two more prefixes are understood by downloadNames: "@x" makes x a dangling link and "/x"
    // makes it a folder.
    QTest::addColumn<QStringList>("present"); // files in the folder, and "~x": x taken by a running download
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << "a.txt" << QStringList{"b.txt"} << "a.txt";
    // The first number is taken too, so the search has to go on to 2.
    QTest::newRow("taken") << "a.txt" << QStringList{"a.txt", "a (1).txt"} << "a (2).txt";
    // a.txt itself is free here; its .part file alone is enough to make the name count as taken.
    QTest::newRow("a temporary file counts") << "a.txt" << QStringList{"a.txt.part"} << "a (1).txt";
    QTest::newRow("running download") << "a.txt" << QStringList{"~a.txt"} << "a (1).txt";
    // The number goes before the whole .tar.gz, not just before .gz.
    QTest::newRow("two extensions") << "a.tar.gz" << QStringList{"a.tar.gz"} << "a (1).tar.gz";
    QTest::newRow("no extension") << "README" << QStringList{"README"} << "README (1)";
    QTest::newRow("a dangling link counts") << "a.txt" << QStringList{"@a.txt"} << "a (1).txt";
    QTest::newRow("a folder counts") << "a.txt" << QStringList{"/a.txt"} << "a (1).txt";
    QTest::newRow("a temporary file of the engine counts")
        << "a.txt" << QStringList{"a.txt.part.download"} << "a (1).txt";
    // The name has 250 + 4 = 254 bytes and is first cut to 237 + 4 = 241. As that one exists, the
    // stem gives up four more bytes for " (1)": 233 + 4 + 4 = 241 again. With the 14 bytes of
    // .part.download added, 241 comes to 255, the limit checked in safeDownloadNames.
    QTest::newRow("numbered within 241 bytes")
        << QString(250, 'x') + ".txt" << QStringList{QString(237, 'x') + ".txt"}
        << QString(233, 'x') + " (1).txt";
}

void TestFileNames::downloadNames() {
    QFETCH(QString, name);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QSet<QString> taken;
    for (const QString& p : present) {
        if (p.startsWith('~')) {
            // Goes into the set alone and makes no file, so the name can be found taken only
            // through the third argument.
            taken.insert(p.mid(1));
            continue;
        }
        if (p.startsWith('@')) {
            // The target is never created. An existence check that follows links would call this
            // name free.
            QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath(p.mid(1))));
            continue;
        }
        if (p.startsWith('/')) {
            QVERIFY(QDir(folder.path()).mkdir(p.mid(1)));
            continue;
        }
        QFile f(folder.filePath(p));
        // Opening for writing creates the file; it stays empty, since only its name matters.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(UniqueDownloadName(folder.path(), name, taken), expected);
}

void TestFileNames::safeDownloadNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // The last part of this address is a usable name, "get", so a row fails if the address wins
    // over the name given.
    const QString plain = "http://h.example/get";
    QTest::newRow("plain") << "jelentés 2024.pdf" << plain << "jelentés 2024.pdf";
    // The NUL is appended as a QChar because a plain literal would end at it before reaching the
    // function.
    QTest::newRow("cut at NUL") << QString("important.txt") + QChar(0) + "x" << plain << "important.txt";
    QTest::newRow("parent folders") << "../../x.bin" << plain << "x.bin";
    QTest::newRow("absolute") << "/etc/passwd" << plain << "passwd";
    QTest::newRow("backslash") << "..\\..\\a\\b.txt" << plain << "b.txt";
    QTest::newRow("hidden") << ".bashrc" << plain << "bashrc";
    // Folders go first, then leading dots: the dot of .config is dropped with its folder and
    // x.desktop needs no change.
    QTest::newRow("hidden in a folder") << ".config/autostart/x.desktop" << plain << "x.desktop";
    // One underscore for each control character; the printable rest of the escape sequence,
    // "[31m", stays.
    QTest::newRow("controls") << QString("c\x01t\x1b[31mrl\x7f.txt") << plain << "c_t_[31mrl_.txt";
    QTest::newRow("C1 control") << QString("a") + QChar(0x85) + "b.txt" << plain << "a_b.txt";
    QTest::newRow("CR LF") << "a\r\nb.txt" << plain << "a__b.txt";
    QTest::newRow("right-to-left override")
        << QString("invoice") + QChar(0x202e) + "txt.exe" << plain << "invoice_txt.exe";
    QTest::newRow("isolates") << QString("a") + QChar(0x2066) + "b" + QChar(0x2069) + ".txt" << plain
                              << "a_b_.txt";
    // Marks that reorder or hide part of the name, line separators, and slashes that are none.
    for (const char16_t c : {0x200e, 0x200f, 0x061c, 0x202a, 0x202d, 0x2067, 0x200b, 0x200d, 0x2060, 0xfeff,
                             0x2028, 0x2029, 0xff0f, 0x2215, 0x29f8, 0x2044, 0xff3c, 0x2216})
        QTest::newRow(qPrintable(QString("U+%1").arg(unsigned(c), 4, 16, QChar('0'))))
            << QString("a") + QChar(c) + "b.txt" << plain << "a_b.txt";
    // The look-alike slashes become underscores and do not split the name as real ones do: "..",
    // "_etc", "_passwd" joined, then the leading dots removed.
    QTest::newRow("look-alike path") << QString("..") + QChar(0xff0f) + "etc" + QChar(0x2215) + "passwd"
                                     << plain << "_etc_passwd";
    QTest::newRow("trailing dots and spaces") << "  a.txt. . " << plain << "a.txt";
    // Nothing is left of the name, so the last part of the address is used, with %20 decoded to a
    // space.
    QTest::newRow("only dots") << ".."
                               << "http://h.example/dir/file%20name.zip"
                               << "file name.zip";
    // A name taken from the address loses its leading dot as well.
    QTest::newRow("empty, address names it") << ""
                                             << "http://h.example/a/.hidden.tar.gz"
                                             << "hidden.tar.gz";
    QTest::newRow("empty, address names nothing") << ""
                                                  << "http://h.example/"
                                                  << "letoltes";
    // 296 + 4 characters are cut to 251 + 4 = 255; the stem is shortened and the extension kept.
    QTest::newRow("300 characters") << QString(296, 'a') + ".txt" << plain << QString(251, 'a') + ".txt";
    // Two bytes each: the cut falls between characters, never inside one.
    QTest::newRow("300 accented") << QString(300, QChar(0xe1)) + ".txt" << plain
                                  << QString(125, QChar(0xe1)) + ".txt";
    // An accent joined to its letter stays with it.
    QTest::newRow("combining accent")
        << QString(250, 'a') + QString("e") + QChar(0x301) + "bbb.txt" << plain << QString(250, 'a') + ".txt";
}

void TestFileNames::safeDownloadNames() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const QString safe = SafeDownloadName(name, QUrl(url));
    QCOMPARE(safe, expected);
    // The limit counts UTF-8 bytes, not characters. 125 two-byte letters and ".txt" make 254, and
    // one letter more would make 256. In the combining accent row the stem may have 251 bytes: 250
    // a's and the e would fit, but not the two bytes of the accent, so the e goes too.
    QVERIFY(safe.toUtf8().size() <= 255);
}

void TestFileNames::moveIntoPlace() {
    QTemporaryDir folder;
    const QString from = folder.filePath("a.part"), to = folder.filePath("a.txt");
    QFile f(from);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("new");
    // Closing flushes the buffered bytes, so the file is complete before it is moved.
    f.close();
    // Taken by a dangling link: the link stays, nothing is written where it points.
    QVERIFY(QFile::link(folder.filePath("nowhere"), to));
    // Cleared so that an error left over from an earlier call cannot supply the expected one.
    errno = 0;
    // Equality of error codes compares the category as well as the number. make_error_code gives
    // the generic category, so MoveIntoPlace must return that one.
    QCOMPARE(MoveIntoPlace(from, to), std::make_error_code(std::errc::file_exists));
    QVERIFY(QFileInfo(to).isSymLink());
    QVERIFY(!QFileInfo::exists(folder.filePath("nowhere")));
    // Removes the link itself and so frees the name for the second attempt.
    QVERIFY(QFile::remove(to));
    // A default error_code has the value 0, which means success.
    QCOMPARE(MoveIntoPlace(from, to), std::error_code());
    QVERIFY(!QFileInfo::exists(from));
    QFile moved(to);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("new"));
    // Nothing to move: the error says so.
    QCOMPARE(MoveIntoPlace(from, folder.filePath("b.txt")),
             std::make_error_code(std::errc::no_such_file_or_directory));
}

void TestFileNames::singleLineText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The replacement character U+FFFD stands in for each unwanted character, where
    // SafeDownloadName puts an underscore.
    const QString r(QChar(0xfffd));
    QTest::newRow("plain") << QStringLiteral("Árvíztűrő tükörfúrógép")
                           << QStringLiteral("Árvíztűrő tükörfúrógép");
    QTest::newRow("override reverses nothing") << QString("Szia ") + QChar(0x202e) + "fdp.exe"
                                               << "Szia " + r + "fdp.exe";
    QTest::newRow("isolate and mark") << QString(QChar(0x2067)) + "a" + QChar(0x200f) << r + "a" + r;
    // CR LF is not treated as one line break: it gives two replacement characters.
    QTest::newRow("line breaks") << "a\nb\r\nc"
                                 << "a" + r + "b" + r + r + "c";
    QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029)
                                    << "a" + r + "b" + r;
    QTest::newRow("zero width") << QString("pay") + QChar(0x200b) + "pal"
                                << "pay" + r + "pal";
    // Without its escape character the rest of the sequence, "[2J", is plain text and may stay.
    QTest::newRow("terminal controls") << QString("\x1b[2Jx\x7f") << r + "[2Jx" + r;
}

void TestFileNames::singleLineText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(SingleLineText(text), shown);
}
