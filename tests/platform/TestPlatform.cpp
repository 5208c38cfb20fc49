/*
 * Tests error reporting, guarded calls, component ownership, file dialog filters and the
 * application folder, and holds the main function for these and the other test classes included
 * here. ScriptedDialogs takes the place of real message boxes and keeps what would have been
 * shown, so it must exist before the guarded code runs.
 */
#include "TestPlatform.h"

#include "TestFileNames.h"
#include "TestIniFile.h"
#include "TestStateFiles.h"
#include "TestStreams.h"
#include "TestStringList.h"
#include "TestWholeFiles.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"

#include <QTimer>

// A full stop is added when the last byte is above '.' (0x2E): '/' is 0x2F and gets one, while '!'
// (0x21) and ')' (0x29) do not. The last byte of an accented letter is above 0x7F, negative where
// char is signed, so the comparison has to be unsigned.
void TestPlatform::errorReportText_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("Cannot open file /x/list.l")
                            << QByteArray("Cannot open file /x/list.l.");
    QTest::newRow("full stop") << QByteArray("Done.") << QByteArray("Done.");
    QTest::newRow("below the full stop") << QByteArray("Fails!") << QByteArray("Fails!");
    QTest::newRow("closing bracket") << QByteArray("(x)") << QByteArray("(x)");
    QTest::newRow("slash is above") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("8-bit letter") << QByteArray("hiba: ő") << QByteArray("hiba: ő.");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestPlatform::errorReportText() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(ErrorReportText(message.toStdString())), shown);
}

void TestPlatform::guardReportsAndSkipsTheRest() {
    ScriptedDialogs dialogs;
    bool rest = false;
    const bool completed = Guarded([&] {
        throw EFOpenError::ForFile("/nowhere/list.l");
        rest = true;
    });
    QVERIFY(!completed);
    QVERIFY(!rest);
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].caption, QString("WEB"));
    QCOMPARE(dialogs.shown[0].text, QString("Cannot open file /nowhere/list.l."));
    QVERIFY(dialogs.shown[0].icon == TMsgIcon::Error);
    QVERIFY(Guarded([] {}));
    // Still one: a call that does not throw returns true and adds no message.
    QCOMPARE(dialogs.shown.size(), size_t(1));
}

void TestPlatform::guardedConnectKeepsFailuresOutOfTheEventLoop() {
    ScriptedDialogs dialogs;
    QTimer timer;
    timer.setSingleShot(true);
    int calls = 0;
    // An exception must not leave a slot and pass through Qt's event loop, so the connection
    // itself has to catch and report it.
    GuardedConnect(&timer, &QTimer::timeout, &timer, [&] {
        ++calls;
        throw Exception("Socket readln aborted");
    });
    timer.start(0);
    // Runs the event loop until the timer has fired or the wait times out.
    QTRY_COMPARE(calls, 1);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message), QStringList{"Socket readln aborted."});
}

void TestPlatform::ownersFreeWhatTheyOwn() {
    // Static because a local struct cannot use an automatic variable of the function around it;
    // set on its own line because a static keeps its value between calls.
    static int destroyed;
    destroyed = 0;
    struct Counted : TComponent {
        using TComponent::TComponent;
        ~Counted() override { ++destroyed; }
    };
    auto* owner = new TComponent();
    auto* a = new Counted(owner);
    new Counted(a);
    auto* c = new Counted(owner);
    // Only direct children count: of the three Counted objects, the one owned by a is not
    // included.
    QCOMPARE(owner->ComponentCount(), 2);
    delete c; // a freed child leaves its owner's list
    QCOMPARE(destroyed, 1);
    QCOMPARE(owner->ComponentCount(), 1);
    QCOMPARE(a->Owner(), owner);
    delete owner;
    // One from deleting c, then a and its own child with the owner.
    QCOMPARE(destroyed, 3);
}

void TestPlatform::vclFiltersBecomeQtFilters_data() {
    QTest::addColumn<QString>("vcl");
    QTest::addColumn<QString>("qt");
    // The semicolon at the end must not leave an empty pattern behind.
    QTest::newRow("one filter") << "HTML|*.htm;*.html;*.php;"
                                << "HTML (*.htm *.html *.php)";
    QTest::newRow("two filters") << "HTML|*.htm;*.html|PHP|*.php;*.php3"
                                 << "HTML (*.htm *.html);;PHP (*.php *.php3)";
}

void TestPlatform::vclFiltersBecomeQtFilters() {
    QFETCH(QString, vcl);
    QFETCH(QString, qt);
    QCOMPARE(QtFilterFromVcl(vcl), qt);
}

void TestPlatform::applicationDirectoryCanBeOverridden() {
    const std::string real = ApplicationDirectory();
    QVERIFY(real.back() == '/');
    OverrideApplicationDirectoryForTests("/tmp/webtest");
    QCOMPARE(QString::fromStdString(ApplicationDirectory()), QString("/tmp/webtest/"));
    // An empty string ends the override. It holds for the whole process, so tests run later would
    // otherwise see the false folder.
    OverrideApplicationDirectoryForTests("");
    QCOMPARE(ApplicationDirectory(), real);
}

// A new test class needs both its include above and a place in this list.
WEB_TEST_MAIN(TestPlatform, TestStreams, TestStringList, TestStateFiles, TestIniFile, TestFileNames,
              TestWholeFiles)
