/*
 * Checks that TIniFile puts a write on disk at once, changes just the lines of the keys it is
 * given and throws when it cannot write, and that GetPrivateProfileString cuts long values and
 * falls back to its default. Where a test needs a file, it lays it down byte for byte in its own
 * temporary folder, runs the code on that path and looks at the result raw or through a second
 * TIniFile. The helpers in initest use no text mode, so line ends are compared as they stand on
 * disk.
 */
#pragma once
// INI file access and the profile-string reader of Internet shortcuts.

#include "platform/core/IniFile.h"
#include "platform/core/Shell.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace initest {
inline std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

// The checks in here return from this helper only: a failure is recorded, but the calling test
// runs on. The file is closed on return, so the caller can open it straight away.
inline void WriteWholeFile(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

// Gives an empty array both for an empty file and for one that cannot be opened, so compare it
// with expected contents that are not empty.
inline QByteArray ReadWholeFile(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace initest

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void writeKeepsOrderAndOtherSections() {
        QTemporaryDir dir;
        const QString path = dir.filePath("adat.ini");
        initest::WriteWholeFile(
            path, "[Elso]\r\nk1=1\r\nk2=2\r\n[Levelkuldo]\r\nx=old\r\ncim=a@b\r\n[Masik]\r\nz=9\r\n");
        TIniFile ini(initest::Local(path));
        ini.WriteString("Levelkuldo", "cim", "new@b");
        // These bytes are not valid UTF-8, so a conversion through it on the way to the file would
        // change them.
        ini.WriteString("Levelkuldo", "nev", "\xc1rv\xedz"); // 8-bit bytes as they stand
        ini.WriteString("Uj", "k", "");

        // The first TIniFile is still alive here, so each write must have reached the disk without
        // waiting for its destructor. Trimming drops CRs and blank lines: this test is about order
        // and contents, while writeChangesOnlyItsOwnLines compares every byte.
        const QList<QByteArray> lines = initest::ReadWholeFile(path).split('\n');
        QList<QByteArray> nonEmpty;
        for (const QByteArray& l : lines)
            if (!l.trimmed().isEmpty())
                nonEmpty << l.trimmed();
        QCOMPARE(nonEmpty, (QList<QByteArray>{"[Elso]", "k1=1", "k2=2", "[Levelkuldo]", "x=old", "cim=new@b",
                                              "nev=\xc1rv\xedz", "[Masik]", "z=9", "[Uj]", "k="}));

        // A new object has to take its values from the file, not from anything the first one may
        // hold.
        TIniFile again(initest::Local(path));
        QCOMPARE(again.ReadString("Levelkuldo", "nev", "-"), std::string("\xc1rv\xedz"));
        QCOMPARE(again.ReadString("levelkuldo", "CIM", "-"), std::string("new@b"));
        // A key that is there with an empty value gives the empty string; the default is for a
        // missing key or section, as in the next two checks.
        QCOMPARE(again.ReadString("Uj", "k", "-"), std::string());
        QCOMPARE(again.ReadString("Levelkuldo", "UID", "-"), std::string("-"));
        QCOMPARE(again.ReadString("Nincs", "cim", "dflt"), std::string("dflt"));
    }

    // Only the written keys' lines change: whatever else the file holds, the reader's rejects
    // included, comes back byte for byte.
    void writeChangesOnlyItsOwnLines_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // A line without its closing bracket does not open the section. In the real one, cim and
        // port are replaced where they stand, and biztonsag, which is new, follows with the file's
        // own CR LF.
        QTest::newRow("unclosed section line kept")
            << QByteArray("[Levelkuldo\r\n[Levelkuldo]\r\ncim=a@b\r\nport=25\r\n")
            << QByteArray("[Levelkuldo\r\n[Levelkuldo]\r\ncim=x@y\r\nport=587\r\nbiztonsag=starttls\r\n");
        // The new keys go right after cim, ahead of the unclosed line, and not to the end of the
        // lines before [Masik].
        QTest::newRow("unclosed line inside the section")
            << QByteArray("[Levelkuldo]\ncim=a@b\n[Hibas\nnev=N\n\n[Masik]\nz = 9 ; megjegyzes\n")
            << QByteArray("[Levelkuldo]\ncim=x@y\nport=587\nbiztonsag=starttls\n[Hibas\nnev=N\n\n"
                          "[Masik]\nz = 9 ; megjegyzes\n");
        // The section is found whatever its case and its header keeps its spelling. A changed line
        // is rewritten whole, so "CIM = a@b" becomes "cim=x@y", while the untouched k1 line keeps
        // its spaces.
        QTest::newRow("comments, spacing and lines without equals sign")
            << QByteArray("; fej\n[Elso]\n  k1 = egy  \nszemet\n[levelkuldo]\n# jegyzet\nCIM = a@b\n")
            << QByteArray("; fej\n[Elso]\n  k1 = egy  \nszemet\n[levelkuldo]\n# jegyzet\ncim=x@y\n"
                          "port=587\nbiztonsag=starttls\n");
        // The first port line takes the new value and the second is dropped.
        QTest::newRow("key given twice keeps one line")
            << QByteArray("[Levelkuldo]\nport=25\ncim=a@b\nport=2525\n")
            << QByteArray("[Levelkuldo]\nport=587\ncim=x@y\nbiztonsag=starttls\n");
        QTest::newRow("no end of line at the end")
            << QByteArray("[Levelkuldo]\ncim=a@b")
            << QByteArray("[Levelkuldo]\ncim=x@y\nport=587\nbiztonsag=starttls\n");
        // The unclosed line does not count as the section, so a new one is added at the end: z=1
        // first gets the line end it lacked, then come a blank line and the header.
        QTest::newRow("section missing") << QByteArray("[Masik]\r\n[Levelkuldo\r\nz=1")
                                         << QByteArray("[Masik]\r\n[Levelkuldo\r\nz=1\r\n\r\n[Levelkuldo]\r\n"
                                                       "cim=x@y\r\nport=587\r\nbiztonsag=starttls\r\n");
        // With no line end to copy, LF is used, and no blank line is put before the header.
        QTest::newRow("empty file") << QByteArray()
                                    << QByteArray("[Levelkuldo]\ncim=x@y\nport=587\nbiztonsag=starttls\n");
    }

    void writeChangesOnlyItsOwnLines() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("adat.ini");
        initest::WriteWholeFile(path, before);
        TIniFile ini(initest::Local(path));
        ini.WriteStrings("Levelkuldo", {{"cim", "x@y"}, {"port", "587"}, {"biztonsag", "starttls"}});
        QCOMPARE(initest::ReadWholeFile(path), after);
        // The writing object must see its own change; the next line asks a new object, which reads
        // the file.
        QCOMPARE(ini.ReadString("Levelkuldo", "port", "-"), std::string("587"));
        QCOMPARE(TIniFile(initest::Local(path)).ReadString("Levelkuldo", "cim", "-"), std::string("x@y"));
    }

    void missingFileReadsEmpty() {
        QTemporaryDir dir;
        TIniFile ini(initest::Local(dir.filePath("none.ini")));
        QCOMPARE(ini.ReadString("Levelkuldo", "cim", ""), std::string());
        // Reading must not create the file.
        QVERIFY(!QFile::exists(dir.filePath("none.ini")));
    }

    void failedWriteNamesTheFile_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("makeFolder");
        QTest::newRow("folder at the path") << "adat.ini" << true;
        // The missing folder is not created for the write; it fails just as it does when a folder
        // stands at the path itself.
        QTest::newRow("folder missing") << "nincs/adat.ini" << false;
    }
    void failedWriteNamesTheFile() {
        QFETCH(QString, relative);
        QFETCH(bool, makeFolder);
        QTemporaryDir dir;
        const QString path = dir.filePath(relative);
        if (makeFolder)
            QVERIFY(QDir().mkpath(path));
        TIniFile ini(initest::Local(path));
        // The same unusable path is no error for reading: it gives the default, and only the write
        // throws.
        QCOMPARE(ini.ReadString("Levelkuldo", "cim", "d"), std::string("d"));
        try {
            ini.WriteString("Levelkuldo", "cim", "a@b");
            QFAIL("the write did not fail");
        } catch (const EFCreateError& e) {
            QCOMPARE(QString::fromStdString(e.Message()),
                     "Cannot create file " + QFileInfo(path).absoluteFilePath());
        }
    }

    // The Internet shortcut reader.
    void profileStrings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("[InternetShortcut]\r\nURL=http://x/\r\n") << "http://x/";
        // Spaces around the equals sign and at the end of the value are dropped too.
        QTest::newRow("names ignore case")
            << QByteArray("[internetshortcut]\nUrl = http://x/ \n") << "http://x/";
        QTest::newRow("quoted") << QByteArray("[InternetShortcut]\r\nURL=\"http://x/\"\r\n") << "http://x/";
        QTest::newRow("other section") << QByteArray("[Other]\r\nURL=http://x/\r\n") << "";
        // The value may have 2047 characters, which with the closing zero fill a buffer of 2048:
        // 3000 are cut to 2047, and the next row's 2047 come back whole.
        QTest::newRow("buffer of 2048") << "[InternetShortcut]\r\nURL=" + QByteArray(3000, 'u') + "\r\n"
                                        << QString(2047, 'u');
        QTest::newRow("exactly fits") << "[InternetShortcut]\r\nURL=" + QByteArray(2047, 'v') + "\r\n"
                                      << QString(2047, 'v');
    }

    void profileStrings() {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString dir = tmp.path() + "/";
        initest::WriteWholeFile(dir + "s.url", file);
        const std::string value = GetPrivateProfileString("InternetShortcut", "URL", "",
                                                          (dir + "s.url").toLocal8Bit().toStdString());
        QCOMPARE(QString::fromLocal8Bit(value), expected);
        // Unreadable: a folder where the file should be; missing: no such file.
        QDir().mkpath(dir + "d.url");
        // The default is "none" here so that an unreadable file can be told from an empty value.
        QCOMPARE(GetPrivateProfileString("InternetShortcut", "URL", "none", (dir + "d.url").toStdString()),
                 std::string("none"));
        QCOMPARE(GetPrivateProfileString("InternetShortcut", "URL", "", (dir + "no.url").toStdString()),
                 std::string());
    }
};
