#include "TestWebCommand.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString Program() {
    return qEnvironmentVariable("WEB_BINARY_DIR") + "/app/web";
}

// A user's terminal: a home of its own, the language given, and no display of any kind.
QProcessEnvironment UserEnvironment(const QString& Home, const QString& Lang) {
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", Home);
    env.insert("XDG_RUNTIME_DIR", Home);
    env.insert("LANG", Lang);
    // The sanitizer build's settings, and the sandbox the tests run without as root.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "QTWEBENGINE_DISABLE_SANDBOX"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(name, qEnvironmentVariable(name));
    // The leak checker's list of suppressions used is not the program's output.
    if (env.contains("LSAN_OPTIONS"))
        env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + ":print_suppressions=0");
    return env;
}

QStringList FilesUnder(const QString& Dir) {
    QStringList files;
    QDirIterator it(Dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

void TestWebCommand::initTestCase() {
    QVERIFY2(QFile::exists(Program()), qPrintable(Program()));
}

void TestWebCommand::answersWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help")
        << QStringList{"--help"} << "C.UTF-8" << 0
        << "Usage: web [options] [ADDRESS]\n  or:  web [options] 'mailto:ADDRESS?subject=SUBJECT'\n\n"
        << "";
    QTest::newRow("--help on a Hungarian desktop")
        << QStringList{"--help"} << "hu_HU.UTF-8" << 0
        << "Használat: web [kapcsolók] [CÍM]\n     vagy: web [kapcsolók] 'mailto:CÍM?subject=TÁRGY'\n\n"
        << "";
    QTest::newRow("--version") << QStringList{"--version"} << "C.UTF-8" << 0 << "web 1.0.0\n"
                               << "";
    QTest::newRow("unknown option") << QStringList{"--nope", "page.html"} << "C.UTF-8" << 2 << ""
                                    << "web: unknown option --nope\nUsage: web [options] [ADDRESS]\n"
                                       "  or:  web [options] 'mailto:ADDRESS?subject=SUBJECT'\n"
                                       "Try 'web --help'.\n";
    QTest::newRow("unknown option on a Hungarian desktop")
        << QStringList{"-x"} << "hu_HU.UTF-8" << 2 << ""
        << "web: ismeretlen kapcsoló: -x\nHasználat: web [kapcsolók] [CÍM]\n"
           "     vagy: web [kapcsolók] 'mailto:CÍM?subject=TÁRGY'\nRészletek: web --help\n";
}

// Answered at once, on any terminal: nothing starts that needs a display or the engine, and
// nothing is written for the user.
void TestWebCommand::answersWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, lang);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess web;
    web.setProcessEnvironment(UserEnvironment(home.path(), lang));
    web.setWorkingDirectory(home.path());
    web.start(Program(), arguments);
    QVERIFY(web.waitForFinished(60000));
    QCOMPARE(web.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(web.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(web.readAllStandardError());
    QVERIFY2(web.exitCode() == exitCode, qPrintable(stdErr));
    QVERIFY2(stdOut.left(out.size()) == out, qPrintable(stdOut));
    QCOMPARE(out.isEmpty(), stdOut.isEmpty());
    QCOMPARE(stdErr, err);
    QCOMPARE(FilesUnder(home.path()), QStringList());
}

// A user's start on an X display writes nothing to the terminal: no notes of Qt or the engine.
// The start page loaded, the measurement hook ends the program; its own line is the only one.
void TestWebCommand::quietStartUnderVirtualDisplay() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitized engine drawing through Xvfb's software GL did not load its start page within
    // minutes; the quiet start is the same code in the plain build.
    QSKIP("the sanitized program under Xvfb is too slow to start");
#endif
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY2(xvfb.waitForStarted(20000), "Xvfb is missing");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning, 30000);
    const QByteArray display = xvfb.readLine().trimmed();
    QVERIFY2(!display.isEmpty(), xvfb.readAllStandardError().constData());

    QProcessEnvironment env = UserEnvironment(home.path(), "C.UTF-8");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display));
    env.insert("WEB_EXIT_WHEN_LOADED", "1");
    QProcess web;
    web.setProcessEnvironment(env);
    web.setWorkingDirectory(home.path());
    web.start(Program(), {});
    const bool finished = web.waitForFinished(240000);
    if (!finished)
        web.kill();
    xvfb.terminate();
    if (!xvfb.waitForFinished(10000))
        xvfb.kill();
    QVERIFY2(finished, "web did not load its start page");
    QVERIFY(web.readAllStandardOutput().startsWith("loaded "));
    QCOMPARE(QString::fromUtf8(web.readAllStandardError()), QString("loaded address: qrc:/web/start.html\n"));
    QCOMPARE(web.exitCode(), 0);
}

// A first start from a folder of its own, as a new user has it: no list.l, no kedv.list. No box
// stops the start (a box would keep the program from ending), the home page loads, and "Kilépés"
// leaves list.l behind.
void TestWebCommand::firstStartInAnEmptyFolder() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitized program under Xvfb is too slow to start");
#endif
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath("web");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(Program(), folder + "/web"));
    QVERIFY(QFile::setPermissions(folder + "/web", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY2(xvfb.waitForStarted(20000), "Xvfb is missing");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning, 30000);
    const QByteArray display = xvfb.readLine().trimmed();
    QVERIFY2(!display.isEmpty(), xvfb.readAllStandardError().constData());

    QProcessEnvironment env = UserEnvironment(home.path(), "hu_HU.UTF-8");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display));
    env.insert("WEB_EXIT_WHEN_LOADED", "menu");
    QProcess web;
    web.setProcessEnvironment(env);
    web.setWorkingDirectory(home.path());
    web.start(folder + "/web", {});
    const bool finished = web.waitForFinished(240000);
    if (!finished)
        web.kill();
    xvfb.terminate();
    if (!xvfb.waitForFinished(10000))
        xvfb.kill();
    QVERIFY2(finished, "web did not load its start page and end");
    QVERIFY(web.readAllStandardOutput().startsWith("loaded "));
    QCOMPARE(QString::fromUtf8(web.readAllStandardError()), QString("loaded address: qrc:/web/start.html\n"));
    QCOMPARE(web.exitCode(), 0);
    QVERIFY(QFileInfo(folder + "/list.l").isFile());
    QCOMPARE(QFileInfo(folder + "/list.l").size(), 0);
}
