#include "TestStateFiles.h"

#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Q(const std::string& S) {
    return QString::fromLocal8Bit(S);
}

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

unsigned Mode(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0xffffu;
}

void Write(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
}
} // namespace

// Each test gets its own user folders; the program folder is set by the test.
void TestStateFiles::init() {
    FHome = std::make_unique<QTemporaryDir>();
    QVERIFY(FHome->isValid());
    FOldData = qgetenv("XDG_DATA_HOME");
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", (FHome->path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (FHome->path() + "/config").toLocal8Bit());
}

void TestStateFiles::cleanup() {
    OverrideApplicationDirectoryForTests("");
    qputenv("XDG_DATA_HOME", FOldData);
    qputenv("XDG_CONFIG_HOME", FOldConfig);
    FHome.reset();
}

void TestStateFiles::besideAWritableProgramFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<TStateKind>("kind");
    QTest::newRow("history") << "list.l" << TStateKind::Data;
    QTest::newRow("favorites") << "kedv.list" << TStateKind::Data;
    QTest::newRow("settings") << "adat.ini" << TStateKind::Config;
}

void TestStateFiles::besideAWritableProgramFolder() {
    QFETCH(QString, name);
    QFETCH(TStateKind, kind);
    const QString program = FHome->path() + "/program/";
    QVERIFY(QDir().mkpath(program));
    OverrideApplicationDirectoryForTests(program.toStdString());

    QCOMPARE(Q(StateFilePath(name.toStdString(), kind)), program + name);
    PlaceUserStateFiles({"list.l", "kedv.list"});
    // As before: nothing is placed beside the program, and no user folder is made.
    QCOMPARE(QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFileInfo::exists(FHome->path() + "/data"));
    QVERIFY(!QFileInfo::exists(FHome->path() + "/config"));
}

void TestStateFiles::inTheUserFoldersOtherwise_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<TStateKind>("kind");
    QTest::addColumn<QString>("where");
    QTest::newRow("history") << "list.l" << TStateKind::Data << "/data/hu.web.Web/list.l";
    QTest::newRow("favorites") << "kedv.list" << TStateKind::Data << "/data/hu.web.Web/kedv.list";
    QTest::newRow("settings") << "adat.ini" << TStateKind::Config << "/config/hu.web.Web/adat.ini";
}

void TestStateFiles::inTheUserFoldersOtherwise() {
    QFETCH(QString, name);
    QFETCH(TStateKind, kind);
    QFETCH(QString, where);
    // The tests run as root, who may write anywhere: a program folder that does not exist stands
    // for one the user cannot write.
    OverrideApplicationDirectoryForTests((FHome->path() + "/no-such-folder/").toStdString());
    const QString path = Q(StateFilePath(name.toStdString(), kind));
    QCOMPARE(path, FHome->path() + where);
    // Its folder is there for the first write, the file itself is not made.
    QVERIFY(QFileInfo(path).dir().exists());
    QVERIFY(!QFileInfo::exists(path));

    // The same text file list format reads back from there.
    TStringList list;
    list.Add("http://example.org/");
    list.SaveToFile(path.toLocal8Bit().toStdString());
    QCOMPARE(ReadAll(path), QByteArray("http://example.org/\r\n"));
}

void TestStateFiles::placedEmptyOnlyWhenMissing() {
    OverrideApplicationDirectoryForTests((FHome->path() + "/no-such-folder/").toStdString());
    const QString data = FHome->path() + "/data/hu.web.Web/";
    QVERIFY(QDir().mkpath(data));
    Write(data + "kedv.list", "http://kept.example/\r\n");

    PlaceUserStateFiles({"list.l", "kedv.list"});
    QCOMPARE(ReadAll(data + "list.l"), QByteArray());
    QCOMPARE(ReadAll(data + "kedv.list"), QByteArray("http://kept.example/\r\n"));
    // Settings are asked for at their first need, never placed empty.
    QVERIFY(!QFileInfo::exists(FHome->path() + "/config/hu.web.Web/adat.ini"));
    QVERIFY(!QFileInfo::exists(FHome->path() + "/no-such-folder"));

    PlaceUserStateFiles({"list.l", "kedv.list"});
    QCOMPARE(ReadAll(data + "kedv.list"), QByteArray("http://kept.example/\r\n"));
}

void TestStateFiles::aFolderInTheWayIsReportedByTheFileError() {
    OverrideApplicationDirectoryForTests((FHome->path() + "/no-such-folder/").toStdString());
    // A plain file where the user's data folder should be: no folder can be made there.
    Write(FHome->path() + "/data", "not a folder");
    PlaceUserStateFiles({"list.l", "kedv.list"});
    const std::string path = StateFilePath("list.l", TStateKind::Data);
    QCOMPARE(Q(path), FHome->path() + "/data/hu.web.Web/list.l");
    TStringList list;
    try {
        list.LoadFromFile(path);
        QFAIL("a history that cannot be there was read");
    } catch (const EFOpenError& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 "Cannot open file " + FHome->path() + "/data/hu.web.Web/list.l");
    }
}

void TestStateFiles::privateWhateverTheUmask_data() {
    QTest::addColumn<int>("before"); // the file's mode before the write, -1: no file
    QTest::addColumn<int>("after");
    QTest::newRow("new file") << -1 << 0600;
    QTest::newRow("readable by all") << 0644 << 0600;
    QTest::newRow("executable") << 0700 << 0600;
    QTest::newRow("already private") << 0600 << 0600;
    QTest::newRow("stricter stays") << 0400 << 0400;
}

void TestStateFiles::privateWhateverTheUmask() {
    QFETCH(int, before);
    QFETCH(int, after);
    OverrideApplicationDirectoryForTests((FHome->path() + "/no-such-folder/").toStdString());
    // An earlier version left the folder open to all.
    QVERIFY(QDir().mkpath(FHome->path() + "/config/hu.web.Web"));
    QVERIFY(::chmod(QFile::encodeName(FHome->path() + "/config/hu.web.Web").constData(), 0755) == 0);
    struct TUmask {
        mode_t Old = ::umask(0);
        ~TUmask() { ::umask(Old); }
    } openMask;
    const QString path = Q(StateFilePath("adat.ini", TStateKind::Config));
    const QString data = Q(StateFilePath("list.l", TStateKind::Data));
    const QByteArray old = "[Levelkuldo]\r\ncim=a@example.org\r\n";
    const QByteArray written = "[Levelkuldo]\r\ncim=b@example.org\r\n";
    if (before >= 0) {
        Write(path, old);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
    }
    // The new text goes in beside the file and takes its place, so a file its owner cannot write
    // is replaced for an ordinary user as for root, and keeps its stricter mode.
    SavePrivateFile(path.toStdString(), written.toStdString());
    PlaceUserStateFiles({"list.l"});
    QCOMPARE(Mode(FHome->path() + "/config/hu.web.Web"), 0700u);
    QCOMPARE(Mode(FHome->path() + "/data/hu.web.Web"), 0700u);
    QCOMPARE(Mode(path), unsigned(after));
    QCOMPARE(Mode(data), 0600u);
    QCOMPARE(ReadAll(path), written);
    // Only the file itself is there: no temporary file left beside it.
    QCOMPARE(QDir(FHome->path() + "/config/hu.web.Web").entryList(QDir::Files | QDir::Hidden),
             QStringList{"adat.ini"});
}

void TestStateFiles::privateFolderRefusesLinksAndOthersFolders() {
    const QString root = FHome->path();
    QVERIFY(QDir().mkpath(root + "/elsewhere"));
    QVERIFY(::chmod(QFile::encodeName(root + "/elsewhere").constData(), 0755) == 0);
    QVERIFY(QFile::link(root + "/elsewhere", root + "/link"));
    QVERIFY(!MakePrivateFolder(root + "/link"));
    QCOMPARE(Mode(root + "/elsewhere"), 0755u);
    Write(root + "/file", "x");
    QVERIFY(!MakePrivateFolder(root + "/file"));
    // Another user's folder (nobody's, as the tests run as root) is not taken over.
    QVERIFY(QDir().mkpath(root + "/theirs"));
    QVERIFY(::chmod(QFile::encodeName(root + "/theirs").constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(root + "/theirs").constData(), 65534, 65534) == 0 || ::geteuid() != 0);
    if (::geteuid() == 0) {
        QVERIFY(!MakePrivateFolder(root + "/theirs"));
        QCOMPARE(Mode(root + "/theirs"), 0755u);
    }
    // Made with its missing parents; the folder itself is the user's alone.
    QVERIFY(MakePrivateFolder(root + "/a/b/c"));
    QCOMPARE(Mode(root + "/a/b/c"), 0700u);
    // A file that cannot be written is reported with its path, and nothing is left behind.
    try {
        SavePrivateFile((root + "/a/b/c").toStdString(), "x");
        QFAIL("a folder was written as a file");
    } catch (const EFCreateError& e) {
        QCOMPARE(QString::fromStdString(e.Message()), "Cannot create file " + root + "/a/b/c");
    }
}

void TestStateFiles::familyFolder_data() {
    QTest::addColumn<QStringList>("files"); // "f:" a file, "d:" a folder, under the test's root
    QTest::addColumn<QString>("program");   // the program's folder
    QTest::addColumn<QString>("family");
    QTest::newRow("the main program") << QStringList{"f:app/web"} << "app/"
                                      << "app/";
    QTest::newRow("a member in a sub-folder") << QStringList{"f:app/web", "f:app/level/level"} << "app/level/"
                                              << "app/";
    QTest::newRow("installed main program")
        << QStringList{"f:libexec/web/web", "d:libexec/web/level"} << "libexec/web/"
        << "libexec/web/";
    QTest::newRow("installed member")
        << QStringList{"f:libexec/web/web", "f:libexec/web/level/level"} << "libexec/web/level/"
        << "libexec/web/";
    QTest::newRow("no main program about") << QStringList{"f:tool/tool"} << "tool/"
                                           << "tool/";
    // A folder of the main program's name is no main program.
    QTest::newRow("a folder named web above")
        << QStringList{"d:libexec/web", "f:libexec/web/x"} << "libexec/web/"
        << "libexec/web/";
    QTest::newRow("two levels down") << QStringList{"f:app/web", "f:app/a/b/x"} << "app/a/b/"
                                     << "app/a/b/";
}

void TestStateFiles::familyFolder() {
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QString, family);
    const QString root = FHome->path() + "/";
    for (const QString& entry : files) {
        const QString path = root + entry.mid(2);
        if (entry.startsWith("d:")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            Write(path, "#!/bin/sh\n");
        }
    }
    QCOMPARE(Q(FamilyDirectoryOf((root + program).toStdString())), root + family);
    // Without its trailing "/" too.
    QCOMPARE(Q(FamilyDirectoryOf((root + program).chopped(1).toStdString())), root + family);
}

namespace {
// The probe's lines (settings, history, drafts), run as the user or, when Other, as nobody.
QStringList Probe(const QString& Program, const QString& Home, bool Other) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", Home);
    environment.insert("XDG_DATA_HOME", Home + "/data");
    environment.insert("XDG_CONFIG_HOME", Home + "/config");
    process.setProcessEnvironment(environment);
    if (Other)
        process.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", Program});
    else
        process.start(Program, QStringList());
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {"failed: " + QString::fromLocal8Bit(process.readAllStandardError())};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList StateFilesIn(const QString& Settings, const QString& Data) {
    return {Settings + "adat.ini", Data + "list.l", Data + "piszkozatok"};
}

void Copy(const QString& From, const QString& To) {
    QVERIFY(QDir().mkpath(QFileInfo(To).path()));
    QVERIFY(QFile::copy(From, To));
    QVERIFY(QFile::setPermissions(To, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup));
}

void Chmod(const QString& Path, mode_t Mode) {
    QVERIFY(::chmod(QFile::encodeName(Path).constData(), Mode) == 0);
}
} // namespace

// The mail reader's place: a program in `level/` beside `web`, in the build and installed, reads
// the same settings, history and drafts as `web` itself.
void TestStateFiles::aMemberProgramFindsTheMainProgramsFiles() {
    const QString home = FHome->path();
    // The build: the probe lies in the build's app/level/, beside the real web.
    const QString app = QFileInfo(MAIN_PROGRAM).path() + "/";
    QCOMPARE(QFileInfo(STATE_PROBE).path() + "/", app + "level/");
    OverrideApplicationDirectoryForTests(app.toStdString());
    const QStringList web{Q(StateFilePath("adat.ini", TStateKind::Config)),
                          Q(StateFilePath("list.l", TStateKind::Data)),
                          Q(StateFilePath("piszkozatok", TStateKind::Data))};
    QCOMPARE(web, StateFilesIn(app, app));
    QCOMPARE(Probe(STATE_PROBE, home, false), web);

    // Installed: the main program in libexec/web/, the member in libexec/web/level/ (the probe
    // under both names, so that each one's own rule answers).
    const QString program = home + "/prefix/libexec/web/";
    Copy(STATE_PROBE, program + "web");
    Copy(STATE_PROBE, program + "level/level");
    QCOMPARE(Probe(program + "web", home, false), StateFilesIn(program, program));
    QCOMPARE(Probe(program + "level/level", home, false), StateFilesIn(program, program));

    // Installed where the user cannot write: both in the user's folders. The tests run as root,
    // whom no mode stops: then the programs run as nobody, with a home of nobody's.
    const bool root = ::geteuid() == 0;
    const QString user = home + "/user";
    QVERIFY(QDir().mkpath(user));
    for (QString folder = program + "level"; folder.startsWith(home); folder = QFileInfo(folder).path())
        Chmod(folder, 0555);
    Chmod(home, 0755);
    if (root)
        QVERIFY(::chown(QFile::encodeName(user).constData(), 65534, 65534) == 0);
    const QStringList expected = StateFilesIn(user + "/config/hu.web.Web/", user + "/data/hu.web.Web/");
    const QStringList main = Probe(program + "web", user, root);
    const QStringList member = Probe(program + "level/level", user, root);
    // Writable again first, so that the folder can go whatever the outcome.
    for (QString folder = program + "level"; folder.startsWith(home + "/"); folder = QFileInfo(folder).path())
        Chmod(folder, 0755);
    QCOMPARE(main, expected);
    QCOMPARE(member, expected);
}
