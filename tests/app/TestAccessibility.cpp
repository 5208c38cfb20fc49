// The program as a screen reader sees it: every control of the four windows named on the
// accessibility bus (AT-SPI), a web page's heading, link and field reached through the real
// program, and the mail reader `level` with its folders, message rows, search box and menus.
// The test runs itself in a private D-Bus session on a virtual X server, with the accessibility
// bus of at-spi2-core; it is skipped only where those tools are not installed.

#include "app/Unit1.h"
#include "browser/PageAccessibility.h"
#include "browser/WebBrowser.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "editor/Unit6.h"
#include "mail/MailSettings.h"
#include "mail/Unit2.h"
#include "mailstore/MailStore.h"
#include "platform/core/Runtime.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
const char* const kStageMark = "WEB_TEST_ACCESSIBILITY_SESSION";
const char* const kPython = "/usr/bin/python3";
// What ctest takes as "skipped".
constexpr int SkipCode = 77;

QString BusLauncher() {
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QString();
}

QString Registry() {
    for (const char* path : {"/usr/libexec/at-spi2-registryd", "/usr/lib/at-spi2-core/at-spi2-registryd"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QString();
}

// The tools the test needs that are not installed; empty when all are there.
QStringList MissingTools() {
    QStringList missing;
    for (const char* tool : {"dbus-run-session", "dbus-send", "xvfb-run", "Xvfb", "xauth"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    if (BusLauncher().isEmpty())
        missing << "at-spi-bus-launcher (at-spi2-core)";
    if (Registry().isEmpty())
        missing << "at-spi2-registryd (at-spi2-core)";
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable() ||
        QProcess::execute(kPython, {"-c", "import gi; gi.require_version('Atspi', '2.0'); "
                                          "from gi.repository import Atspi"}) != 0)
        missing << "Python's Atspi binding (python3-pyatspi)";
    return missing;
}

QString Script() {
    return qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/app/a11y_tree.py";
}

// Roles of what a user operates or reads as one thing; each needs a name of its own. Labels
// name others, panels and fillers only group, scroll bars belong to their view.
const QStringList& ControlRoles() {
    static const QStringList roles{
        "push button",  "toggle button",   "check box",       "radio button", "combo box",
        "text",         "entry",           "password text",   "list",         "list box",
        "tree",         "table",           "tree table",      "page tab",     "page tab list",
        "progress bar", "slider",          "spin button",     "menu bar",     "menu",
        "menu item",    "check menu item", "radio menu item", "document web", "document frame"};
    return roles;
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly) || f.write(Bytes) != Bytes.size())
        qFatal("cannot write %s", qPrintable(Path));
}

// Runs the bus reader and serves this program's events meanwhile, so that its own controls
// answer the reader's questions.
struct ReaderResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};

ReaderResult RunReader(const QStringList& Arguments, int TimeoutMs) {
    QProcess reader;
    reader.start(kPython, QStringList{Script()} + Arguments);
    ReaderResult result;
    if (!reader.waitForStarted(10000))
        return result;
    result.finished = QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, TimeoutMs);
    if (!result.finished) {
        reader.kill();
        reader.waitForFinished(5000);
    }
    result.exitCode = reader.exitCode();
    result.out = reader.readAllStandardOutput();
    result.err = reader.readAllStandardError();
    return result;
}

// The window's control that the reader found at Path: "objectName (Class)", else the class.
// The bus gives the same tree as the program's own accessibility interfaces, window by window.
QString DescribeControl(int WindowIndex, const QJsonArray& Path) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(qApp);
    node = node ? node->child(WindowIndex) : nullptr;
    for (const QJsonValue& step : Path)
        node = node ? node->child(step.toInt()) : nullptr;
    if (!node || !node->object())
        return QStringLiteral("(not found in the program)");
    QObject* object = node->object();
    const QString cls = QString::fromLatin1(object->metaObject()->className());
    QStringList chain;
    for (QObject* o = object->parent(); o && chain.size() < 3; o = o->parent())
        chain << (o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                            : o->objectName());
    return (object->objectName().isEmpty() ? QStringLiteral("<no object name>") : object->objectName()) +
           " (" + cls + ", inside " + chain.join(" < ") + ")";
}
} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
    QTemporaryDir FRoot;
    QProcess FBusLauncher;

    QString AppDir() const { return FRoot.path() + "/app/"; }

private slots:
    void initTestCase() {
        QVERIFY(FRoot.isValid());
        for (const char* d : {"app", "data", "cache", "config", "home", "run"})
            QDir(FRoot.path()).mkpath(d);
        QFile::setPermissions(FRoot.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_DATA_HOME", QFile::encodeName(FRoot.path() + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(FRoot.path() + "/cache"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FRoot.path() + "/config"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRoot.path() + "/run"));
        qputenv("HOME", QFile::encodeName(FRoot.path() + "/home"));
        OverrideApplicationDirectoryForTests(AppDir().toLocal8Bit().toStdString());
        WriteFile(AppDir() + "list.l", "");
        WriteFile(AppDir() + "kedv.list", "");
        WriteFile(AppDir() + "adat.ini", "[Levelkuldo]\r\ncim=me@example.com\r\nhost=127.0.0.1\r\n");

        // The accessibility bus of this private session; the registry is started by it.
        FBusLauncher.start(BusLauncher(), {"--launch-immediately"});
        QVERIFY2(FBusLauncher.waitForStarted(10000), "at-spi-bus-launcher did not start");
        const bool owned = QTest::qWaitFor(
            [&] {
                QProcess ask;
                ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                        "string:org.a11y.Bus"});
                ask.waitForFinished(5000);
                return ask.readAllStandardOutput().contains("boolean true") ||
                       FBusLauncher.state() == QProcess::NotRunning;
            },
            30000);
        QVERIFY2(owned && FBusLauncher.state() == QProcess::Running,
                 qPrintable("the accessibility bus did not come up: " +
                            QString::fromLocal8Bit(FBusLauncher.readAllStandardError())));
        // Qt's bridge joins the bus when it appears.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
    }

    void cleanupTestCase() {
        if (FBusLauncher.state() != QProcess::NotRunning) {
            FBusLauncher.terminate();
            if (!FBusLauncher.waitForFinished(10000))
                FBusLauncher.kill();
        }
    }

    // Every control of the browser window, the composer, the editor and the mail settings has a
    // name; a failure names each unnamed one by its object name and class.
    void everyControlIsNamed() {
        ScriptedDialogs dialogs;
        TForm1 browser;
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        // The find bar and the favorites panel are on the bus while shown.
        browser.findChild<TWebBrowser*>("WebBrowser1")->Find();
        browser.SpeedButton5Click();
        TForm2* composer = browser.OpenComposer();
        TForm6* editor = CreateForm6(&browser);
        TMailSettingsForm* settings = ShowMailSettings(nullptr, browser.MailSession());
        for (QWidget* w : std::initializer_list<QWidget*>{composer, editor, settings})
            QVERIFY(QTest::qWaitForWindowExposed(w));
        // The pages are loaded, so that their documents carry their titles.
        QTRY_COMPARE_WITH_TIMEOUT(browser.windowTitle(), QStringLiteral("Kezdőlap - WEB"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(editor->windowTitle().endsWith("Nev nelkuli"), 60000);
        // The editor's preview, as a user sees it: Ctrl+Tab to the second page.
        QTest::keyClick(editor->findChild<QWidget*>("Memo1"), Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(editor->findChild<QTabWidget*>("TabbedNotebook1")->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(editor->windowTitle().endsWith("Nev nelkuli"), 60000);

        const ReaderResult read = RunReader({"tree", QString::number(::getpid())}, 180000);
        QVERIFY2(read.finished && read.exitCode == 0, read.err.constData());

        QSet<QString> windows;
        QStringList unnamed;
        QHash<QString, QJsonObject> byName;
        for (const QByteArray& line : read.out.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject node = QJsonDocument::fromJson(line).object();
            const QString window = node["window"].toString();
            windows << window;
            const QString role = node["role"].toString();
            const QString name = node["name"].toString();
            if (!name.isEmpty())
                byName.insert(role + "=" + name, node);
            if (ControlRoles().contains(role) && name.trimmed().isEmpty())
                unnamed << QStringLiteral("%1 in window \"%2\": %3")
                               .arg(role, window,
                                    DescribeControl(node["windowIndex"].toInt(), node["path"].toArray()));
        }
        // The four windows were read.
        QVERIFY2(windows.contains(browser.windowTitle()),
                 qPrintable(QStringList(windows.values()).join(", ")));
        QVERIFY(windows.contains(composer->windowTitle()));
        QVERIFY(windows.contains(editor->windowTitle()));
        QVERIFY(windows.contains(settings->windowTitle()));
        QVERIFY2(unnamed.isEmpty(),
                 qPrintable("controls without an accessible name:\n  " + unnamed.join("\n  ")));

        // Names that carry the meaning: the fields by their labels, the boxes by their purpose.
        for (const char* wanted :
             {"combo box=Cím", "document web=Kezdőlap", "progress bar=Betöltés", "list=Kedvencek",
              "text=Címzett:", "text=Téma:", "list=Másolatot kap", "text=Levél szövege",
              "push button=Levél Küldése!", "push button=Csatolás!", "list=Fájlok", "text=Forráskód",
              "text=Keresés az oldalon:", "push button=Következő találat",
              "text=E-mail cím:", "combo box=Biztonság"})
            QVERIFY2(byName.contains(QString::fromUtf8(wanted)),
                     qPrintable(QString::fromUtf8(wanted) +
                                " is not among: " + QStringList(byName.keys()).join(" | ")));
        const QJsonObject gauge = byName.value("progress bar=Betöltés");
        QVERIFY2(gauge.contains("maximum"), "the gauge has no value on the bus");
        QCOMPARE(gauge["maximum"].toDouble(), 100.0);

        settings->close();
        composer->close();
    }

    // The real program, started with no accessibility variable of the test's own, puts a page's
    // heading, link and field on the bus.
    void pageReachesTheBus() {
        const QString page = FRoot.path() + "/page.html";
        WriteFile(page,
                  "<!DOCTYPE html><html lang='hu'><head><meta charset='utf-8'><title>Próbalap</title></head>"
                  "<body><h1>Üdvözöljük</h1><p><a href='#tovabb'>Tovább a részletekhez</a></p>"
                  "<label for='q'>Keresett szó</label> <input id='q' type='text'></body></html>");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY");
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("WEB_BINARY_DIR") + "/app/web",
                      {QUrl::fromLocalFile(page).toString()});
        QVERIFY2(program.waitForStarted(10000), "the program did not start");

        const ReaderResult read =
            RunReader({"find", QString::number(program.processId()), QStringLiteral("heading=Üdvözöljük"),
                       QStringLiteral("link=Tovább a részletekhez"), QStringLiteral("text=Keresett szó")},
                      180000);
        program.kill();
        program.waitForFinished(10000);
        QVERIFY2(read.finished && read.exitCode == 0, (read.out + read.err.right(6000)).constData());
    }

    // The real mail reader, without an account: what its cache holds is shown, and every part of
    // the window "Levelek" is on the bus with a role and a Hungarian name; the rows are read out
    // by sender and subject.
    void readerOnTheBus() {
        // A copy of `level` in the test's own program folder: its settings and cache are here.
        const QString level = AppDir() + "level/level";
        QVERIFY(QDir().mkpath(AppDir() + "level"));
        QFile::remove(level);
        QVERIFY(QFile::copy(qEnvironmentVariable("WEB_BINARY_DIR") + "/app/level/level", level));
        QVERIFY(QFile::setPermissions(level, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        {
            // The cache of the account with no name, as the reader opens it without settings.
            TMailStore store(TMailStore::PathFor("@"));
            store.SetFolder("INBOX", TFolderState{7, 3, 0});
            TMessageRow anna;
            anna.Uid = 1;
            anna.Sender = "Kovács Anna <anna@example.org>";
            anna.Subject = "Ebéd holnap";
            anna.Date = 1797325200;
            anna.Size = 900;
            TMessageRow eva = anna;
            eva.Uid = 2;
            eva.Flags = "\\Seen";
            eva.Sender = "Őrs Éva <eva@example.org>";
            eva.Subject = "Számla és melléklet";
            eva.Date += 86400;
            store.PutMessages("INBOX", {anna, eva});
        }
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The reader turns the engine's accessibility on by itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY");
        program.setProcessEnvironment(env);
        program.start(level, {});
        QVERIFY2(program.waitForStarted(10000), "the reader did not start");
        auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(10000);
        });

        // role=name -> the node; the window is read again until it is filled in.
        QHash<QString, QJsonObject> byName;
        QStringList unnamed;
        QList<QJsonObject> nodes;
        const QStringList wanted{
            // The window, its parts and what they say of themselves.
            "frame=Levelek", "tree=Mappák", "text=Keresés", "push button=A keresett szöveg törlése",
            "tree=Levelek listája", "label=Fejléc", "filler=Levél szövege",
            "document web=Nincs megnyitott levél", "status bar=Állapotsor", "label=Kapcsolat állapota",
            // The menus: the bar, each title and its opened menu, some of their items.
            "menu bar=Főmenü", "menu item=Fájl", "popup menu=Fájl", "menu item=Frissítés", "menu item=Levél",
            "popup menu=Levél", "menu item=Válasz", "popup menu=Nézet", "menu item=Csak szöveg",
            "popup menu=Keresés", "menu item=Keresés..."};
        const auto missing = [&] {
            QStringList out;
            for (const QString& w : wanted)
                if (!byName.contains(w))
                    out << w;
            return out;
        };
        QElapsedTimer clock;
        clock.start();
        do {
            const ReaderResult read = RunReader({"tree", QString::number(program.processId())}, 120000);
            QVERIFY2(read.finished && read.exitCode == 0, read.err.constData());
            byName.clear();
            unnamed.clear();
            nodes.clear();
            for (const QByteArray& line : read.out.split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                const QJsonObject node = QJsonDocument::fromJson(line).object();
                nodes << node;
                const QString role = node["role"].toString();
                const QString name = node["name"].toString();
                byName.insert(role + "=" + name, node);
                if (ControlRoles().contains(role) && name.trimmed().isEmpty())
                    unnamed << QStringLiteral("%1 at %2 in \"%3\"")
                                   .arg(role,
                                        QString::fromUtf8(QJsonDocument(node["path"].toArray())
                                                              .toJson(QJsonDocument::Compact)),
                                        node["window"].toString());
            }
            if (missing().isEmpty() && byName.contains(QStringLiteral("table cell=Számla és melléklet")))
                break;
            QTest::qWait(500);
        } while (clock.elapsed() < 60000);
        QStringList all = byName.keys();
        all.sort();
        // A failure's message is cut short; the whole tree goes to the log.
        if (!missing().isEmpty() || !unnamed.isEmpty())
            for (const QJsonObject& node : std::as_const(nodes))
                qInfo("%s", QJsonDocument(node).toJson(QJsonDocument::Compact).constData());
        QVERIFY2(missing().isEmpty(), qPrintable(missing().join(", ") + " is not among: " + all.join(" | ")));
        QVERIFY2(unnamed.isEmpty(),
                 qPrintable("controls without an accessible name:\n  " + unnamed.join("\n  ")));

        // The rows inside the message list, each read by its sender and its subject.
        // What a list says of itself: its column headers and cells, each with its role and text.
        const auto inside = [&](const QString& List) {
            const QJsonArray listPath = byName.value(List)["path"].toArray();
            QStringList out;
            for (const QJsonObject& node : std::as_const(nodes)) {
                const QJsonArray path = node["path"].toArray();
                bool below = path.size() > listPath.size();
                for (qsizetype i = 0; below && i < listPath.size(); ++i)
                    below = path[i] == listPath[i];
                if (below)
                    out << node["role"].toString() + "=" + node["name"].toString();
            }
            return out;
        };
        const QStringList rows = inside(QStringLiteral("tree=Levelek listája"));
        for (const char* cell : {"table column header=Feladó", "table column header=Tárgy",
                                 "table cell=Kovács Anna <anna@example.org>", "table cell=Ebéd holnap",
                                 "table cell=Őrs Éva <eva@example.org>", "table cell=Számla és melléklet"})
            QVERIFY2(rows.contains(QString::fromUtf8(cell)),
                     qPrintable(QString::fromUtf8(cell) + " is not among: " + rows.join(" | ")));
        // A row is read sender first, then subject: the newest mail's cells come first.
        QVERIFY(rows.indexOf(QStringLiteral("table cell=Őrs Éva <eva@example.org>")) + 1 ==
                rows.indexOf(QStringLiteral("table cell=Számla és melléklet")));
        QVERIFY(rows.indexOf(QStringLiteral("table cell=Számla és melléklet")) <
                rows.indexOf(QStringLiteral("table cell=Kovács Anna <anna@example.org>")));
        // The folder the cache holds, by its Hungarian name.
        const QStringList folders = inside(QStringLiteral("tree=Mappák"));
        QVERIFY2(folders.contains(QStringLiteral("table cell=Beérkezett levelek")),
                 qPrintable(folders.join(" | ")));
    }
};

// Runs itself again in a private D-Bus session on a virtual X server: the accessibility bus
// and the windows are this test's alone, and end with it.
int main(int argc, char** argv) {
    if (qgetenv(kStageMark).isEmpty()) {
        const QStringList missing = MissingTools();
        if (!missing.isEmpty()) {
            std::printf("SKIP: the accessibility bus cannot be tried, missing: %s\n",
                        qPrintable(missing.join(", ")));
            return SkipCode;
        }
        setenv(kStageMark, "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"),
                                const_cast<char*>("--"),
                                const_cast<char*>("xvfb-run"),
                                const_cast<char*>("-a"),
                                const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    // Windows on the virtual X server (offscreen windows have no accessibility bridge), the
    // bridge on whether or not a screen reader runs.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    // As the program does, so that its pages are named by their titles here too.
    EnablePageAccessibility();
    return RunTests<TestAccessibility>(argc, argv);
}

#include "TestAccessibility.moc"
