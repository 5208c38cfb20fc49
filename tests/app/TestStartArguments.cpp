/*
 * Tests the way from the program's arguments to its opened windows, stage by stage.
 * ReadCommandLine sorts the arguments into an action, addresses and an error text;
 * ReadStartArguments turns those addresses and a folder into a page address or a mailto request;
 * OpenStartRequest carries the request out on a real TForm1. Except for quietEngine, the tests are
 * table driven: a _data function lays out the rows and its partner fetches them by column name.
 * The tests share no fields, but two of them change state of the whole process: the engine's flags
 * variable and the application directory.
 */
#include "TestStartArguments.h"

#include "app/StartArguments.h"
#include "app/Unit1.h"
#include "browser/WebBrowser.h"
#include "common/ScriptedDialogs.h"
#include "mail/Unit2.h"
#include "platform/gui/Application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// What each command line asks for, before any window.
void TestStartArguments::commandLine_data() {
    // The values of a row are matched to the columns by order and type, so a column added or moved
    // here means changing every row below. The test body fetches by these names.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hungarian");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("error");
    // The actions are held as plain int because the "action" column is int; a value of the enum's
    // own type would not fit the column.
    const int start = TCommandLine::Start, help = TCommandLine::ShowHelp, version = TCommandLine::ShowVersion,
              wrong = TCommandLine::Wrong;
    QTest::newRow("nothing") << QStringList() << false << start << QStringList() << "";
    QTest::newRow("--help") << QStringList{"--help"} << false << help << QStringList() << "";
    // Asking for help does not drop the address: x.html is still expected in the list, though the
    // action is ShowHelp.
    QTest::newRow("-h with an address")
        << QStringList{"x.html", "-h"} << false << help << QStringList{"x.html"} << "";
    QTest::newRow("--version") << QStringList{"--version"} << false << version << QStringList() << "";
    QTest::newRow("-v") << QStringList{"-v"} << false << version << QStringList() << "";
    // For a wrong command line the test leaves the addresses uncompared, so the empty list here
    // says nothing about x.html.
    QTest::newRow("unknown long option")
        << QStringList{"--nope", "x.html"} << false << wrong << QStringList() << "unknown option --nope";
    QTest::newRow("unknown option, Hungarian")
        << QStringList{"--nope"} << true << wrong << QStringList() << "ismeretlen kapcsoló: --nope";
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << false << wrong << QStringList() << "unknown option -x";
    // The option is taken as one long name, not as the letters n, o, p, e, and the message names
    // it without its value: "-nope=1" gives "-nope".
    QTest::newRow("unknown option of one dash and a value")
        << QStringList{"-nope=1"} << false << wrong << QStringList() << "unknown option -nope";
    // The same switch is accepted in a later row, where it follows --webEngineArgs.
    QTest::newRow("engine switch without --webEngineArgs")
        << QStringList{"--no-sandbox"} << false << wrong << QStringList() << "unknown option --no-sandbox";
    // The text after "wrong command line: " must match the parser's own sentence to the letter,
    // quotes and full stop included.
    QTest::newRow("Qt's option without its value")
        << QStringList{"-platform"} << false << wrong << QStringList()
        << "wrong command line: Missing value after '-platform'.";
    QTest::newRow("a value for --help") << QStringList{"--help=x"} << false << wrong << QStringList()
                                        << "wrong command line: Unexpected value after '--help'.";
    // "offscreen" and ":1" are used up as values of the options before them, "fusion" is joined by
    // "=", and --reverse takes none. Only a.html is left as an address; an option not known to
    // take a value would let its value slip into the list.
    QTest::newRow("Qt's options take their values")
        << QStringList{"-platform", "offscreen", "-style=fusion", "--reverse", "-display", ":1", "a.html"}
        << false << start << QStringList{"a.html"} << "";
    // Everything after --webEngineArgs is left alone: --help does not turn the action into
    // ShowHelp, and b.html does not become a second address.
    QTest::newRow("the engine's switches are not ours")
        << QStringList{"a.html", "--webEngineArgs", "--no-sandbox", "--help", "b.html"} << false << start
        << QStringList{"a.html"} << "";
    QTest::newRow("after -- every argument is an address")
        << QStringList{"--", "--help", "-x.html"} << false << start << QStringList{"--help", "-x.html"} << "";
}

void TestStartArguments::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, hungarian);
    QFETCH(int, action);
    QFETCH(QStringList, addresses);
    QFETCH(QString, error);
    // The first element stands for the program's own path and must not turn up among the
    // addresses. The locale is passed in, so the expected messages do not depend on the language
    // of the machine.
    const TCommandLine command = ReadCommandLine(QStringList{"/usr/bin/web"} + arguments,
                                                 QLocale(hungarian ? QLocale::Hungarian : QLocale::English));
    QCOMPARE(int(command.Action), action);
    QCOMPARE(command.Error, error);
    // Addresses count for help and version too; only after an error are they left unchecked.
    if (command.Action != TCommandLine::Wrong)
        QCOMPARE(command.Addresses, addresses);
}

// The help lists the options of the one table the parser takes, in the words it always had.
void TestStartArguments::helpFromTheOptionTable_data() {
    QTest::addColumn<bool>("hungarian");
    QTest::addColumn<QString>("help");
    QTest::newRow("English")
        << false
        << QString::fromUtf8(
               "Usage: web [options] [ADDRESS]\n"
               "  or:  web [options] 'mailto:ADDRESS?subject=SUBJECT'\n"
               "\n"
               "Opens the WEB browser window: a web browser with an HTML editor and a mail\n"
               "composer. Without an address it shows the home page. ADDRESS is a web address\n"
               "(https://example.org/), a host name (example.org) or a local file (page.html).\n"
               "A mailto: address also opens a mail composer filled from it beside the browser\n"
               "window.\n"
               "\n"
               "Options:\n"
               "  -h, --help               show this text\n"
               "  -v, --version            show the version\n"
               "  --webEngineArgs SWITCHES\n"
               "                           hand the switches after it to the browser engine\n"
               "                           (Chromium)\n"
               "\n"
               "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n"
               "\n"
               "Qt's and the browser engine's notes are not printed; the environment variable\n"
               "QT_LOGGING_RULES='*.info=true' shows them, and --webEngineArgs --log-level=0 the\n"
               "engine's own log. Warnings and errors are always printed.\n");
    QTest::newRow("Hungarian")
        << true
        << QString::fromUtf8(
               "Használat: web [kapcsolók] [CÍM]\n"
               "     vagy: web [kapcsolók] 'mailto:CÍM?subject=TÁRGY'\n"
               "\n"
               "Megnyitja a WEB böngészőablakát: webböngésző HTML-szerkesztővel és levélíróval.\n"
               "Cím nélkül a kezdőlapot mutatja. A CÍM webcím (https://example.org/), gépnév\n"
               "(example.org) vagy helyi fájl (oldal.html). Egy mailto: cím a böngészőablak mellett\n"
               "a címből kitöltött levélírót is megnyit.\n"
               "\n"
               "Kapcsolók:\n"
               "  -h, --help               ez a súgó\n"
               "  -v, --version            a program változata\n"
               "  --webEngineArgs KAPCSOLÓK\n"
               "                           az utána következő kapcsolókat a böngészőmotor (Chromium)\n"
               "                           kapja\n"
               "\n"
               "A Qt saját kapcsolói (-platform, -style, -display, ...) is használhatók.\n"
               "\n"
               "A Qt és a böngészőmotor tájékoztató üzenetei nem jelennek meg; megmutatja őket\n"
               "a QT_LOGGING_RULES='*.info=true' környezeti változó, a motor saját naplóját pedig\n"
               "a --webEngineArgs --log-level=0. A figyelmeztetések és a hibák mindig megjelennek.\n");
}

// Compares the whole text, so a changed word, space or line break in either language fails, then
// feeds the listed options back to the parser to show that the help and the parser agree.
void TestStartArguments::helpFromTheOptionTable() {
    QFETCH(bool, hungarian);
    QFETCH(QString, help);
    const QLocale locale(hungarian ? QLocale::Hungarian : QLocale::English);
    QCOMPARE(CommandLineHelp(locale), help);
    // Each option the help shows is one the parser takes.
    for (const char* option : {"-h", "--help", "-v", "--version"})
        QVERIFY2(ReadCommandLine({"web", option}, locale).Action != TCommandLine::Wrong, option);
    // --webEngineArgs needs a case of its own because it takes what follows: --nope alone would be
    // Wrong, but behind it the action stays Start.
    QCOMPARE(ReadCommandLine({"web", "--webEngineArgs", "--nope"}, locale).Action, TCommandLine::Start);
}

// The engine is told to keep its own log to itself; switches the user gives after
// --webEngineArgs come later and so win.
void TestStartArguments::quietEngine() {
    // The variable is removed first, since a value set on the machine would change what
    // WithQuietEngine returns in the first two cases.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // With no --webEngineArgs given, both the option and the quiet level are put at the end, after
    // the address.
    QCOMPARE(WithQuietEngine({"web", "a.html"}),
             (QStringList{"web", "a.html", "--webEngineArgs", "--log-level=3"}));
    // With the option already there, the level goes directly behind it and before the user's own
    // switch.
    QCOMPARE(WithQuietEngine({"web", "--webEngineArgs", "--log-level=0"}),
             (QStringList{"web", "--webEngineArgs", "--log-level=3", "--log-level=0"}));
    // The variable replaces the command line's switches: nothing would reach the engine.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=0");
    QCOMPARE(WithQuietEngine({"web"}), QStringList{"web"});
    // A null value means the variable was not set at all, so it is removed again instead of being
    // left behind as an empty one.
    if (flags.isNull())
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    else
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// In every case the working folder holds page.html and sub/other.html; "@" stands for it.
void TestStartArguments::addressToOpen_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address");
    QTest::newRow("none: the home page") << QStringList() << "";
    // page.html exists in the folder, yet behind --webEngineArgs it is a switch for the engine and
    // not an address, so the home page is kept.
    QTest::newRow("only options") << QStringList{"-style=fusion", "--webEngineArgs", "page.html"} << "";
    QTest::newRow("a web address") << QStringList{"http://example.org/a?b=c"} << "http://example.org/a?b=c";
    // No scheme is added at this stage: the host name is passed on exactly as typed.
    QTest::newRow("a host as typed") << QStringList{"example.org"} << "example.org";
    QTest::newRow("an absolute path") << QStringList{"@/page.html"} << "@/page.html";
    QTest::newRow("a relative path") << QStringList{"page.html"} << "@/page.html";
    // The path is made absolute and its dots are resolved: "./sub/../sub/other.html" becomes
    // "@/sub/other.html".
    QTest::newRow("a path with dots") << QStringList{"./sub/../sub/other.html"} << "@/sub/other.html";
    QTest::newRow("a file URL") << QStringList{"file:///tmp/x.html"} << "file:///tmp/x.html";
    // Only a name that exists in the folder becomes an absolute path; this one could as well be a
    // host name.
    QTest::newRow("a missing relative file stays as given") << QStringList{"missing.html"} << "missing.html";
    QTest::newRow("options before the address")
        << QStringList{"-style", "fusion", "page.html"} << "@/page.html";
    QTest::newRow("the first of several")
        << QStringList{"http://one.example/", "http://two.example/"} << "http://one.example/";
    QTest::newRow("after -- a dash is a name") << QStringList{"--", "-x.html"} << "-x.html";
    QTest::newRow("an empty argument is passed over") << QStringList{"", "page.html"} << "@/page.html";
}

// Runs each row through both readers in a fresh folder. The folder is handed to
// ReadStartArguments, so the current directory of the test process plays no part.
void TestStartArguments::addressToOpen() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("sub"));
    // The files stay empty, since it is their existence that decides whether a relative name
    // becomes a path.
    for (const QString name : {"page.html", "sub/other.html"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The folder's name is known only now, so "@" is filled in on both sides: in the arguments and
    // in the expected address.
    for (QString& a : arguments)
        a.replace('@', dir.path());
    address.replace('@', dir.path());

    const TCommandLine command = ReadCommandLine(QStringList{"web"} + arguments);
    QCOMPARE(int(command.Action), int(TCommandLine::Start));
    const TStartRequest request = ReadStartArguments(command.Addresses, dir.path());
    QCOMPARE(request.Address, address);
    QVERIFY(!request.Mailto);
}

void TestStartArguments::mailtoFillsAComposer_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QString>("subject");
    QTest::newRow("address and subject")
        << QStringList{"mailto:a@example.org?subject=Szia"} << QStringList{"a@example.org"} << "Szia";
    // The scheme is recognized in capitals too, and the subject is decoded as UTF-8: %C3%B3 is the
    // two bytes of "ó" and %20 is a space.
    QTest::newRow("upper-case scheme, encoded subject")
        << QStringList{"MAILTO:b@example.org?subject=J%C3%B3%20napot"} << QStringList{"b@example.org"}
        << QString::fromUtf8("Jó napot");
    QTest::newRow("after options") << QStringList{"-style", "fusion", "mailto:c@example.org"}
                                   << QStringList{"c@example.org"} << "";
    // A bare "mailto:" still counts as a request for a composer, only with no recipient filled in.
    QTest::newRow("no address yet") << QStringList{"mailto:"} << QStringList() << "";
}

void TestStartArguments::mailtoFillsAComposer() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, to);
    QFETCH(QString, subject);
    const TStartRequest request =
        ReadStartArguments(ReadCommandLine(QStringList{"web"} + arguments).Addresses, QDir::tempPath());
    // A failed QVERIFY leaves the function, so the two lines below reach into Mailto only when it
    // is there.
    QVERIFY(request.Mailto);
    QCOMPARE(request.Mailto->To, to);
    QCOMPARE(request.Mailto->Subject, subject);
    // The browser window still opens its home page.
    QCOMPARE(request.Address, QString());
}

// The program's start as main() does it, with the real windows.
void TestStartArguments::windowOpensPageOrComposer_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("page"); // "{dir}" is the page's folder; empty: the home page
    QTest::addColumn<QString>("to");   // empty: no composer
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("copies");
    QTest::newRow("a page") << "{dir}/oldal.html"
                            << "{dir}/oldal.html"
                            << ""
                            << "" << QStringList();
    QTest::newRow("a mailto: address") << "mailto:a@example.org?subject=Szia"
                                       << ""
                                       << "a@example.org"
                                       << "Szia" << QStringList();
    // Only the first address goes into the recipient field. The second one is listed as a copy,
    // ahead of the address from cc, so the order of the list matters.
    QTest::newRow("mailto: with copies") << "mailto:a@example.org,b@example.org?cc=c@example.org"
                                         << ""
                                         << "a@example.org"
                                         << "" << QStringList{"b@example.org", "c@example.org"};
}

// Builds an application folder, opens the request on a real main window, and checks the loaded
// page, the composer's fields and that the composer goes away with the window.
void TestStartArguments::windowOpensPageOrComposer() {
    QFETCH(QString, argument);
    QFETCH(QString, page);
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QStringList, copies);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto write = [&](const QString& Name, const QByteArray& Bytes) {
        QFile f(dir.filePath(Name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Bytes);
    };
    write("list.l", "");
    write("kedv.list", "");
    write("adat.ini", "[Levelkuldo]\r\ncim=anna@example.org\r\nnev=Anna\r\nhost=127.0.0.1\r\nUID=anna\r\n");
    write("oldal.html", "<html><head><title>Oldal</title></head><body>oldal</body></html>");
    // Done before the form is built, so that the program's folder is the temporary one holding the
    // files just written.
    OverrideApplicationDirectoryForTests(dir.path().toLocal8Bit().toStdString());
    argument.replace("{dir}", dir.path());
    page.replace("{dir}", dir.path());
    ScriptedDialogs dialogs;

    {
        // The inner block ends the form's life while the folder and the scripted dialogs still
        // exist, and lets the check after it see what is left once the main window is gone.
        TForm1 form;
        OpenStartRequest(form, ReadStartArguments({argument}, dir.path()));
        // The spy is in place before the window is shown, so a load finishing after that is
        // counted.
        QSignalSpy loaded(form.findChild<TWebBrowser*>("WebBrowser1"), &TWebBrowser::DocumentComplete);
        form.show();
        QVERIFY(loaded.wait(30000));
        const QUrl shown = form.findChild<TWebBrowser*>("WebBrowser1")->LocationURL();
        // An empty page column means the home page; otherwise the path is turned into a file URL
        // before the comparison.
        QCOMPARE(shown, page.isEmpty() ? TWebBrowser::HomeUrl() : QUrl::fromLocalFile(page));

        // The composer is a window of its own, so it is looked for among the application's
        // top-level widgets and not below the form.
        TForm2* composer = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TForm2*>(w))
                composer = c;
        // Checks both ways: a row with a recipient must have a composer, and a row without one
        // must have none.
        QCOMPARE(composer != nullptr, !to.isEmpty());
        if (composer) {
            QVERIFY(composer->isVisible());
            QCOMPARE(composer->findChild<QLineEdit*>("Edit2")->text(), to);
            QCOMPARE(composer->findChild<QLineEdit*>("Edit1")->text(), subject);
            QStringList listed;
            auto* list = composer->findChild<QListWidget*>("ListBox1");
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            QCOMPARE(listed, copies);
        }
        QVERIFY2(dialogs.shown.empty(), "a box was shown");
    }
    // The composer goes with the main window.
    auto composers = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<TForm2*>(w) != nullptr;
        return count;
    };
    // Retried while events are processed, because the composer's deletion may be finished only by
    // the event loop.
    QTRY_COMPARE(composers(), 0);
    OverrideApplicationDirectoryForTests("");
}
