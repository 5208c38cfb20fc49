#include "TestBrowserWindow.h"

#include "TestKeyboard.h"
#include "TestStartArguments.h"
#include "TestWebCommand.h"

#include "app/Gauge.h"
#include "app/Unit1.h"
#include "browser/BrowserProfile.h"
#include "browser/Downloads.h"
#include "browser/WebBrowser.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "editor/Unit6.h"
#include "mail/MailSettings.h"
#include "mail/Unit2.h"
#include "platform/gui/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <csignal>

namespace {
int testNumber = 0;

// The window's controls, by name.
QComboBox* ComboBox1(const QObject& Form) {
    return Control<QComboBox>(Form, "ComboBox1");
}

TGauge* Gauge1(const QObject& Form) {
    return Control<TGauge>(Form, "Gauge1");
}

QAction* Hozzadsakedvencekhez1(const QObject& Form) {
    return Control<QAction>(Form, "Hozzadsakedvencekhez1");
}

QMenu* Html1(const QObject& Form) {
    return Control<QMenu>(Form, "Html1");
}

QAction* Htmlbetltse1(const QObject& Form) {
    return Control<QAction>(Form, "Htmlbetltse1");
}

QAction* Kedvencekinportlsaiebl1(const QObject& Form) {
    return Control<QAction>(Form, "Kedvencekinportlsaiebl1");
}

QAction* Kilps1(const QObject& Form) {
    return Control<QAction>(Form, "Kilps1");
}

QAction* Levelekfogadsa1(const QObject& Form) {
    return Control<QAction>(Form, "Levelekfogadsa1");
}

QMenu* Levelezs1(const QObject& Form) {
    return Control<QMenu>(Form, "Levelezs1");
}

QListWidget* ListBox1(const QObject& Form) {
    return Control<QListWidget>(Form, "ListBox1");
}

QMenuBar* MainMenu1(const QObject& Form) {
    return Control<QMenuBar>(Form, "MainMenu1");
}

QToolButton* SpeedButton1(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton1");
}

QToolButton* SpeedButton2(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton2");
}

QToolButton* SpeedButton3(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton3");
}

QToolButton* SpeedButton4(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton4");
}

QToolButton* SpeedButton5(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton5");
}

QToolButton* SpeedButton6(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton6");
}

QToolButton* SpeedButton7(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton7");
}

QWidget* StatusBar1(const QObject& Form) {
    return Control<QWidget>(Form, "StatusBar1");
}

QLabel* StatusPanel0(const QObject& Form) {
    return Control<QLabel>(Form, "StatusPanel0");
}

QLabel* StatusPanel1(const QObject& Form) {
    return Control<QLabel>(Form, "StatusPanel1");
}

QWidget* ToolBar1(const QObject& Form) {
    return Control<QWidget>(Form, "ToolBar1");
}

QWidget* ToolBar2(const QObject& Form) {
    return Control<QWidget>(Form, "ToolBar2");
}

TWebBrowser* WebBrowser1(const QObject& Form) {
    return Control<TWebBrowser>(Form, "WebBrowser1");
}

QAction* jhtmlksztse1(const QObject& Form) {
    return Control<QAction>(Form, "jhtmlksztse1");
}

QAction* Levelezesibeallitasok1(const QObject& Form) {
    return Control<QAction>(Form, "Levelezesibeallitasok1");
}
QAction* jlevlrsa1(const QObject& Form) {
    return Control<QAction>(Form, "jlevlrsa1");
}

// Runs Action and waits for the page that it starts to finish loading.
bool Loads(TForm1& Form, const std::function<void()>& Action, int Timeout = 20000) {
    QSignalSpy spy(WebBrowser1(Form), &TWebBrowser::DocumentComplete);
    Action();
    return spy.count() > 0 || spy.wait(Timeout);
}

// Keys go where the window system sends them: to the focused box.
void TypeAddress(TForm1& Form, const QString& Text) {
    ComboBox1(Form)->lineEdit()->selectAll();
    QTest::keyClick(ComboBox1(Form), Qt::Key_Delete);
    QTest::keyClicks(ComboBox1(Form), Text);
}

QStringList History(const TForm1& Form) {
    QStringList items;
    for (int i = 0; i < ComboBox1(Form)->count(); ++i)
        items << ComboBox1(Form)->itemText(i);
    return items;
}

QStringList Favorites(const TForm1& Form) {
    QStringList items;
    for (int i = 0; i < ListBox1(Form)->count(); ++i)
        items << ListBox1(Form)->item(i)->text();
    return items;
}

QByteArray Lines(const QStringList& Entries) {
    QByteArray bytes;
    for (const QString& e : Entries)
        bytes += e.toLocal8Bit() + "\r\n";
    return bytes;
}

// Removed when the program ends, after the application object.
QTemporaryDir& RunRoot() {
    static QTemporaryDir root;
    return root;
}

QStringList Texts(const QSignalSpy& Spy, int Argument) {
    QStringList texts;
    for (const QList<QVariant>& call : Spy)
        texts << call.at(Argument).toString();
    return texts;
}

int BrowserWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TWebBrowser*>(w) || qobject_cast<QWebEngineView*>(w))
            ++count;
    return count;
}
} // namespace

TestBrowserWindow::TestBrowserWindow() : FRoot(RunRoot()) {
    QVERIFY(FRoot.isValid());
    const QString root = FRoot.path();
    for (const char* d : {"data", "cache", "config", "home", "pages"})
        QDir(root).mkpath(d);
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("HOME", (root + "/home").toLocal8Bit());
    FPages = root + "/pages/";
    WriteFile(FPages + "p1.html", "<html><head><title>Első oldal</title></head><body>egy</body></html>");
    WriteFile(FPages + "p2.html", "<html><head><title>Második</title></head><body>kettő</body></html>");
    WriteFile(FPages + "links.html",
              "<html><head><title>Linkek</title></head><body style='margin:0'>"
              "<a id='blank' href='p2.html' target='_blank' "
              "style='display:block;width:300px;height:120px;background:#ccc'>új ablak</a>"
              "</body></html>");
}

void TestBrowserWindow::init() {
    FAppDir = FRoot.path() + QString("/app%1/").arg(++testNumber);
    QDir().mkpath(FAppDir);
    OverrideApplicationDirectoryForTests(FAppDir.toLocal8Bit().toStdString());
    WriteFile(FAppDir + "list.l", "");
    WriteFile(FAppDir + "kedv.list", "");
}

void TestBrowserWindow::cleanup() {
    OverrideApplicationDirectoryForTests("");
}

QString TestBrowserWindow::Page(const QString& Name) const {
    return FPages + Name;
}

QString TestBrowserWindow::PageUrl(const QString& Name) const {
    return QUrl::fromLocalFile(FPages + Name).toString();
}

void TestBrowserWindow::WriteFile(const QString& Name, const QByteArray& Bytes) const {
    QFile f(Name);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(Name));
    f.write(Bytes);
}

QByteArray TestBrowserWindow::ReadFile(const QString& Name) const {
    QFile f(Name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

std::unique_ptr<TForm1> TestBrowserWindow::ShowForm(bool WaitForHome) {
    auto form = std::make_unique<TForm1>();
    if (WaitForHome) {
        const bool loaded = Loads(*form, [&] { form->show(); });
        if (!loaded || WebBrowser1(*form)->LocationURL() != TWebBrowser::HomeUrl())
            qWarning("home page did not load");
    } else {
        form->show();
    }
    return form;
}

// ---- address box and history ----

void TestBrowserWindow::historyRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");

    const QString p1 = PageUrl("p1.html");
    const QString upper = "FILE://" + p1.mid(7);
    QTest::newRow("new text, GO") << QByteArray("a\r\nb\r\n") << p1 << "go" << QStringList{"a", "b", p1};
    QTest::newRow("new text, Enter") << QByteArray("a\r\nb\r\n") << p1 << "enter"
                                     << QStringList{"a", "b", p1};
    QTest::newRow("local path, Enter")
        << QByteArray("a\r\n") << Page("p1.html") << "enter" << QStringList{"a", Page("p1.html")};
    QTest::newRow("middle entry but for case")
        << Lines({"a", p1, "b"}) << upper << "go" << QStringList{"a", "b", upper};
    QTest::newRow("duplicates from the file")
        << Lines({"x", p1, "y", p1}) << p1 << "enter" << QStringList{"x", "y", p1, p1};
    QTest::newRow("double click only navigates")
        << Lines({"a", p1}) << p1 << "dblclick" << QStringList{"a", p1};
}

void TestBrowserWindow::historyRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", file);
    auto form = ShowForm();

    TypeAddress(*form, typed);
    QVERIFY(Loads(*form, [&] {
        QLineEdit* edit = ComboBox1(*form)->lineEdit();
        if (how == "go")
            QTest::mouseClick(SpeedButton6(*form), Qt::LeftButton);
        else if (how == "enter")
            QTest::keyClick(ComboBox1(*form), Qt::Key_Return);
        else
            QTest::mouseDClick(edit, Qt::LeftButton);
    }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(Page("p1.html")));
    QCOMPARE(History(*form), expected);
    // The box and CurrentUrl follow the completed navigation.
    QCOMPARE(ComboBox1(*form)->currentText(), PageUrl("p1.html"));
    QCOMPARE(form->CurrentUrl, PageUrl("p1.html"));

    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), Lines(expected));
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::rejectedAddressLeavesHistory() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "a\r\n");
    auto form = ShowForm();
    for (const QString& bad : {QString("bogus://x"), QString("   ")}) {
        TypeAddress(*form, bad);
        QTest::mouseClick(SpeedButton6(*form), Qt::LeftButton);
    }
    const QStringList texts = dialogs.Texts(ScriptedDialogs::Kind::Message);
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith("Unsupported address type \"bogus\""), qPrintable(texts[0]));
    QCOMPARE(texts[1], QString("Cannot navigate to an empty address."));
    QCOMPARE(History(*form), QStringList{"a"});
    QCOMPARE(WebBrowser1(*form)->LocationURL(), TWebBrowser::HomeUrl());
}

// A first start: no list.l and no kedv.list yet. No box, the home page, back and forward off until
// there is somewhere to go; the favorites open and take a page; the files exist afterwards.
void TestBrowserWindow::missingHistoryFile() {
    ScriptedDialogs dialogs;
    QFile::remove(FAppDir + "list.l");
    QFile::remove(FAppDir + "kedv.list");
    auto form = ShowForm();
    QCOMPARE(WebBrowser1(*form)->LocationURL(), TWebBrowser::HomeUrl());
    QCOMPARE(Gauge1(*form)->width(), Gauge1(*form)->height());
    QVERIFY(!SpeedButton1(*form)->isEnabled());
    QVERIFY(!SpeedButton2(*form)->isEnabled());
    // The start page is no page of the user's: nothing to add yet.
    QVERIFY(!Hozzadsakedvencekhez1(*form)->isEnabled());

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(ListBox1(*form)->isVisible());
    QCOMPARE(ListBox1(*form)->count(), 0);
    QTest::keyClick(form.get(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(ListBox1(*form)->isHidden());
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), QByteArray());

    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
    QTRY_VERIFY(SpeedButton1(*form)->isEnabled());
    QVERIFY(!SpeedButton2(*form)->isEnabled());
    // Ctrl+D with the panel hidden: the page goes into the file, and the panel shows it.
    WebBrowser1(*form)->setFocus();
    QVERIFY(Hozzadsakedvencekhez1(*form)->isEnabled());
    QTest::keyClick(form.get(), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(
        dialogs.Texts(ScriptedDialogs::Kind::Message),
        QStringList{"A " + PageUrl("p1.html") + " című weblap felvétele a kedvencek listájára sikerült!"});
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines({PageUrl("p1.html")}));
    QTest::keyClick(form.get(), Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(Favorites(*form), QStringList{PageUrl("p1.html")});

    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), Lines({PageUrl("p1.html")}));
    QCOMPARE(dialogs.shown.size(), size_t(1));
}

// A state file that is there but cannot be read is still reported, and the rest of the show is skipped.
void TestBrowserWindow::unreadableHistoryFile() {
    ScriptedDialogs dialogs;
    QFile::remove(FAppDir + "list.l");
    QVERIFY(QDir().mkdir(FAppDir + "list.l"));
    auto form = ShowForm(false);
    QTRY_COMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].caption, QString("WEB"));
    QCOMPARE(dialogs.shown[0].icon, TMsgIcon::Error);
    QCOMPARE(dialogs.shown[0].text, "Cannot open file " + FAppDir + "list.l.");
    QVERIFY(WebBrowser1(*form)->LocationURL().isEmpty());
    QVERIFY(form->isVisible());
    QVERIFY(!SpeedButton1(*form)->isEnabled());
}

void TestBrowserWindow::unwritableHistoryKeepsWindowOpen() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "a\r\n");
    auto form = ShowForm();
    QSignalSpy closed(form.get(), &TForm1::Closed);
    QVERIFY(QFile::remove(FAppDir + "list.l"));
    QVERIFY(QDir().mkdir(FAppDir + "list.l"));
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"Cannot create file " + FAppDir + "list.l."});
    // After the report the user may leave without saving; "Nem" (the default) kept the window.
    QCOMPARE(dialogs.shown.back().kind, ScriptedDialogs::Kind::Confirm);
    QCOMPARE(dialogs.shown.back().text, QString("Kilépés mentés nélkül?"));
    dialogs.AnswerConfirm(true);
    QVERIFY(form->close());
    QCOMPARE(closed.count(), 1);
}

void TestBrowserWindow::quitWritesTheStateFiles() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "old\r\n");
    WriteFile(FAppDir + "kedv.list", "k\r\n");
    auto form = ShowForm();
    QSignalSpy terminate(form.get(), &TForm1::TerminateRequested);
    QSignalSpy closed(form.get(), &TForm1::Closed);
    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
    QCOMPARE(History(*form), (QStringList{"old", PageUrl("p1.html")}));

    // The menu's top level: "Kilépés" acts itself.
    QStringList titles;
    for (QAction* a : MainMenu1(*form)->actions())
        titles << a->text();
    // Alt+letter opens a menu; "Kilépés" has no letter, as one key would end the program.
    QCOMPARE(titles, (QStringList{"&Html", "&Levelezés", "&Egyéb", "Kilépés"}));
    QVERIFY(!Kilps1(*form)->menu());
    // The panel is shown with an entry added by hand: "Kilépés" writes both files.
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    WriteFile(FAppDir + "kedv.list", "k\r\n");
    Kilps1(*form)->trigger();
    QCOMPARE(terminate.count(), 1);
    QCOMPARE(closed.count(), 0);
    form.reset();
    QCOMPARE(ReadFile(FAppDir + "list.l"), Lines({"old", PageUrl("p1.html")}));
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), QByteArray("k\r\n"));
    QVERIFY(dialogs.shown.empty());

    // A history that cannot be written is reported, and the program ends all the same.
    auto next = ShowForm();
    QSignalSpy terminateNext(next.get(), &TForm1::TerminateRequested);
    QVERIFY(QFile::remove(FAppDir + "list.l"));
    QVERIFY(QDir().mkdir(FAppDir + "list.l"));
    Kilps1(*next)->trigger();
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"Cannot create file " + FAppDir + "list.l."});
    QCOMPARE(terminateNext.count(), 1);
}

// A favorite added while the panel is shown reaches the file at once and at the close box.
void TestBrowserWindow::favoriteAddedThenCloseBox() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "kedv.list", "k\r\n");
    auto form = ShowForm();
    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    Hozzadsakedvencekhez1(*form)->trigger();
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines({"k", PageUrl("p1.html")}));
    WriteFile(FAppDir + "kedv.list", "");
    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines({"k", PageUrl("p1.html")}));
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message).size(), 1);
}

// Entries read from list.l go back byte for byte, whatever bytes they hold.
void TestBrowserWindow::historyBytesThroughTheWindow() {
    ScriptedDialogs dialogs;
    const QByteArray file = QByteArrayLiteral("http://a/\r\nx\0y\r\ncaf\xe9\r\n");
    WriteFile(FAppDir + "list.l", file);
    auto form = ShowForm();
    QCOMPARE(ComboBox1(*form)->count(), 3);
    QCOMPARE(ComboBox1(*form)->itemText(0), QString("http://a/"));
    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), file + PageUrl("p1.html").toLocal8Bit() + "\r\n");
}

// When the program ends, each editor with unsaved text asks; "Igen" with a cancelled dialog
// keeps the program and that editor; "Igen" with a name saves; "Nem" discards.
void TestBrowserWindow::editorsAskWhenTheProgramEnds_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("close box") << false;
    QTest::newRow("Kilépés") << true;
}

void TestBrowserWindow::editorsAskWhenTheProgramEnds() {
    QFETCH(bool, byMenu);
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    QSignalSpy terminate(form.get(), &TForm1::TerminateRequested);
    QSignalSpy closed(form.get(), &TForm1::Closed);
    jhtmlksztse1(*form)->trigger();
    jhtmlksztse1(*form)->trigger();
    QList<QPointer<TForm6>> editors;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<TForm6*>(w); e && e->isVisible())
            editors << e;
    QCOMPARE(editors.size(), 2);
    for (const QPointer<TForm6>& e : editors) {
        QTest::keyClicks(e->findChild<QPlainTextEdit*>("Memo1"), "x");
        QVERIFY(e->Unsaved);
    }
    auto end = [&] {
        if (byMenu)
            Kilps1(*form)->trigger();
        else
            form->close();
        return byMenu ? terminate.count() > 0 : closed.count() > 0;
    };
    const QString question = QStringLiteral("Még nem mentett!\rElmenti a változásokat?");

    // First: Igen with a name for one, Igen with a cancelled dialog for the other.
    const QString saved = FAppDir + "mentett.html";
    dialogs.AnswerConfirm(true);
    dialogs.AnswerText(saved);
    dialogs.AnswerConfirm(true);
    dialogs.AnswerText(std::nullopt);
    QVERIFY(!end());
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question), (QStringList{question, question}));
    QVERIFY(ReadFile(saved).contains("x"));
    QVERIFY(editors[0] && editors[0]->isVisible() && editors[1] && editors[1]->isVisible());
    QCOMPARE(int(editors[0]->Unsaved) + int(editors[1]->Unsaved), 1);
    QVERIFY(form->isVisible());

    // Then "Nem" for the one left: the program ends without another question for the saved one.
    dialogs.AnswerConfirm(false);
    QVERIFY(end());
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question).size(), 3);
    QCOMPARE(dialogs.unanswered, 0);
    form.reset();
    QTRY_VERIFY(editors[0].isNull() && editors[1].isNull());
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question).size(), 3);
}

// When the program ends, a composer with unsent mail asks: "Mégse" keeps the program, "Igen" keeps a
// draft, which the "Levelezés" menu lists and opens again with every field.
void TestBrowserWindow::composersAskAndDraftsReopen() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "adat.ini", "[Levelkuldo]\r\ncim=me@example.com\r\n");
    auto form = ShowForm();
    QSignalSpy terminate(form.get(), &TForm1::TerminateRequested);
    jlevlrsa1(*form)->trigger();
    QPointer<TForm2> composer;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<TForm2*>(w); c && c->isVisible())
            composer = c;
    QVERIFY(composer);
    QTest::keyClicks(composer->findChild<QLineEdit*>("Edit2"), "bela@pelda.hu");
    QTest::keyClicks(composer->findChild<QLineEdit*>("Edit1"), "Targy");
    QTest::keyClicks(composer->findChild<QPlainTextEdit*>("Memo1"), "Szoveg");
    const QString question = QStringLiteral("A levél nincs elküldve. Menti piszkozatként?");

    dialogs.AnswerQuestion(std::nullopt);
    Kilps1(*form)->trigger();
    QCOMPARE(terminate.count(), 0);
    QVERIFY(composer && composer->isVisible());
    dialogs.AnswerQuestion(true);
    Kilps1(*form)->trigger();
    QCOMPARE(terminate.count(), 1);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question), (QStringList{question, question}));
    const TDraft typed = composer->CurrentDraft();
    form.reset();
    QTRY_VERIFY(composer.isNull());
    QCOMPARE(QDir(FAppDir + "piszkozatok").entryList(QDir::Files).size(), 1);

    auto next = ShowForm();
    auto* drafts = Control<QMenu>(*next, "Piszkozatok1");
    QCOMPARE(Levelezs1(*next)->actions().value(1), drafts->menuAction());
    emit drafts->aboutToShow();
    QCOMPARE(drafts->actions().size(), 1);
    QVERIFY2(drafts->actions()[0]->text().startsWith(QStringLiteral("&1 Targy \u2013 bela@pelda.hu (")),
             qPrintable(drafts->actions()[0]->text()));
    drafts->actions()[0]->trigger();
    QPointer<TForm2> reopened;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<TForm2*>(w); c && c->isVisible())
            reopened = c;
    QVERIFY(reopened);
    QCOMPARE(reopened->CurrentDraft(), typed);
    // Unchanged since it was kept: the program ends without a question.
    QSignalSpy terminateNext(next.get(), &TForm1::TerminateRequested);
    Kilps1(*next)->trigger();
    QCOMPARE(terminateNext.count(), 1);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question).size(), 2);
    next.reset();
    QTRY_VERIFY(reopened.isNull());
}

void TestBrowserWindow::menuOpensFurtherWindows() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "adat.ini", "[Levelkuldo]\r\ncim=me@example.com\r\n");
    auto form = ShowForm();
    auto visible = [](auto* type) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<std::remove_pointer_t<decltype(type)>*>(w) && w->isVisible())
                ++n;
        return n;
    };
    QStringList items;
    for (QAction* a : Html1(*form)->actions() + Levelezs1(*form)->actions())
        items << QString(a->text()).remove(u'&');
    QCOMPARE(items, (QStringList{"Új html készítése", "Html betöltése", "Új levél írása", "Piszkozatok",
                                 "Levelek fogadása", "Levelezési beállítások..."}));

    // Each choice makes one more window; the earlier ones stay open.
    jhtmlksztse1(*form)->trigger();
    jhtmlksztse1(*form)->trigger();
    QCOMPARE(visible(static_cast<TForm6*>(nullptr)), 2);
    jlevlrsa1(*form)->trigger();
    jlevlrsa1(*form)->trigger();
    QCOMPARE(visible(static_cast<TForm2*>(nullptr)), 2);
    QVERIFY(dialogs.shown.empty()); // settings on file: nothing asked, nothing failed

    // The mail settings open over the main window with what the file holds.
    Levelezesibeallitasok1(*form)->trigger();
    QCOMPARE(visible(static_cast<TMailSettingsForm*>(nullptr)), 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* settings = qobject_cast<TMailSettingsForm*>(w)) {
            QCOMPARE(settings->windowTitle(), QStringLiteral("Levelezési beállítások"));
            QCOMPARE(Control<QLineEdit>(*settings, "AddressEdit")->text(), QStringLiteral("me@example.com"));
            settings->close();
        }

    // They go with the main window, without their close handling (no unsaved-text question).
    QPointer<QWidget> editor;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TForm6*>(w))
            editor = w;
    form.reset();
    QVERIFY(editor.isNull());
    QCOMPARE(visible(static_cast<TForm2*>(nullptr)), 0);
    QVERIFY(dialogs.shown.empty());
}

// ---- the browser control's events ----

void TestBrowserWindow::titleProgressAndBackForward() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    QCOMPARE(form->windowTitle(), QString("Kezdőlap - WEB"));

    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton6(*form), Qt::LeftButton); }));
    QTRY_COMPARE(form->windowTitle(), QString("Első oldal - WEB"));
    QCOMPARE(StatusPanel1(*form)->text(), QString("Letöltve: 100 / 100"));
    QCOMPARE(Gauge1(*form)->PercentDone(), 100);
    QTRY_VERIFY(SpeedButton1(*form)->isEnabled());
    QVERIFY(!SpeedButton2(*form)->isEnabled());

    TypeAddress(*form, PageUrl("p2.html"));
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton6(*form), Qt::LeftButton); }));
    QTRY_COMPARE(form->windowTitle(), QString("Második - WEB"));

    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p1.html")));
    QTRY_VERIFY(SpeedButton2(*form)->isEnabled());
    QVERIFY(SpeedButton1(*form)->isEnabled());
    QCOMPARE(ComboBox1(*form)->currentText(), PageUrl("p1.html"));

    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton2(*form), Qt::LeftButton); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p2.html")));
    QTRY_VERIFY(!SpeedButton2(*form)->isEnabled());

    // Home, then back twice reaches the first page.
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton4(*form), Qt::LeftButton); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), TWebBrowser::HomeUrl());
    QVERIFY(dialogs.shown.empty());

    // An empty title.
    form->WebBrowser1TitleChange(nullptr, QString());
    QCOMPARE(form->windowTitle(), QString(" - WEB"));
}

void TestBrowserWindow::statusTextAndNewWindowLink() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    form->resize(785, 540);
    TypeAddress(*form, PageUrl("links.html"));
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton6(*form), Qt::LeftButton); }));
    QTRY_VERIFY(WebBrowser1(*form)->View()->focusProxy());
    QWidget* surface = WebBrowser1(*form)->View()->focusProxy();
    const int windows = BrowserWindows();

    // The link under the pointer reaches the status bar and LastStatusText.
    // The page takes the pointer only once it has drawn: moved again until it tells.
    for (int i = 0; i < 50 && StatusPanel0(*form)->text() != PageUrl("p2.html"); ++i) {
        QTest::mouseMove(surface, i % 2 ? QPoint(600, 450) : QPoint(40, 40));
        QTest::qWait(100);
    }
    QTRY_COMPARE(StatusPanel0(*form)->text(), PageUrl("p2.html"));
    QCOMPARE(form->LastStatusText, PageUrl("p2.html"));

    // The link's new window is refused and the main view goes where the link leads.
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 40)); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p2.html")));
    // A new window would have been made in the same call that asked for it.
    QCOMPARE(BrowserWindows(), windows);
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::persistentProfile() {
    auto form = ShowForm();
    QWebEngineProfile* profile = WebBrowser1(*form)->Page()->profile();
    QCOMPARE(profile, TBrowserProfile::Program()->Engine());
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(profile->persistentStoragePath(), FRoot.path() + "/data/hu.web.Web/web/browser");
    QCOMPARE(profile->cachePath(), FRoot.path() + "/cache/hu.web.Web/web/browser");
    QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
    QTRY_VERIFY(QDir(FRoot.path() + "/data/hu.web.Web/web/browser").exists());
}

void TestBrowserWindow::keysAndToolTips() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    for (QToolButton* b : {SpeedButton1(*form), SpeedButton2(*form), SpeedButton3(*form), SpeedButton4(*form),
                           SpeedButton5(*form), SpeedButton6(*form), SpeedButton7(*form)})
        QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));

    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("p1.html")); }));
    QTRY_VERIFY(SpeedButton1(*form)->isEnabled());
    WebBrowser1(*form)->setFocus();
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), TWebBrowser::HomeUrl());
    QTRY_VERIFY(SpeedButton2(*form)->isEnabled());
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p1.html")));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_F5); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p1.html")));

    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(ComboBox1(*form)->lineEdit()->hasFocus());
    QCOMPARE(ComboBox1(*form)->lineEdit()->selectedText(), PageUrl("p1.html"));
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::loadHtmlFile() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    dialogs.AnswerText(Page("p2.html"));
    QVERIFY(Loads(*form, [&] { Htmlbetltse1(*form)->trigger(); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p2.html")));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::OpenFile);
    QCOMPARE(dialogs.shown[0].text, QString("HTML|*.html; *.htm"));
    // Cancel navigates nowhere.
    dialogs.AnswerText(std::nullopt);
    QSignalSpy started(WebBrowser1(*form), &TWebBrowser::DownloadBegin);
    Htmlbetltse1(*form)->trigger();
    QVERIFY(!started.wait(500));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("p2.html")));
}

void TestBrowserWindow::mailReader() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    // Missing: the user learns where it was looked for.
    Levelekfogadsa1(*form)->trigger();
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{QStringLiteral("A levelezőprogram nem található:\n") + FAppDir + "level/level"});
    dialogs.shown.clear();

    QDir().mkpath(FAppDir + "level");
    const QString marker = FAppDir + "started";
    WriteFile(FAppDir + "level/level", "#!/bin/sh\necho \"$#\" > '" + marker.toLocal8Bit() + "'\n");
    QFile::setPermissions(FAppDir + "level/level", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Levelekfogadsa1(*form)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(marker), QByteArray("0\n"), 10000);
    QVERIFY(dialogs.shown.empty());
}

// ---- favorites ----

void TestBrowserWindow::favoritesPanel() {
    ScriptedDialogs dialogs;
    const QStringList stored{PageUrl("p1.html"), PageUrl("p2.html")};
    WriteFile(FAppDir + "kedv.list", Lines(stored));
    auto form = ShowForm();
    QVERIFY(ListBox1(*form)->isHidden());
    const int browserWidth = WebBrowser1(*form)->width();

    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QVERIFY(ListBox1(*form)->isVisible());
    QCOMPARE(ListBox1(*form)->width(), 200);
    QTRY_COMPARE(WebBrowser1(*form)->width(), browserWidth - 200);
    QCOMPARE(Favorites(*form), stored);
    // A long address shows whole in its tooltip.
    QCOMPARE(ListBox1(*form)->item(0)->toolTip(), stored[0]);

    // A click goes to the entry; the arrow keys only move through the list, Enter goes.
    QWidget* viewport = ListBox1(*form)->viewport();
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          ListBox1(*form)->visualItemRect(ListBox1(*form)->item(0)).center());
    }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[0]));
    QSignalSpy loads(WebBrowser1(*form), &TWebBrowser::DownloadBegin);
    QTest::keyClick(ListBox1(*form), Qt::Key_Down);
    QCOMPARE(ListBox1(*form)->currentRow(), 1);
    QTest::keyClick(ListBox1(*form), Qt::Key_Up);
    QTest::keyClick(ListBox1(*form), Qt::Key_Down);
    QCOMPARE(ListBox1(*form)->currentRow(), 1);
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[0]));
    QCOMPARE(loads.count(), 0);
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ListBox1(*form), Qt::Key_Return); }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[1]));
    QVERIFY(Loads(*form, [&] {
        QTest::keyClick(ListBox1(*form), Qt::Key_Up);
        QTest::keyClick(ListBox1(*form), Qt::Key_Enter);
    }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[0]));
    // A click on the entry already selected goes there again.
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(stored[1]); }));
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          ListBox1(*form)->visualItemRect(ListBox1(*form)->item(0)).center());
    }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[0]));
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          ListBox1(*form)->visualItemRect(ListBox1(*form)->item(1)).center());
    }));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(stored[1]));

    // The current page is added, with its message.
    Hozzadsakedvencekhez1(*form)->trigger();
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].caption, QString("WEB"));
    QCOMPARE(dialogs.shown[0].text,
             "A " + stored[1] + " című weblap felvétele a kedvencek listájára sikerült!");
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1]}));

    // Hiding writes the file; showing reads it back. Adding stays possible while a page is shown.
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QVERIFY(ListBox1(*form)->isHidden());
    QVERIFY(Hozzadsakedvencekhez1(*form)->isEnabled());
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines(stored + QStringList{stored[1]}));

    // Imported while hidden: written to the file, so the next showing keeps them.
    QDir(qEnvironmentVariable("HOME")).mkpath("Favorites");
    WriteFile(qEnvironmentVariable("HOME") + "/Favorites/i.url",
              "[InternetShortcut]\r\nURL=http://i.example/\r\n");
    Kedvencekinportlsaiebl1(*form)->trigger();
    QCOMPARE(Favorites(*form).last(), QString("http://i.example/"));
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines(stored + QStringList{stored[1], "http://i.example/"}));
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1], "http://i.example/"}));

    // Imported while shown: kept through hide and show.
    Kedvencekinportlsaiebl1(*form)->trigger();
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1], "http://i.example/", "http://i.example/"}));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QDir(qEnvironmentVariable("HOME") + "/Favorites").removeRecursively();

    // Delete removes the entry the keyboard is on; the context menu removes the one clicked.
    ListBox1(*form)->setFocus();
    ListBox1(*form)->setCurrentRow(0);
    QTest::keyClick(ListBox1(*form), Qt::Key_Delete);
    QCOMPARE(Favorites(*form), (QStringList{stored[1], stored[1], "http://i.example/", "http://i.example/"}));
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines(Favorites(*form)));
    const QPoint third = ListBox1(*form)->visualItemRect(ListBox1(*form)->item(2)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, third, viewport->mapToGlobal(third));
    QApplication::sendEvent(viewport, &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("&Törlés a kedvencek közül"));
    menu->actions()[0]->trigger();
    menu->close();
    QCOMPARE(Favorites(*form), (QStringList{stored[1], stored[1], "http://i.example/"}));
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines(Favorites(*form)));
}

void TestBrowserWindow::favoritesMissingOrUnwritable() {
    ScriptedDialogs dialogs;
    QFile::remove(FAppDir + "kedv.list");
    auto form = ShowForm();
    // No Favorites folder: the import adds nothing.
    Kedvencekinportlsaiebl1(*form)->trigger();
    QCOMPARE(ListBox1(*form)->count(), 0);

    // Not there: an empty panel. There but unreadable: reported, the panel stays hidden.
    QVERIFY(QDir().mkdir(FAppDir + "kedv.list"));
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"Cannot open file " + FAppDir + "kedv.list."});
    QVERIFY(ListBox1(*form)->isHidden());
    QVERIFY(QDir().rmdir(FAppDir + "kedv.list"));

    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QVERIFY(ListBox1(*form)->isVisible());
    QVERIFY(QDir().mkdir(FAppDir + "kedv.list"));
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    QCOMPARE(dialogs.shown.size(), size_t(2));
    QCOMPARE(dialogs.shown[1].text, "Cannot create file " + FAppDir + "kedv.list.");
    QVERIFY(ListBox1(*form)->isHidden());
}

// Ctrl+D belongs to the page while one of its text fields has the keyboard; elsewhere it adds the page.
void TestBrowserWindow::ctrlDInAPageField() {
    ScriptedDialogs dialogs;
    WriteFile(FPages + "field.html",
              "<html><head><title>Mezo</title></head><body style='margin:0'>"
              "<input id=f style='width:300px;height:40px'><script>"
              "document.addEventListener('keydown', e => { if (e.ctrlKey && e.key == 'd') "
              "{ e.preventDefault(); document.title = 'oldal: ' + document.activeElement.tagName; } });"
              "</script></body></html>");
    auto form = ShowForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("field.html")); }));
    QTRY_VERIFY(WebBrowser1(*form)->View()->focusProxy());
    QWidget* surface = WebBrowser1(*form)->View()->focusProxy();
    // The page takes the click only once it has drawn: clicked until its field has the keyboard.
    for (int i = 0; i < 50 && !surface->testAttribute(Qt::WA_InputMethodEnabled); ++i) {
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::qWait(100);
    }
    QVERIFY(surface->testAttribute(Qt::WA_InputMethodEnabled));
    QTest::keyClick(surface, Qt::Key_D, Qt::ControlModifier);
    QTRY_COMPARE(form->windowTitle(), QString("oldal: INPUT - WEB"));
    QVERIFY(dialogs.shown.empty());

    // Outside the field the window's key adds the page.
    for (int i = 0; i < 50 && surface->testAttribute(Qt::WA_InputMethodEnabled); ++i) {
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(400, 300));
        QTest::qWait(100);
    }
    QVERIFY(!surface->testAttribute(Qt::WA_InputMethodEnabled));
    QTest::keyClick(surface, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(
        dialogs.Texts(ScriptedDialogs::Kind::Message),
        QStringList{"A " + PageUrl("field.html") + " című weblap felvétele a kedvencek listájára sikerült!"});
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines({PageUrl("field.html")}));
}

void TestBrowserWindow::favoritesScan() {
    ScriptedDialogs dialogs;
    const QString fav = qEnvironmentVariable("HOME") + "/Favorites";
    QDir(fav).removeRecursively();
    for (const char* d : {"S", ".x", "T/U"})
        QDir(fav).mkpath(d);
    auto shortcut = [](const QByteArray& Url) { return "[InternetShortcut]\r\nURL=" + Url + "\r\n"; };
    WriteFile(fav + "/a.url", shortcut("http://a.example/"));
    WriteFile(fav + "/S/c.url", shortcut("http://c.example/"));
    WriteFile(fav + "/b.URL",
              "[DEFAULT]\r\nBASEURL=x\r\n[InternetShortcut]\r\nIconIndex=0\r\nurl=http://b.example/\r\n");
    WriteFile(fav + "/.x/hidden.url", shortcut("http://hidden.example/"));
    WriteFile(fav + "/nokey.url", "[InternetShortcut]\r\nIconIndex=0\r\n");
    WriteFile(fav + "/notes.txt", shortcut("http://not-a-shortcut.example/"));
    WriteFile(fav + "/T/U/d.url", shortcut("http://d.example/"));
    // Folder links back into the tree: to the top and to a folder scanned already.
    QVERIFY(QFile::link(fav, fav + "/S/loop"));
    QVERIFY(QFile::link(fav + "/T", fav + "/T/U/up"));
    QVERIFY(QFile::link(fav + "/S", fav + "/Z"));

    auto form = ShowForm();
    WriteFile(FAppDir + "kedv.list", "kept\r\n");
    QTest::mouseClick(SpeedButton5(*form), Qt::LeftButton);
    Kedvencekinportlsaiebl1(*form)->trigger();
    QCOMPARE(Favorites(*form), (QStringList{"kept", "http://a.example/", "http://b.example/", "",
                                            "http://c.example/", "http://d.example/"}));
    // The import adds to the file as well.
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines({"kept", "http://a.example/", "http://b.example/", "",
                                                     "http://c.example/", "http://d.example/"}));

    // An empty Favorites folder adds nothing.
    QDir(fav).removeRecursively();
    QDir().mkpath(fav);
    QCOMPARE(TFavoritesList::CollectFavoriteUrls(fav.toLocal8Bit().toStdString()).size(), size_t(0));
    QVERIFY(dialogs.shown.empty());
    QDir(fav).removeRecursively();
}

// ---- layout ----

void TestBrowserWindow::resizeRule_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("button");
    QTest::newRow("777: 114.5 rounds to even") << 777 << 114;
    QTest::newRow("789: 116.5 rounds to even") << 789 << 116;
    QTest::newRow("795: 117.5 rounds to even") << 795 << 118;
    QTest::newRow("785") << 785 << 116;
    QTest::newRow("1000") << 1000 << 152;
}

void TestBrowserWindow::resizeRule() {
    QFETCH(int, width);
    QFETCH(int, button);
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    QCOMPARE(form->ToolBar1ButtonHeight(), 90);
    QCOMPARE(Gauge1(*form)->width(), 90);
    QCOMPARE(Gauge1(*form)->height(), 90);
    form->resize(width, 540);
    QTRY_COMPARE(ToolBar1(*form)->width(), width);
    for (QToolButton* b : {SpeedButton1(*form), SpeedButton2(*form), SpeedButton3(*form), SpeedButton4(*form),
                           SpeedButton5(*form), SpeedButton7(*form)}) {
        QCOMPARE(b->width(), button);
        QCOMPARE(b->height(), 90);
    }
    // Left to right: Vissza, Előre, Frissítés, Állj, Kezdőlap, Kedvencek, then the gauge.
    QCOMPARE(SpeedButton7(*form)->x(), 2 * button);
    QCOMPARE(Gauge1(*form)->x(), 6 * button);
    QCOMPARE(ComboBox1(*form)->width(), ToolBar2(*form)->width() - 56);
    QCOMPARE(SpeedButton6(*form)->x(), ComboBox1(*form)->width());
    QCOMPARE(StatusPanel0(*form)->width(), StatusBar1(*form)->width() - 160);
    QCOMPARE(StatusPanel1(*form)->width(), 160);
}

void TestBrowserWindow::gaugeWithNegativeMaximum() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    form->WebBrowser1ProgressChange(nullptr, 30, 60);
    QCOMPARE(Gauge1(*form)->PercentDone(), 50);
    QCOMPARE(StatusPanel1(*form)->text(), QString("Letöltve: 30 / 60"));
    form->WebBrowser1ProgressChange(nullptr, 5, -1);
    QCOMPARE(StatusPanel1(*form)->text(), QString("Letöltve: 5 / -1"));
    QCOMPARE(Gauge1(*form)->MaxValue(), 0);
    QCOMPARE(Gauge1(*form)->PercentDone(), 0);
    form->WebBrowser1ProgressChange(nullptr, 80, 60);
    QCOMPARE(Gauge1(*form)->PercentDone(), 100);
}

// ---- new windows, the address box, mailto ----

void TestBrowserWindow::newWindowGoesWhereThePageAsked() {
    ScriptedDialogs dialogs;
    WriteFile(FPages + "open.html",
              "<html><head><title>Ablakok</title><style>body{margin:0} div,a{position:absolute;left:0;"
              "width:300px;height:80px;display:block;background:#ddd}</style></head><body>"
              "<a id='other' href='p2.html' style='top:0'>másik</a>"
              "<div style='top:100px' onclick=\"window.open('p1.html')\">nyit</div>"
              "<div style='top:200px' onclick=\"setTimeout(() => window.open('p1.html'), 700)\">később</div>"
              "<div style='top:300px' onclick=\"window.open(); document.title = 'üres kérés'\">üres</div>"
              "</body></html>");
    auto form = ShowForm();
    form->resize(785, 540);
    TWebBrowser* browser = WebBrowser1(*form);
    const int windows = BrowserWindows();
    // Loaded and taking the pointer: the link under it reaches the status text.
    auto openPage = [&] {
        QVERIFY(Loads(*form, [&] { browser->Navigate(Page("open.html")); }));
        QTRY_VERIFY(browser->View()->focusProxy());
        form->LastStatusText.clear();
        for (int i = 0; i < 50 && form->LastStatusText != PageUrl("p2.html"); ++i) {
            QTest::mouseMove(browser->View()->focusProxy(), i % 2 ? QPoint(600, 450) : QPoint(40, 40));
            QTest::qWait(100);
        }
        QCOMPARE(form->LastStatusText, PageUrl("p2.html"));
    };
    auto clickAt = [&](QPoint Pos) {
        QTest::mouseClick(browser->View()->focusProxy(), Qt::LeftButton, {}, Pos);
    };

    // window.open from a click.
    openPage();
    QVERIFY(Loads(*form, [&] { clickAt(QPoint(40, 140)); }));
    QCOMPARE(browser->LocationURL(), QUrl(PageUrl("p1.html")));

    // Fired by a timer while the pointer rests on another link: the page's own address counts.
    openPage();
    clickAt(QPoint(40, 240));
    QTest::mouseMove(browser->View()->focusProxy(), QPoint(40, 40));
    QTRY_COMPARE(form->LastStatusText, PageUrl("p2.html"));
    QTRY_COMPARE_WITH_TIMEOUT(browser->LocationURL(), QUrl(PageUrl("p1.html")), 10000);

    // No address: nothing opens, nothing is shown, the page stays.
    openPage();
    QTest::mouseMove(browser->View()->focusProxy(), QPoint(40, 40));
    clickAt(QPoint(40, 340));
    QTRY_COMPARE(browser->Page()->title(), QString("üres kérés"));
    QCOMPARE(browser->LocationURL(), QUrl(PageUrl("open.html")));
    QCOMPARE(BrowserWindows(), windows);
    QVERIFY(dialogs.shown.empty());
}

// A web page asks for six downloads, a mail and a data: page in windows of their own: without a
// click nothing happens; a click gives the page its first window only, as the page's own act.
void TestBrowserWindow::pageWindowsKeepThePageRules() {
    ScriptedDialogs dialogs;
    QProcess server;
    server.start(
        "/usr/bin/python3",
        {qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/browser/browser_server.py", "--lifetime", "300"});
    QVERIFY(server.waitForStarted());
    QVERIFY(server.waitForReadyRead(20000));
    const int port = server.readLine().trimmed().split(' ').value(1).toInt();
    QVERIFY(port > 0);
    const QString popups = QString("http://127.0.0.1:%1/popups.html").arg(port);
    const QString folder = TDownloads::Folder();
    QDir(folder).removeRecursively();
    auto saved = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };
    auto composers = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TForm2*>(w) && w->isVisible())
                ++n;
        return n;
    };
    auto form = ShowForm();
    TWebBrowser* browser = WebBrowser1(*form);
    QSignalSpy reached(browser, &TWebBrowser::NavigateComplete2);
    QSignalSpy status(browser, &TWebBrowser::StatusTextChange);
    const int windows = BrowserWindows();

    QVERIFY(Loads(*form, [&] { browser->Navigate(popups + "#auto"); }));
    QTRY_COMPARE(browser->Page()->title(), QString("megnyitva"));
    QTest::qWait(3000);
    QCOMPARE(saved(), QStringList());
    QCOMPARE(browser->LocationURL(), QUrl(popups + "#auto"));

    // Clicked until the page has taken the click (it draws first).
    auto click = [&](QPoint Pos) {
        QVERIFY(Loads(*form, [&] { browser->Navigate(popups); }));
        QTRY_VERIFY(browser->View()->focusProxy());
        for (int i = 0; i < 30 && browser->Page()->title() != "megnyitva"; ++i) {
            QTest::mouseClick(browser->View()->focusProxy(), Qt::LeftButton, {}, Pos);
            QTest::qWait(300);
        }
        QCOMPARE(browser->Page()->title(), QString("megnyitva"));
    };
    click(QPoint(100, 60));
    QTRY_COMPARE_WITH_TIMEOUT(saved(), QStringList{"adat.bin"}, 20000);
    QTest::qWait(3000);
    QCOMPARE(saved(), QStringList{"adat.bin"});

    click(QPoint(100, 170));
    QTRY_VERIFY(!Texts(status, 1).filter("Az oldal által kért ablak nem nyílt meg: data:").isEmpty());
    QTest::qWait(1000);

    for (const QList<QVariant>& call : reached)
        QVERIFY2(!call.at(1).toString().startsWith("data:"), qPrintable(call.at(1).toString()));
    QCOMPARE(composers(), 0);
    QCOMPARE(BrowserWindows(), windows);
    QCOMPARE(saved(), QStringList{"adat.bin"});
    QVERIFY(dialogs.shown.empty());
    server.closeWriteChannel();
    QVERIFY(server.waitForFinished(10000));
}

void TestBrowserWindow::wordsGoToTheSearchPage() {
    ScriptedDialogs dialogs;
    WriteFile(FPages + "search.html", "<html><head><title>Keresés</title></head><body>keres</body></html>");
    TWebBrowser::SetSearchUrlForTests(QUrl::fromLocalFile(FPages + "search.html"));
    auto form = ShowForm();
    for (const QString& words : {QString("hello world"), QString::fromUtf8("kutyaeledel")}) {
        TypeAddress(*form, words);
        QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
        const QUrl reached = WebBrowser1(*form)->LocationURL();
        QCOMPARE(reached.adjusted(QUrl::RemoveQuery), QUrl::fromLocalFile(FPages + "search.html"));
        QCOMPARE(reached.query(QUrl::FullyEncoded), "q=" + QString(words).replace(' ', '+'));
    }
    QCOMPARE(History(*form), (QStringList{"hello world", "kutyaeledel"}));
    QVERIFY(dialogs.shown.empty());
    TWebBrowser::SetSearchUrlForTests(QUrl());
}

void TestBrowserWindow::startPageAddressHidden() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    QCOMPARE(WebBrowser1(*form)->LocationURL(), TWebBrowser::HomeUrl());
    QCOMPARE(ComboBox1(*form)->currentText(), QString());
    QCOMPARE(form->CurrentUrl, QString());
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("p1.html")); }));
    QCOMPARE(ComboBox1(*form)->currentText(), PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(SpeedButton4(*form), Qt::LeftButton); }));
    QCOMPARE(ComboBox1(*form)->currentText(), QString());
    QCOMPARE(form->CurrentUrl, QString());
    QVERIFY(form->close());
    QVERIFY(!ReadFile(FAppDir + "list.l").contains("qrc:"));
}

void TestBrowserWindow::mailtoOpensComposer() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "adat.ini",
              "[Levelkuldo]\r\ncim=me@example.com\r\nnev=En\r\nhost=127.0.0.1\r\nUID=en\r\n");
    WriteFile(FPages + "mail.html",
              "<html><head><title>Levél</title></head><body style='margin:0'>"
              "<a "
              "href='mailto:anna@example.org?cc=bela@example.org&amp;subject=Szia%20Anna&amp;body=Els%C5%91%"
              "0D%0Asor'"
              " style='display:block;width:300px;height:100px;background:#ccc'>írj</a></body></html>");
    auto form = ShowForm();
    auto composers = [] {
        QList<TForm2*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TForm2*>(w); c && c->isVisible())
                found << c;
        return found;
    };
    // A link on a page.
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("mail.html")); }));
    QTRY_VERIFY(WebBrowser1(*form)->View()->focusProxy());
    QTest::mouseClick(WebBrowser1(*form)->View()->focusProxy(), Qt::LeftButton, {}, QPoint(40, 40));
    QTRY_COMPARE_WITH_TIMEOUT(composers().size(), 1, 10000);
    TForm2* composer = composers().first();
    QCOMPARE(Control<QLineEdit>(*composer, "Edit2")->text(), QString("anna@example.org"));
    QCOMPARE(Control<QLineEdit>(*composer, "Edit1")->text(), QString("Szia Anna"));
    QCOMPARE(Control<QListWidget>(*composer, "ListBox1")->item(0)->text(), QString("bela@example.org"));
    QCOMPARE(Control<QPlainTextEdit>(*composer, "Memo1")->toPlainText(), QString::fromUtf8("Első\nsor"));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl(PageUrl("mail.html")));

    // Typed into the address box.
    TypeAddress(*form, "mailto:cili@example.org?subject=Hello");
    QTest::keyClick(ComboBox1(*form), Qt::Key_Return);
    QTRY_COMPARE(composers().size(), 2);
    QStringList subjects;
    for (TForm2* c : composers())
        subjects << Control<QLineEdit>(*c, "Edit1")->text();
    QVERIFY(subjects.contains("Hello"));
    QVERIFY(dialogs.shown.empty());
    // They go with the main window.
    form.reset();
    QCOMPARE(composers().size(), 0);
}

void TestBrowserWindow::credentialsNeverReachTheHistory() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "http://127.0.0.1:9/\r\n");
    auto form = ShowForm();
    TypeAddress(*form, "http://anna:titok@127.0.0.1:9/");
    QVERIFY(Loads(*form, [&] { QTest::keyClick(ComboBox1(*form), Qt::Key_Return); }));
    QCOMPARE(History(*form), QStringList{"http://127.0.0.1:9/"});
    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), QByteArray("http://127.0.0.1:9/\r\n"));
}

// ---- the page's process, zoom, icon ----

void TestBrowserWindow::killedPageThenF5() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    TWebBrowser* browser = WebBrowser1(*form);
    QVERIFY(Loads(*form, [&] { browser->Navigate(Page("p1.html")); }));
    const qint64 pid = browser->Page()->renderProcessPid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(browser->PageCrashed(), 15000);
    QVERIFY(Control<QLabel>(*browser, "CrashPane")->isVisible());
    form->activateWindow();
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_F5); }));
    QVERIFY(!browser->PageCrashed());
    QTRY_COMPARE(browser->Page()->title(), QString("Első oldal"));
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::zoomInTheStatusBar() {
    auto form = ShowForm();
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("p1.html")); }));
    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(StatusPanel0(*form)->text(), QString("Nagyítás: 110%"));
    // A link's address shows over it, and the zoom comes back after.
    WebBrowser1(*form)->StatusTextChange(WebBrowser1(*form), "http://x.example/");
    QCOMPARE(StatusPanel0(*form)->text(), QString("http://x.example/"));
    WebBrowser1(*form)->StatusTextChange(WebBrowser1(*form), "");
    QCOMPARE(StatusPanel0(*form)->text(), QString("Nagyítás: 110%"));
    QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(StatusPanel0(*form)->text(), QString());
}

void TestBrowserWindow::pageIconIsTheWindowIcon() {
    WriteFile(FPages + "icon.html",
              "<html><head><title>Ikon</title><link rel='icon' type='image/png' href='data:image/png;base64,"
              "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGP4z8BAEiJN9aiGUQ1DSgMAkPn/"
              "Afnh+ngAAAAASUVORK5CYII='>"
              "</head><body>ikon</body></html>");
    auto form = ShowForm();
    const qint64 before = form->windowIcon().cacheKey();
    QVERIFY(Loads(*form, [&] { WebBrowser1(*form)->Navigate(Page("icon.html")); }));
    QTRY_VERIFY(form->windowIcon().cacheKey() != before);
    const QImage shown = form->windowIcon().pixmap(16, 16).toImage();
    QCOMPARE(QColor(shown.pixel(8, 8)), QColor(Qt::red));
}

WEB_TEST_MAIN(TestBrowserWindow, TestStartArguments, TestWebCommand, TestKeyboard)
