#include "TestStateFiles.h"

#include "platform/core/StateFiles.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
QString Q(const std::string& S) {
    return QString::fromLocal8Bit(S);
}

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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
