#include "TestStartArguments.h"

#include "app/StartArguments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// In every case the working folder holds page.html and sub/other.html; "@" stands for it.
void TestStartArguments::addressToOpen_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address");
    QTest::newRow("none: the home page") << QStringList() << "";
    QTest::newRow("only options") << QStringList{"--no-sandbox", "-style=fusion"} << "";
    QTest::newRow("a web address") << QStringList{"http://example.org/a?b=c"} << "http://example.org/a?b=c";
    QTest::newRow("a host as typed") << QStringList{"example.org"} << "example.org";
    QTest::newRow("an absolute path") << QStringList{"@/page.html"} << "@/page.html";
    QTest::newRow("a relative path") << QStringList{"page.html"} << "@/page.html";
    QTest::newRow("a path with dots") << QStringList{"./sub/../sub/other.html"} << "@/sub/other.html";
    QTest::newRow("a file URL") << QStringList{"file:///tmp/x.html"} << "file:///tmp/x.html";
    QTest::newRow("a missing relative file stays as given") << QStringList{"missing.html"} << "missing.html";
    QTest::newRow("options before the address") << QStringList{"--no-sandbox", "page.html"} << "@/page.html";
    QTest::newRow("the first of several")
        << QStringList{"http://one.example/", "http://two.example/"} << "http://one.example/";
    QTest::newRow("after -- a dash is a name") << QStringList{"--", "-x.html"} << "-x.html";
    QTest::newRow("an empty argument is passed over") << QStringList{"", "page.html"} << "@/page.html";
}

void TestStartArguments::addressToOpen() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("sub"));
    for (const QString name : {"page.html", "sub/other.html"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (QString& a : arguments)
        a.replace('@', dir.path());
    address.replace('@', dir.path());

    const TStartRequest request = ReadStartArguments(arguments, dir.path());
    QCOMPARE(request.Address, address);
    QVERIFY(!request.Mailto);
}

void TestStartArguments::mailtoFillsAComposer_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QString>("subject");
    QTest::newRow("address and subject")
        << QStringList{"mailto:a@example.org?subject=Szia"} << QStringList{"a@example.org"} << "Szia";
    QTest::newRow("upper-case scheme, encoded subject")
        << QStringList{"MAILTO:b@example.org?subject=J%C3%B3%20napot"} << QStringList{"b@example.org"}
        << QString::fromUtf8("Jó napot");
    QTest::newRow("after options") << QStringList{"--no-sandbox", "mailto:c@example.org"}
                                   << QStringList{"c@example.org"} << "";
    QTest::newRow("no address yet") << QStringList{"mailto:"} << QStringList() << "";
}

void TestStartArguments::mailtoFillsAComposer() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, to);
    QFETCH(QString, subject);
    const TStartRequest request = ReadStartArguments(arguments, QDir::tempPath());
    QVERIFY(request.Mailto);
    QCOMPARE(request.Mailto->To, to);
    QCOMPARE(request.Mailto->Subject, subject);
    // The browser window still opens its home page.
    QCOMPARE(request.Address, QString());
}
