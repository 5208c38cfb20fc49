#include "TestWholeFiles.h"

#include "common/FifoWatch.h"

#include "platform/core/IniFile.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void Write(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
}

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs Action, which must fail with E of Fault, against a reader waiting on a FIFO at Path.
template <class E>
void FailsAtOnce(const QString& Path, TFileFault Fault, const std::function<void()>& Action) {
    FifoWatch watch(Path);
    try {
        Action();
        QFAIL("read or written");
    } catch (const E& e) {
        QCOMPARE(int(e.Fault), int(Fault));
        QVERIFY(QString::fromStdString(e.Message()).endsWith(QFileInfo(Path).absoluteFilePath()));
    }
    QVERIFY2(!watch.Stop(), "waited on the FIFO");
}
} // namespace

void TestWholeFiles::notAFileFailsAtOnce_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << "fifo";
    // The name is looked at while it is a file, and is a FIFO when it is opened.
    QTest::newRow("FIFO swapped in after the check") << "swapped";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

// Reads of user-named and state files: a FIFO, a folder or a device fails at once with the
// file's open error, and never waits for a writer.
void TestWholeFiles::notAFileFailsAtOnce() {
    QFETCH(QString, what);
    QTemporaryDir dir;
    QString path = dir.filePath("list.l");
    if (what == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (what == "device") {
        path = "/dev/null";
    } else {
        if (what == "swapped") {
            Write(path, "http://example.org/\r\n");
            QVERIFY(QFileInfo(path).isFile());
            QVERIFY(QFile::remove(path));
        }
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const std::string name = path.toStdString();
    FailsAtOnce<EFOpenError>(path, TFileFault::NotAFile,
                             [&] { TFileStream stream(name, fmOpenRead | fmShareDenyWrite); });
    FailsAtOnce<EFOpenError>(path, TFileFault::NotAFile, [&] {
        TStringList list;
        list.LoadFromFile(name);
    });
    FailsAtOnce<EFOpenError>(path, TFileFault::NotAFile, [&] { ReadFileWhole(name); });
    // A stream for writing does not write into it either.
    FailsAtOnce<EFCreateError>(path, TFileFault::NotAFile, [&] { TFileStream stream(name, fmCreate); });
    // Settings in its place read as none, at once.
    {
        FifoWatch watch(path);
        TIniFile ini(name);
        QCOMPARE(ini.ReadString("Levelkuldo", "cim", "-"), std::string("-"));
        QVERIFY2(!watch.Stop(), "waited on the FIFO");
    }
}

void TestWholeFiles::writesRefuseLinksAndNotFiles_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("fault");
    QTest::newRow("link to a file") << "link" << int(TFileFault::Link);
    QTest::newRow("dangling link") << "dangling" << int(TFileFault::Link);
    QTest::newRow("FIFO") << "fifo" << int(TFileFault::NotAFile);
    QTest::newRow("folder") << "folder" << int(TFileFault::NotAFile);
}

// Every whole-file writer refuses a link, a FIFO or a folder where the file is to be written:
// nothing is followed, replaced or left behind.
void TestWholeFiles::writesRefuseLinksAndNotFiles() {
    QFETCH(QString, what);
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString path = dir.filePath("adat.ini");
    const QString target = dir.filePath("target");
    if (what == "link") {
        Write(target, "kept\n");
        QVERIFY(QFile::link(target, path));
    } else if (what == "dangling") {
        QVERIFY(QFile::link(target, path));
    } else if (what == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    const std::string name = path.toStdString();
    const std::vector<std::pair<const char*, std::function<void()>>> writers{
        {"private", [&] { SaveFileWhole(name, "new\n", TFileMode::Private); }},
        {"kept", [&] { SaveFileWhole(name, "new\n", TFileMode::Kept); }},
        {"string list", [&] { TStringList({"new"}).SaveToFile(name); }},
        {"settings", [&] { TIniFile(name).WriteString("Levelkuldo", "cim", "a@example.org"); }},
    };
    for (const auto& [writer, write] : writers) {
        try {
            write();
            QFAIL(writer);
        } catch (const EFCreateError& e) {
            QCOMPARE(int(e.Fault), fault);
            QCOMPARE(QString::fromStdString(e.Message()), "Cannot create file " + path);
        }
    }
    QCOMPARE(ReadAll(target), what == "link" ? QByteArray("kept\n") : QByteArray("<missing>"));
    QCOMPARE(QFileInfo(path).isSymLink(), what == "link" || what == "dangling");
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .size(),
             what == "link" ? 2 : 1);
}

// A document keeps its mode; a new one gets the usual mode under the umask.
void TestWholeFiles::keptModeKeepsTheDocumentsMode() {
    QTemporaryDir dir;
    const QString path = dir.filePath("oldal.html");
    Write(path, "<p>old</p>");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    const mode_t oldMask = ::umask(022);
    SaveFileWhole(path.toStdString(), "<p>new</p>", TFileMode::Kept);
    SaveFileWhole(dir.filePath("uj.html").toStdString(), "<p>new</p>", TFileMode::Kept);
    ::umask(oldMask);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
    QVERIFY(::stat(QFile::encodeName(dir.filePath("uj.html")).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0644u);
    QCOMPARE(ReadAll(path), QByteArray("<p>new</p>"));
}
