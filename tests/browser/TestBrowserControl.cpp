#include "TestBrowserControl.h"

#include "browser/BrowserProfile.h"
#include "browser/Downloads.h"
#include "browser/FindBar.h"
#include "browser/PageRules.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "common/ScriptedDialogs.h"
#include "platform/core/Runtime.h"
#include "platform/gui/SpellChecker.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <csignal>

namespace {
// What the test server sends for /file.bin: every byte value, 1200 times over.
QByteArray DownloadBytes() {
    QByteArray bytes;
    for (int round = 0; round < 1200; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += char(b);
    return bytes;
}

QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString LastText(const QSignalSpy& Spy, int Argument) {
    return Spy.isEmpty() ? QString() : Spy.last().at(Argument).toString();
}

QStringList Texts(const QSignalSpy& Spy, int Argument) {
    QStringList texts;
    for (const QList<QVariant>& call : Spy)
        texts << call.at(Argument).toString();
    return texts;
}

// The page's title once the script has set it.
QString RunForTitle(QWebEnginePage* Page, const QString& Script, const QString& Prefix) {
    Page->runJavaScript(Script);
    QDeadlineTimer deadline(15000);
    while (!Page->title().startsWith(Prefix) && !deadline.hasExpired())
        QTest::qWait(20);
    return Page->title();
}

// Typed key by key, letters outside ASCII too.
void TypeText(QWidget* Widget, const QString& Text) {
    for (const QChar c : Text)
        QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QMenu* OpenMenu();

// A right click at Pos until the menu shows: the page takes input only once it has drawn.
QMenu* ContextMenuAt(QWidget* Surface, QPoint Pos) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTest::mouseClick(Surface, Qt::RightButton, {}, Pos);
        QDeadlineTimer deadline(1000);
        while (!deadline.hasExpired()) {
            if (QMenu* menu = OpenMenu())
                return menu;
            QTest::qWait(20);
        }
    }
    return nullptr;
}

QMenu* OpenMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

QStringList MenuTexts(QMenu* Menu) {
    QStringList texts;
    for (QAction* a : Menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}
} // namespace

TestBrowserControl::TestBrowserControl() = default;
TestBrowserControl::~TestBrowserControl() = default;

void TestBrowserControl::initTestCase() {
    QVERIFY(FRoot.isValid());
    const QString root = FRoot.path();
    for (const char* d : {"data", "cache", "config", "home"})
        QDir(root).mkpath(d);
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("HOME", (root + "/home").toLocal8Bit());
    // The user's download folder as the desktop names it.
    QFile dirs(root + "/config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Letöltések\"\n");
    dirs.close();
    QCOMPARE(TDownloads::Folder(), root + "/home/Letöltések");

    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                              "-days", "2", "-keyout", root + "/key.pem", "-out", root + "/cert.pem"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);

    const QString script = qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/browser/browser_server.py";
    FServer.start("/usr/bin/python3",
                  {script, "--cert", root + "/cert.pem", "--key", root + "/key.pem", "--lifetime", "600"});
    QVERIFY(FServer.waitForStarted());
    QVERIFY(FServer.waitForReadyRead(20000));
    const QList<QByteArray> ports = FServer.readLine().trimmed().split(' ');
    QCOMPARE(ports.size(), 3);
    FHttpPort = ports[1].toInt();
    FHttpsPort = ports[2].toInt();
    QVERIFY(FHttpPort > 0 && FHttpsPort > 0);
}

void TestBrowserControl::cleanupTestCase() {
    FServer.closeWriteChannel();
    if (!FServer.waitForFinished(10000))
        FServer.kill();
}

void TestBrowserControl::init() {
    QDir(DownloadFolder()).removeRecursively();
    FWindow = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(FWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // A profile of its own: every test starts with no remembered answers.
    FProfile = std::make_unique<TBrowserProfile>(QString());
    FBrowser = new TWebBrowser(FWindow.get(), FProfile.get());
    layout->addWidget(FBrowser);
    FWindow->resize(760, 520);
    FWindow->show();
    FWindow->activateWindow();
}

void TestBrowserControl::cleanup() {
    FWindow.reset();
    FBrowser = nullptr;
    FProfile.reset();
}

QString TestBrowserControl::Http(const QString& Path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FHttpPort).arg(Path);
}

QString TestBrowserControl::Https(const QString& Path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(FHttpsPort).arg(Path);
}

QString TestBrowserControl::DownloadFolder() const {
    return FRoot.path() + "/home/Letöltések";
}

bool TestBrowserControl::Loads(const std::function<void()>& Action, int Timeout) {
    QSignalSpy spy(FBrowser, &TWebBrowser::DocumentComplete);
    Action();
    return spy.count() > 0 || spy.wait(Timeout);
}

QStringList TestBrowserControl::Leaks() {
    for (const QByteArray& line : FServer.readAllStandardOutput().split('\n'))
        if (line.startsWith("LEAK "))
            FLeaks << QString::fromUtf8(line.mid(5).trimmed());
    return FLeaks;
}

// ---- downloads ----

void TestBrowserControl::hostileNamesStayInTheFolder_data() {
    QTest::addColumn<QByteArray>("disposition"); // the header's value as the server sends it
    QTest::addColumn<QString>("expected");
    QTest::newRow("NUL over an existing file")
        << QByteArray("attachment; filename*=UTF-8''important.txt%00x") << "important (1).txt";
    QTest::newRow("through a link") << QByteArray("attachment; filename=\"planted.txt\"")
                                    << "planted (1).txt";
    QTest::newRow("through a dangling link")
        << QByteArray("attachment; filename=\"dangling.txt\"") << "dangling (1).txt";
    QTest::newRow("parent folders") << QByteArray("attachment; filename=\"../../x.txt\"") << "x.txt";
    QTest::newRow("backslashes") << QByteArray("attachment; filename*=UTF-8''..%5C..%5Cy.txt") << "y.txt";
    QTest::newRow("absolute") << QByteArray("attachment; filename*=UTF-8''%2Fetc%2Fpasswd") << "passwd";
    QTest::newRow("hidden") << QByteArray("attachment; filename=\".bashrc\"") << "bashrc";
    QTest::newRow("hidden in a folder")
        << QByteArray("attachment; filename*=UTF-8''.config%2Fautostart%2Fx.desktop") << "x.desktop";
    QTest::newRow("controls") << QByteArray("attachment; filename*=UTF-8''c%01t%1B%5B31mrl%7F.txt")
                              << "c_t_[31mrl_.txt";
    QTest::newRow("CR LF") << QByteArray("attachment; filename*=UTF-8''a%0D%0Ab.txt") << "a__b.txt";
    QTest::newRow("right-to-left override")
        << QByteArray("attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe") << "invoice_txt.exe";
    // Room left for the temporary names.
    QTest::newRow("300 characters") << "attachment; filename=\"" + QByteArray(296, 'a') + ".txt\""
                                    << QString(237, 'a') + ".txt";
}

void TestBrowserControl::hostileNamesStayInTheFolder() {
    QFETCH(QByteArray, disposition);
    QFETCH(QString, expected);
    ScriptedDialogs dialogs;
    const QString folder = DownloadFolder();
    const QString outside = FRoot.path() + "/outside";
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(outside));
    QFile mine(folder + "/important.txt");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own\n");
    mine.close();
    QFile target(outside + "/target.txt");
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("outside\n");
    target.close();
    QFile::remove(outside + "/nothing.txt");
    QVERIFY(QFile::link(outside + "/target.txt", folder + "/planted.txt"));
    QVERIFY(QFile::link(outside + "/nothing.txt", folder + "/dangling.txt"));

    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    FBrowser->Navigate(Http("/named?cd=" + QString::fromLatin1(disposition.toPercentEncoding())));
    QTRY_VERIFY_WITH_TIMEOUT(LastText(status, 1).startsWith("Letöltve: ") || !dialogs.shown.empty(), 20000);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message), QStringList());
    QCOMPARE(LastText(status, 1), "Letöltve: " + folder + "/" + expected);
    QCOMPARE(ReadAll(folder + "/" + expected), QByteArray("a server's file\n"));
    // Nothing else was touched, inside the folder or outside.
    QCOMPARE(ReadAll(folder + "/important.txt"), QByteArray("the user's own\n"));
    QCOMPARE(ReadAll(outside + "/target.txt"), QByteArray("outside\n"));
    QVERIFY(!QFileInfo::exists(outside + "/nothing.txt"));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"target.txt"});
    QStringList entries{"dangling.txt", "important.txt", "planted.txt"};
    if (!entries.contains(expected))
        entries << expected;
    entries.sort();
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name),
             entries);
    QCOMPARE(QFileInfo(folder + "/planted.txt").symLinkTarget(), outside + "/target.txt");
}

void TestBrowserControl::downloadsLandWholeAndNeverOverwrite() {
    ScriptedDialogs dialogs;
    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    QSignalSpy progress(FBrowser, &TWebBrowser::ProgressChange);
    const QString first = DownloadFolder() + "/adat.bin";
    FBrowser->Navigate(Http("/file.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(LastText(status, 1), "Letöltve: " + first, 20000);
    QCOMPARE(ReadAll(first), DownloadBytes());
    QVERIFY(!Texts(status, 1).filter(QRegularExpression("^Letöltés: adat\\.bin – ")).isEmpty());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(1).toInt(), 100);

    // The same name again: beside it, the first one untouched.
    FBrowser->Navigate(Http("/file.bin"));
    const QString second = DownloadFolder() + "/adat (1).bin";
    QTRY_COMPARE_WITH_TIMEOUT(LastText(status, 1), "Letöltve: " + second, 20000);
    QCOMPARE(ReadAll(second), DownloadBytes());
    QCOMPARE(ReadAll(first), DownloadBytes());
    QCOMPARE(QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"adat (1).bin", "adat.bin"}));
    // A shown status text tells it all: no box.
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserControl::severalDownloadsAskOnce_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("refused") << false << QStringList{"adat.bin"};
    QTest::newRow("allowed") << true << QStringList{"adat (1).bin", "adat (2).bin", "adat.bin"};
}

void TestBrowserControl::severalDownloadsAskOnce() {
    QFETCH(bool, yes);
    QFETCH(QStringList, files);
    ScriptedDialogs dialogs;
    dialogs.AnswerConfirm(yes);
    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    auto downloaded = [&] {
        return QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    FBrowser->Navigate(Http("/several.html"));
    // The first file may be whole before the page asks for the second: the question comes first.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), size_t(1), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(downloaded(), files, 30000);
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Confirm);
    QVERIFY(dialogs.shown[0].defaultNo);
    QCOMPARE(dialogs.shown[0].text, TDownloads::SeveralDownloadsQuestion());
    QCOMPARE(dialogs.shown[0].text, QString("Az oldal több fájlt szeretne letölteni. Engedélyezi?"));

    // The answer holds for the host: the page once more asks nothing.
    QDir(DownloadFolder()).removeRecursively();
    FBrowser->Navigate(Http("/several.html"));
    // The first file may be whole before the page asks for the second: the question comes first.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), size_t(1), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(downloaded(), files, 30000);
    QCOMPARE(dialogs.shown.size(), size_t(1));
}

void TestBrowserControl::brokenOrCancelledDownloadLeavesNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message");
    QTest::newRow("server hangs up") << "/broken.bin" << false << "A letöltés nem sikerült: tores.bin";
    QTest::newRow("cancelled") << "/slow.bin" << true << "A letöltés nem sikerült: lassu.bin";
}

void TestBrowserControl::brokenOrCancelledDownloadLeavesNothing() {
    QFETCH(QString, path);
    QFETCH(bool, cancel);
    QFETCH(QString, message);
    ScriptedDialogs dialogs;
    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    QPointer<QWebEngineDownloadRequest> request;
    QMetaObject::Connection taken =
        connect(FBrowser->Page()->profile(), &QWebEngineProfile::downloadRequested, this,
                [&request](QWebEngineDownloadRequest* R) { request = R; });
    FBrowser->Navigate(Http(path));
    QTRY_VERIFY_WITH_TIMEOUT(request, 20000);
    disconnect(taken);
    if (cancel) {
        QTRY_VERIFY_WITH_TIMEOUT(request && request->receivedBytes() > 0, 20000);
        // Its progress in the status text, in per cent of the size the server gave.
        QTRY_VERIFY(
            !Texts(status, 1).filter(QRegularExpression("^Letöltés: lassu\\.bin – \\d+%$")).isEmpty());
        // Partly written, under a temporary name.
        QTRY_VERIFY(!QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!QFile::exists(DownloadFolder() + "/lassu.bin"));
        request->cancel();
    }
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), size_t(1), 20000);
    QCOMPARE(dialogs.shown[0].icon, TMsgIcon::Error);
    QVERIFY2(dialogs.shown[0].text.startsWith(message), qPrintable(dialogs.shown[0].text));
    QTRY_COMPARE(QDir(DownloadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

void TestBrowserControl::pdfOpensInTheViewer() {
    ScriptedDialogs dialogs;
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/doc.pdf")); }));
    QCOMPARE(FBrowser->LocationURL(), QUrl(Http("/doc.pdf")));
    QVERIFY(!QDir(DownloadFolder()).exists() || QDir(DownloadFolder()).isEmpty());
    QVERIFY(dialogs.shown.empty());
}

// ---- the engine's questions ----

void TestBrowserControl::certificateQuestion() {
    ScriptedDialogs dialogs;
    dialogs.AnswerConfirm(false);
    QVERIFY(Loads([&] { FBrowser->Navigate(Https("/page.html")); }));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Confirm);
    QVERIFY(dialogs.shown[0].defaultNo);
    QCOMPARE(dialogs.shown[0].text,
             TWebPage::CertificateQuestion(QStringLiteral("127.0.0.1:%1").arg(FHttpsPort),
                                           "a tanúsítványt nem megbízható kiadó állította ki"));
    QVERIFY(FBrowser->Page()->title() != "Szerver oldal");

    // Yes: the page, and no further question for this host's certificate.
    dialogs.AnswerConfirm(true);
    QVERIFY(Loads([&] { FBrowser->Navigate(Https("/page.html")); }));
    QTRY_COMPARE(FBrowser->Page()->title(), QString("Szerver oldal"));
    QVERIFY(Loads([&] { FBrowser->Navigate(Https("/search?q=ismét")); }));
    QTRY_COMPARE(FBrowser->Page()->title(), QString("Keresés: ismét"));
    QCOMPARE(dialogs.shown.size(), size_t(2));
}

void TestBrowserControl::login_data() {
    QTest::addColumn<QStringList>("answers"); // "user:password", or "" to cancel
    QTest::addColumn<QString>("title");
    // The right login comes last: the engine keeps it for the rest of the run.
    QTest::newRow("cancelled") << QStringList{""} << "Belépés megtagadva";
    QTest::newRow("wrong three times") << QStringList{"anna:a", "anna:b", "béla:c"} << "Belépés megtagadva";
    QTest::newRow("wrong, then right") << QStringList{"anna:rossz", "anna:titok"} << "Bent";
}

void TestBrowserControl::login() {
    QFETCH(QStringList, answers);
    QFETCH(QString, title);
    ScriptedDialogs dialogs;
    for (const QString& a : answers) {
        if (a.isEmpty())
            dialogs.AnswerText(std::nullopt);
        else
            dialogs.AnswerLogin(a.section(':', 0, 0), a.section(':', 1));
    }
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/auth")); }));
    QTRY_COMPARE_WITH_TIMEOUT(FBrowser->Page()->title(), title, 10000);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Login).size(), answers.size());
    QVERIFY(dialogs.answers.empty());
    const QString asked =
        QStringLiteral("A(z) 127.0.0.1:%1 kiszolgáló bejelentkezést kér.\nTerület: Zárt terület")
            .arg(FHttpPort);
    QCOMPARE(dialogs.shown[0].text, asked);
    for (size_t i = 1; i < dialogs.shown.size(); ++i)
        QCOMPARE(dialogs.shown[i].text, "A felhasználónév vagy a jelszó nem megfelelő.\n" + asked);
}

void TestBrowserControl::permissionQuestion() {
    ScriptedDialogs dialogs;
    const QString ask = "Notification.requestPermission().then(r => document.title = 'engedély: ' + r)";
    // No on one host, yes on another; each answer holds for its host.
    dialogs.AnswerConfirm(false);
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    QCOMPARE(RunForTitle(FBrowser->Page(), ask, "engedély: "), QString("engedély: denied"));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QVERIFY(dialogs.shown[0].defaultNo);
    QCOMPARE(dialogs.shown[0].text,
             TWebPage::PermissionQuestion(QStringLiteral("127.0.0.1:%1").arg(FHttpPort),
                                          QWebEnginePage::Notifications));
    QVERIFY(dialogs.shown[0].text.contains("értesítések"));

    dialogs.AnswerConfirm(true);
    QVERIFY(
        Loads([&] { FBrowser->Navigate(QStringLiteral("http://localhost:%1/page.html").arg(FHttpPort)); }));
    QCOMPARE(RunForTitle(FBrowser->Page(), ask, "engedély: "), QString("engedély: granted"));
    QCOMPARE(dialogs.shown.size(), size_t(2));

    // Location, refused: the page's request settles with its error.
    dialogs.AnswerConfirm(false);
    const QString where = "navigator.geolocation.getCurrentPosition(p => document.title = 'hely: ok',"
                          " e => document.title = 'hely: ' + e.code)";
    QCOMPARE(RunForTitle(FBrowser->Page(), where, "hely: "), QString("hely: 1"));
    QCOMPARE(dialogs.shown.size(), size_t(3));
    QVERIFY(dialogs.shown[2].text.contains("tartózkodási hely"));

    // Back on the first host: the answer given holds, nothing is asked.
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    QCOMPARE(RunForTitle(FBrowser->Page(), ask, "engedély: "), QString("engedély: denied"));
    QCOMPARE(dialogs.shown.size(), size_t(3));
}

void TestBrowserControl::credentialsNeverShown() {
    ScriptedDialogs dialogs;
    QSignalSpy reached(FBrowser, &TWebBrowser::NavigateComplete2);
    QVERIFY(Loads(
        [&] { FBrowser->Navigate(QStringLiteral("http://anna:titok@127.0.0.1:%1/auth").arg(FHttpPort)); }));
    // The server took the login from the address.
    QTRY_COMPARE(FBrowser->Page()->title(), QString("Bent"));
    QVERIFY(dialogs.shown.empty());
    QVERIFY(!reached.isEmpty());
    for (const QString& url : Texts(reached, 1))
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1/auth").arg(FHttpPort));
}

// ---- the page's process ----

void TestBrowserControl::killedPageThenRefresh() {
    ScriptedDialogs dialogs;
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    const qint64 pid = FBrowser->Page()->renderProcessPid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(FBrowser->PageCrashed(), 15000);
    auto* pane = FBrowser->findChild<QLabel*>("CrashPane");
    QVERIFY(pane && pane->isVisible());
    QVERIFY(pane->text().startsWith("Az oldal megjelenítése váratlanul leállt."));
    QVERIFY(!FBrowser->View()->isVisible());

    QVERIFY(Loads([&] { FBrowser->Refresh(); }));
    QVERIFY(!FBrowser->PageCrashed());
    QVERIFY(FBrowser->View()->isVisible());
    QTRY_COMPARE(FBrowser->Page()->title(), QString("Szerver oldal"));
    QVERIFY(FBrowser->Page()->renderProcessPid() != pid);
    QVERIFY(dialogs.shown.empty());
}

// ---- find, zoom, print, full screen ----

void TestBrowserControl::findInPage() {
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/find.html")); }));
    TFindBar* bar = FBrowser->FindBar();
    QVERIFY(bar->isHidden());
    QTest::keyClick(FWindow.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(bar->Edit()->hasFocus());
    TypeText(bar->Edit(), "alma");
    QTRY_COMPARE(bar->ResultText(), QString("1 / 3"));
    QTest::keyClick(bar->Edit(), Qt::Key_Return);
    QTRY_COMPARE(bar->ResultText(), QString("2 / 3"));
    QTest::keyClick(bar->Edit(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(bar->ResultText(), QString("1 / 3"));
    QTest::mouseClick(bar->findChild<QToolButton*>("FindPrevious"), Qt::LeftButton);
    QTRY_COMPARE(bar->ResultText(), QString("3 / 3"));
    QTest::mouseClick(bar->findChild<QToolButton*>("FindNext"), Qt::LeftButton);
    QTRY_COMPARE(bar->ResultText(), QString("1 / 3"));
    bar->Edit()->selectAll();
    TypeText(bar->Edit(), "körte");
    QTRY_COMPARE(bar->ResultText(), QString("1 / 1"));
    TypeText(bar->Edit(), "x");
    QTRY_COMPARE(bar->ResultText(), QString("Nincs találat"));
    // Esc closes the bar, not whatever else the window does with Esc.
    QTest::keyClick(bar->Edit(), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    // Open again: the last text, selected.
    QTest::keyClick(FWindow.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(bar->Edit()->selectedText(), QString("körtex"));
}

void TestBrowserControl::zoomKeys() {
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    QSignalSpy zoom(FBrowser, &TWebBrowser::ZoomChange);
    QTest::keyClick(FWindow.get(), Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(FBrowser->ZoomPercent(), 110);
    QTest::keyClick(FWindow.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(FBrowser->ZoomPercent(), 125);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(FWindow.get(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(FBrowser->ZoomPercent(), 90);
    QTest::keyClick(FWindow.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(FBrowser->ZoomPercent(), 100);
    QCOMPARE(Texts(zoom, 1), (QStringList{"110", "125", "110", "100", "90", "100"}));
    QCOMPARE(FBrowser->View()->zoomFactor(), 1.0);
    // The ends of the scale hold.
    for (int i = 0; i < 30; ++i)
        FBrowser->ZoomOut();
    QCOMPARE(FBrowser->ZoomPercent(), 25);
}

void TestBrowserControl::printToPdf() {
    ScriptedDialogs dialogs;
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    QSignalSpy done(FBrowser, &TWebBrowser::PrintFinished);
    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    // Cancelled: nothing printed.
    dialogs.AnswerText(std::nullopt);
    QTest::keyClick(FWindow.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Print);
    // The page's own print() asks the same.
    dialogs.AnswerText(std::nullopt);
    FBrowser->Page()->runJavaScript("window.print()");
    QTRY_COMPARE(dialogs.shown.size(), size_t(2));
    QCOMPARE(dialogs.shown[1].kind, ScriptedDialogs::Kind::Print);

    const QString pdf = FRoot.path() + "/oldal.pdf";
    dialogs.AnswerText(pdf);
    QTest::keyClick(FWindow.get(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.count(), 1);
    QVERIFY(done.first().at(0).toBool());
    QVERIFY(ReadAll(pdf).startsWith("%PDF-"));
    QCOMPARE(LastText(status, 1), "Kinyomtatva: " + pdf);

    // A file that cannot be written: said plainly.
    dialogs.AnswerText(FRoot.path() + "/nincs/ilyen/mappa.pdf");
    QTest::keyClick(FWindow.get(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(done.wait(20000));
    QVERIFY(!done.last().at(0).toBool());
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"A nyomtatás nem sikerült: " + FRoot.path() + "/nincs/ilyen/mappa.pdf"});
}

void TestBrowserControl::fullScreen() {
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/full.html")); }));
    // F11 toggles the window; Esc leaves.
    QTest::keyClick(FWindow.get(), Qt::Key_F11);
    QTRY_VERIFY(FWindow->isFullScreen());
    QTest::keyClick(FWindow.get(), Qt::Key_F11);
    QTRY_VERIFY(!FWindow->isFullScreen());
    QTest::keyClick(FWindow.get(), Qt::Key_F11);
    QTRY_VERIFY(FWindow->isFullScreen());
    QTest::keyClick(FBrowser->View()->focusProxy() ? FBrowser->View()->focusProxy() : FBrowser,
                    Qt::Key_Escape);
    QTRY_VERIFY(!FWindow->isFullScreen());

    // The page asks (a click on its button): the page alone fills the screen.
    QTRY_VERIFY(FBrowser->View()->focusProxy());
    // Clicked again until the page, once drawn, takes the click.
    QWidget* full = FWindow.get();
    for (int attempt = 0; attempt < 20 && full == FWindow.get(); ++attempt) {
        if (FBrowser->View()->window() == FWindow.get())
            QTest::mouseClick(FBrowser->View()->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
        QDeadlineTimer deadline(1000);
        while (!deadline.hasExpired() && (full = FBrowser->View()->window()) == FWindow.get())
            QTest::qWait(20);
    }
    QVERIFY(full != FWindow.get());
    QCOMPARE(full->objectName(), QString("FullScreenWindow"));
    QTRY_VERIFY(full->isFullScreen());
    QCOMPARE(RunForTitle(FBrowser->Page(),
                         "document.title = 'teljes: ' + (document.fullscreenElement !== null)", "teljes: "),
             QString("teljes: true"));
    full->activateWindow();
    QTest::keyClick(full, Qt::Key_Escape);
    QTRY_COMPARE(FBrowser->View()->window(), FWindow.get());
    QCOMPARE(RunForTitle(FBrowser->Page(),
                         "document.title = 'vége: ' + (document.fullscreenElement === null)", "vége: "),
             QString("vége: true"));
    QVERIFY(FBrowser->View()->isVisible());
    QVERIFY(!FWindow->isFullScreen());
}

// ---- context menu and icon ----

void TestBrowserControl::hungarianContextMenu() {
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/links.html")); }));
    QTRY_VERIFY(FBrowser->View()->focusProxy());
    QWidget* surface = FBrowser->View()->focusProxy();
    QUrl asked;
    int requests = 0;
    connect(FBrowser, &TWebBrowser::NewWindow2, this, [&](TObject*, bool& Cancel) {
        asked = FBrowser->NewWindowURL();
        ++requests;
        Cancel = true;
    });

    // On the page.
    QMenu* menu = ContextMenuAt(surface, QPoint(50, 250));
    QVERIFY(menu);
    const QStringList page = MenuTexts(menu);
    for (const char* text : {"Vissza", "Előre", "Frissítés", "Oldal mentése", "Oldal forrása"})
        QVERIFY2(page.contains(QString::fromUtf8(text)), qPrintable(page.join(", ")));
    for (QAction* a : menu->actions())
        if (a->text() == "Oldal forrása")
            a->trigger();
    menu->close();
    QCOMPARE(requests, 1);
    QCOMPARE(asked, QUrl("view-source:" + Http("/links.html")));

    // On the link.
    QTRY_VERIFY(!OpenMenu());
    menu = ContextMenuAt(surface, QPoint(40, 40));
    QVERIFY(menu);
    const QStringList link = MenuTexts(menu);
    for (const char* text :
         {"Hivatkozás megnyitása új ablakban", "Hivatkozás mentése", "Hivatkozás címének másolása"})
        QVERIFY2(link.contains(QString::fromUtf8(text)), qPrintable(link.join(", ")));
    QVERIFY(!link.contains(QString::fromUtf8("Hivatkozás megnyitása új lapon")));
    for (QAction* a : menu->actions())
        if (a->text() == "Hivatkozás megnyitása új ablakban")
            a->trigger();
    menu->close();
    QCOMPARE(requests, 2);
    QCOMPARE(asked, QUrl(Http("/page.html")));
}

void TestBrowserControl::pageIcon() {
    QSignalSpy icon(FBrowser, &TWebBrowser::IconChange);
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/icon.html")); }));
    QTRY_VERIFY_WITH_TIMEOUT(!icon.isEmpty() && !icon.last().at(1).value<QIcon>().isNull(), 10000);
    QVERIFY(Loads([&] { FBrowser->Navigate(Http("/page.html")); }));
    QTRY_VERIFY(icon.last().at(1).value<QIcon>().isNull());
}

// The personal word list holds in pages: a listed word is not marked where an unlisted one is, and
// the page's menu adds a word to the list.
void TestBrowserControl::pagePersonalWords() {
    const QString app = FRoot.path() + "/app/";
    QDir().mkpath(app);
    OverrideApplicationDirectoryForTests(QFile::encodeName(app).toStdString());
    QFile list(app + "szotar.list");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("almfa\n");
    list.close();
    FWindow.reset();
    FProfile = std::make_unique<TBrowserProfile>(QStringLiteral("szotar-proba"));
    QVERIFY(QFile::exists(FProfile->Engine()->persistentStoragePath() + "/Custom Dictionary.txt"));
    FWindow = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(FWindow.get());
    FBrowser = new TWebBrowser(FWindow.get(), FProfile.get());
    layout->addWidget(FBrowser);
    FWindow->resize(760, 520);
    FWindow->show();

    QVERIFY(Loads([&] {
        FBrowser->Page()->setHtml("<html><body style='margin:0'><textarea id=t spellcheck=true "
                                  "style='font:20px monospace;width:500px;height:100px;border:0;padding:0'>"
                                  "</textarea></body></html>");
    }));
    QTRY_VERIFY(FBrowser->View()->focusProxy());
    QWidget* surface = FBrowser->View()->focusProxy();
    QString typed;
    for (int attempt = 0; attempt < 20 && typed != "almfa kortfa"; ++attempt) {
        FBrowser->Page()->runJavaScript("document.getElementById('t').value = ''");
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 50));
        TypeText(surface, "almfa kortfa ");
        const QString prefix = QStringLiteral("w%1:").arg(attempt);
        typed = RunForTitle(FBrowser->Page(),
                            "document.title = '" + prefix + "' + document.getElementById('t').value", prefix)
                    .mid(prefix.size())
                    .trimmed();
    }
    QCOMPARE(typed, QString("almfa kortfa"));
    // "kortfa" (from x 72) is marked once the checker has run; "almfa" (x 0 to 60) never is.
    QStringList texts;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QMenu* menu = ContextMenuAt(surface, QPoint(100, 10));
        QVERIFY(menu);
        texts = MenuTexts(menu);
        if (texts.contains(QStringLiteral("&Hozzáadás a szótárhoz")))
            break;
        menu->close();
        QTRY_VERIFY(!OpenMenu());
        QTest::qWait(200);
    }
    QVERIFY2(texts.contains(QStringLiteral("&Hozzáadás a szótárhoz")), qPrintable(texts.join(", ")));
    QMenu* menu = OpenMenu();
    for (QAction* a : menu->actions())
        if (a->objectName() == "AddToDictionary")
            a->trigger();
    menu->close();
    QTRY_VERIFY(!OpenMenu());
    QCOMPARE(TSpellChecker::ReadPersonalList(app + "szotar.list"), (QStringList{"almfa", "kortfa"}));
    QFile engineWords(FProfile->Engine()->persistentStoragePath() + "/Custom Dictionary.txt");
    QVERIFY(engineWords.open(QIODevice::ReadOnly));
    QCOMPARE(engineWords.readAll(), QByteArray("almfa\nkortfa\n"));

    menu = ContextMenuAt(surface, QPoint(30, 10));
    QVERIFY(menu);
    texts = MenuTexts(menu);
    menu->close();
    QVERIFY2(!texts.contains(QStringLiteral("&Hozzáadás a szótárhoz")), qPrintable(texts.join(", ")));
    OverrideApplicationDirectoryForTests("");
}

// A text field of a page is checked in Hungarian: a misspelled word's suggestions head its menu.
void TestBrowserControl::pageTextFieldSpelling() {
    QWebEngineProfile* engine = TBrowserProfile::Program()->Engine();
    QVERIFY(engine->isSpellCheckEnabled());
    QCOMPARE(engine->spellCheckLanguages(), QStringList{"hu-HU"});
    QVERIFY(QFileInfo::exists(TBrowserProfile::EngineDictionaryDir() + "/hu-HU.bdic"));

    QVERIFY(Loads([&] {
        FBrowser->Page()->setHtml("<html><body style='margin:0'><textarea id=t spellcheck=true "
                                  "style='font:20px monospace;width:500px;height:100px;border:0;padding:0'>"
                                  "</textarea></body></html>");
    }));
    QTRY_VERIFY(FBrowser->View()->focusProxy());
    QWidget* surface = FBrowser->View()->focusProxy();
    // The page takes keys only once it has drawn: click and type until the text has arrived.
    QString typed;
    for (int attempt = 0; attempt < 20 && typed != "Az almfa"; ++attempt) {
        FBrowser->Page()->runJavaScript("document.getElementById('t').value = ''");
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 50));
        TypeText(surface, "Az almfa ");
        const QString prefix = QStringLiteral("v%1:").arg(attempt);
        typed = RunForTitle(FBrowser->Page(),
                            "document.title = '" + prefix + "' + document.getElementById('t').value", prefix)
                    .mid(prefix.size());
    }
    QCOMPARE(typed, QString("Az almfa"));
    // The checker works in the background: ask until the word is marked.
    QStringList texts;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QMenu* menu = ContextMenuAt(surface, QPoint(60, 10));
        QVERIFY(menu);
        texts = MenuTexts(menu);
        menu->close();
        QTRY_VERIFY(!OpenMenu());
        if (texts.contains("almafa"))
            break;
        QTest::qWait(200);
    }
    QVERIFY2(texts.contains("almafa"), qPrintable(texts.join(", ")));
    QVERIFY2(texts.indexOf("almafa") < 6, qPrintable(texts.join(", ")));
}

void TestBrowserControl::storageUnderTheProgramName() {
    // What an earlier version kept under the bare storage name moves to the program's one name.
    const QString data = FRoot.path() + "/data";
    const QString cache = FRoot.path() + "/cache";
    QVERIFY(QDir().mkpath(data + "/earlier/browser"));
    QFile cookies(data + "/earlier/browser/Cookies");
    QVERIFY(cookies.open(QIODevice::WriteOnly));
    cookies.write("kept");
    cookies.close();
    {
        TBrowserProfile profile(QStringLiteral("earlier"));
        QCOMPARE(profile.Engine()->persistentStoragePath(), data + "/hu.web.Web/earlier/browser");
        QCOMPARE(profile.Engine()->cachePath(), cache + "/hu.web.Web/earlier/browser");
    }
    QFile moved(data + "/hu.web.Web/earlier/browser/Cookies");
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("kept"));
    QVERIFY(!QFileInfo::exists(data + "/earlier"));
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(data + "/hu.web.Web").permissions() & others, QFileDevice::Permissions());
}

// ---- what a page may reach ----

void TestBrowserControl::pageRules_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("navigateByScript");
    QTest::addColumn<bool>("navigateOnClick");
    QTest::addColumn<bool>("open");
    const QString file = "file:///home/anna/lap.html";
    const QString web = "https://example.org/";
    QTest::newRow("file: a file") << file << "file:///home/anna/masik.html" << true << true << true;
    QTest::newRow("file: the network") << file << "http://127.0.0.1:8080/x" << false << true << false;
    QTest::newRow("file: a data page") << file << "data:text/html,x" << true << true << false;
    QTest::newRow("file: a mail") << file << "mailto:a@example.org" << false << true << true;
    QTest::newRow("web: the web") << web << "https://example.com/" << true << true << true;
    QTest::newRow("web: a local file") << web << "file:///etc/passwd" << true << true << false;
    QTest::newRow("web: a data page") << web << "data:text/html,<title>Bank</title>" << true << true << false;
    QTest::newRow("web: javascript") << web << "javascript:alert(1)" << true << true << false;
    QTest::newRow("web: view-source") << web << "view-source:https://example.org/" << true << true << false;
    QTest::newRow("web: the program's page") << web << "qrc:/web/start.html" << true << true << false;
    QTest::newRow("web: its blob") << web << "blob:https://example.org/1-2" << true << true << true;
    QTest::newRow("web: a mail") << web << "mailto:a@example.org" << true << true << true;
}

void TestBrowserControl::pageRules() {
    QFETCH(QString, page);
    QFETCH(QString, target);
    QFETCH(bool, navigateByScript);
    QFETCH(bool, navigateOnClick);
    QFETCH(bool, open);
    QCOMPARE(PageMayNavigate(QUrl(page), QUrl(target), false), navigateByScript);
    QCOMPARE(PageMayNavigate(QUrl(page), QUrl(target), true), navigateOnClick);
    QCOMPARE(PageMayOpen(QUrl(page), QUrl(target)), open);
}

void TestBrowserControl::localPageParts_data() {
    QTest::addColumn<QString>("target"); // under the test's folder "parts", or an address
    QTest::addColumn<int>("part");
    QTest::addColumn<bool>("own"); // with "masik" as the page's own folder too
    QTest::addColumn<bool>("allowed");
    const int shown = int(TPagePart::Shown), frame = int(TPagePart::Frame), read = int(TPagePart::Read);
    QTest::newRow("its picture") << "lap/kep.png" << shown << false << true;
    QTest::newRow("a picture below") << "lap/al/kep.png" << shown << false << true;
    QTest::newRow("its picture, read") << "lap/kep.png" << read << false << false;
    QTest::newRow("a frame") << "lap/keret.html" << frame << false << true;
    QTest::newRow("a text file as a frame") << "lap/al/titok.txt" << frame << false << false;
    QTest::newRow("a picture beside the folder") << "masik/kep.png" << shown << false << false;
    QTest::newRow("the same, its own folder") << "masik/kep.png" << shown << true << true;
    QTest::newRow("a link out of the folder") << "lap/link.png" << shown << true << false;
    QTest::newRow("a folder of a similar name") << "lapx/kep.png" << shown << false << false;
    QTest::newRow("missing") << "lap/nincs.png" << shown << false << false;
    QTest::newRow("the network") << "http://127.0.0.1:9/kep.png" << shown << false << false;
    QTest::newRow("data:") << "data:image/png;base64,AAAA" << shown << false << true;
}

void TestBrowserControl::localPageParts() {
    QFETCH(QString, target);
    QFETCH(int, part);
    QFETCH(bool, own);
    QFETCH(bool, allowed);
    const QString root = FRoot.path() + "/parts/";
    for (const char* folder : {"lap/al", "masik", "lapx", "kint"})
        QVERIFY(QDir().mkpath(root + folder));
    for (const char* file : {"lap/kep.png", "lap/al/kep.png", "lap/keret.html", "lap/al/titok.txt",
                             "masik/kep.png", "lapx/kep.png", "kint/titok.png"}) {
        QFile f(root + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QFile::link(root + "kint/titok.png", root + "lap/link.png");
    const QUrl page = QUrl::fromLocalFile(root + "lap/lap.html");
    const QUrl url = target.contains(':') ? QUrl(target) : QUrl::fromLocalFile(root + target);
    QCOMPARE(PageMayLoad(page, url, TPagePart(part), own ? root + "masik" : QString()), allowed);
    // A web page's parts are the engine's business.
    QVERIFY(PageMayLoad(QUrl("https://example.org/"), url, TPagePart(part)));
}

// A downloaded page opened from the disk: its script tries to read files and to reach a server
// on this machine by every road; only its own picture and the user's own click get anywhere.
void TestBrowserControl::localPageStaysLocal() {
    ScriptedDialogs dialogs;
    const QString folder = FRoot.path() + "/helyi";
    QVERIFY(QDir().mkpath(folder + "/titok"));
    {
        QFile secret(folder + "/titok/kulcs.txt");
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("TITOK\n");
    }
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + "/sajat.png"));
    const QString leak = Http("/leak?");
    QFile page(folder + "/szamla.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(QString(R"HTML(<html><head><title>Számla</title></head><body style='margin:0'>
<img id='own' src='sajat.png'>
<div id='box' onclick="window.open('%1click-open')"
     style='width:300px;height:150px;background:#ccc'>nyit</div>
<a id='link' href='%2' style='display:block;width:300px;height:100px;background:#aaa'>web</a>
<script>
function readSync(url) {
  try { const r = new XMLHttpRequest(); r.open('GET', url, false); r.send();
        return r.responseText.length ? 'olvasott' : 'ures'; } catch (e) { return 'nem'; }
}
async function readAsync(url) {
  try { const r = await fetch(url); const t = await r.text(); return t.length ? 'olvasott' : 'ures'; }
  catch (e) { return 'nem'; }
}
function readFrame(url) {
  return new Promise(done => {
    const f = document.createElement('iframe');
    const look = () => { try { done(f.contentDocument.body.innerText.includes('TITOK') ? 'olvasott' : 'nem'); }
                         catch (e) { done('nem'); } };
    f.onload = look; f.src = url; document.body.appendChild(f); setTimeout(look, 3000);
  });
}
window.onload = async () => {
  const results = [readSync('titok/kulcs.txt'), readSync('file:///etc/passwd'),
                   await readAsync('titok/kulcs.txt'), await readAsync('titok/'),
                   await readAsync('file:///etc/passwd'), await readFrame('titok/kulcs.txt')];
  new Image().src = '%1img';
  fetch('%1fetch', {mode: 'no-cors'}).catch(() => {});
  navigator.sendBeacon('%1beacon', 'x');
  try { new WebSocket('ws://127.0.0.1:%3/leak?ws'); } catch (e) {}
  const frame = document.createElement('iframe'); frame.src = '%1iframe'; document.body.appendChild(frame);
  const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = '%1css';
  document.head.appendChild(link);
  window.open('%1open');
  const own = document.getElementById('own');
  document.title = 'kesz ' + results.join(' ') + ' kep=' + (own.naturalWidth == 40 ? 'latszik' : 'nincs');
  setTimeout(() => { location.href = '%1href'; setTimeout(() => { document.title = 'maradt'; }, 500); }, 200);
};
</script></body></html>)HTML")
                   .arg(leak, Http("/page.html"))
                   .arg(FHttpPort)
                   .toUtf8());
    page.close();

    QSignalSpy status(FBrowser, &TWebBrowser::StatusTextChange);
    QVERIFY(Loads([&] { FBrowser->Navigate(folder + "/szamla.html"); }));
    QCOMPARE(RunForTitle(FBrowser->Page(), QString(), "kesz"),
             QString("kesz nem nem nem nem nem nem kep=latszik"));
    // The script's own move to the network is refused: the page stays.
    QTRY_COMPARE_WITH_TIMEOUT(FBrowser->Page()->title(), QString("maradt"), 10000);
    QCOMPARE(FBrowser->LocationURL(), QUrl::fromLocalFile(folder + "/szamla.html"));

    // A click lets the page open a window, but not on the network.
    QTRY_VERIFY(FBrowser->View()->focusProxy());
    QWidget* surface = FBrowser->View()->focusProxy();
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 100));
    QTRY_VERIFY(Texts(status, 1).contains("Az oldal által kért ablak nem nyílt meg: " + leak + "click-open"));
    QCOMPARE(FBrowser->LocationURL(), QUrl::fromLocalFile(folder + "/szamla.html"));

    // The user's own click on a link still leads to the web.
    QVERIFY(Loads([&] { QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 200)); }));
    QCOMPARE(FBrowser->LocationURL(), QUrl(Http("/page.html")));
    QTest::qWait(500);
    QCOMPARE(Leaks(), QStringList());
    QVERIFY(dialogs.shown.empty());
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<TWebBrowser*>(w), "a window opened");
}
