#include "TestBrowserWindow.h"
#include "TestStartArguments.h"

#include "app/Unit1.h"
#include "common/TestMain.h"
#include "editor/Unit6.h"
#include "mail/Unit2.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/WebBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {
int testNumber = 0;

// Runs Action and waits for the page that it starts to finish loading.
bool Loads(TForm1& Form, const std::function<void()>& Action, int Timeout = 20000) {
    QSignalSpy spy(Form.WebBrowser1, &TWebBrowser::DocumentComplete);
    Action();
    return spy.count() > 0 || spy.wait(Timeout);
}

// Keys go where the window system sends them: to the focused box.
void TypeAddress(TForm1& Form, const QString& Text) {
    Form.ComboBox1->lineEdit()->selectAll();
    QTest::keyClick(Form.ComboBox1, Qt::Key_Delete);
    QTest::keyClicks(Form.ComboBox1, Text);
}

QStringList History(const TForm1& Form) {
    QStringList items;
    for (int i = 0; i < Form.ComboBox1->count(); ++i)
        items << Form.ComboBox1->itemText(i);
    return items;
}

QStringList Favorites(const TForm1& Form) {
    QStringList items;
    for (int i = 0; i < Form.ListBox1->count(); ++i)
        items << Form.ListBox1->item(i)->text();
    return items;
}

QByteArray Lines(const QStringList& Entries) {
    QByteArray bytes;
    for (const QString& e : Entries)
        bytes += e.toLocal8Bit() + "\r\n";
    return bytes;
}

int BrowserWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TWebBrowser*>(w) || qobject_cast<QWebEngineView*>(w))
            ++count;
    return count;
}
} // namespace

TestBrowserWindow::TestBrowserWindow() {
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
        if (!loaded || form->WebBrowser1->LocationURL() != TWebBrowser::HomeUrl())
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
        QLineEdit* edit = form->ComboBox1->lineEdit();
        if (how == "go")
            QTest::mouseClick(form->SpeedButton6, Qt::LeftButton);
        else if (how == "enter")
            QTest::keyClick(form->ComboBox1, Qt::Key_Return);
        else
            QTest::mouseDClick(edit, Qt::LeftButton);
    }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl::fromLocalFile(Page("p1.html")));
    QCOMPARE(History(*form), expected);
    // The box and CurrentUrl follow the completed navigation.
    QCOMPARE(form->ComboBox1->currentText(), PageUrl("p1.html"));
    QCOMPARE(form->CurrentUrl, PageUrl("p1.html"));

    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), Lines(expected));
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::historyFileLineEnds_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR only") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty line between") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c\r\nd\r\n", 11) << QStringList{"a", "b"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("8-bit text") << QString("árvíztűrő\r\n").toLocal8Bit() << QStringList{"árvíztűrő"};
}

void TestBrowserWindow::historyFileLineEnds() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, entries);
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", file);
    auto form = ShowForm();
    QCOMPARE(History(*form), entries);
    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), Lines(entries));
}

void TestBrowserWindow::rejectedAddressLeavesHistory() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "a\r\n");
    auto form = ShowForm();
    for (const QString& bad : {QString("bogus://x"), QString("   ")}) {
        TypeAddress(*form, bad);
        QTest::mouseClick(form->SpeedButton6, Qt::LeftButton);
    }
    const QStringList texts = dialogs.Texts(ScriptedDialogs::Kind::Message);
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith("Unsupported address type \"bogus\""), qPrintable(texts[0]));
    QCOMPARE(texts[1], QString("Cannot navigate to an empty address."));
    QCOMPARE(History(*form), QStringList{"a"});
    QCOMPARE(form->WebBrowser1->LocationURL(), TWebBrowser::HomeUrl());
}

void TestBrowserWindow::missingHistoryFile() {
    ScriptedDialogs dialogs;
    QFile::remove(FAppDir + "list.l");
    auto form = ShowForm(false);
    QTest::qWait(1500);
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].caption, QString("WEB"));
    QCOMPARE(dialogs.shown[0].icon, TMsgIcon::Error);
    QCOMPARE(dialogs.shown[0].text, "Cannot open file " + FAppDir + "list.l.");
    // The rest of the show did not run: no home page, the gauge keeps its designed width.
    QVERIFY(form->WebBrowser1->LocationURL().isEmpty());
    QCOMPARE(form->Gauge1->width(), 48);
    QVERIFY(form->isVisible());
    // "Vissza" is enabled before any command-state event; the control rejects it.
    QVERIFY(form->SpeedButton1->isEnabled());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(dialogs.shown.size(), size_t(2));
    QCOMPARE(dialogs.shown[1].text, QString("Cannot go back: there is no previous page."));

    // No navigation has completed: the favorites get an empty address.
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    form->Hozzadsakedvencekhez1->trigger();
    QCOMPARE(dialogs.shown.size(), size_t(3));
    QCOMPARE(dialogs.shown[2].text, QString("A  című weblap felvétele a kedvencek listájára sikerült!"));
    QCOMPARE(dialogs.shown[2].icon, TMsgIcon::None);
    QCOMPARE(Favorites(*form), QStringList{""});

    // Closing creates the file, and the next start shows the home page.
    QVERIFY(form->close());
    QCOMPARE(ReadFile(FAppDir + "list.l"), QByteArray());
    form.reset();
    auto next = ShowForm();
    QCOMPARE(next->WebBrowser1->LocationURL(), TWebBrowser::HomeUrl());
    QCOMPARE(dialogs.shown.size(), size_t(3));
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
}

void TestBrowserWindow::quitEndsWithoutSaving() {
    ScriptedDialogs dialogs;
    WriteFile(FAppDir + "list.l", "old\r\n");
    auto form = ShowForm();
    QSignalSpy terminate(form.get(), &TForm1::TerminateRequested);
    QSignalSpy closed(form.get(), &TForm1::Closed);
    TypeAddress(*form, PageUrl("p1.html"));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form->ComboBox1, Qt::Key_Return); }));
    QCOMPARE(History(*form), (QStringList{"old", PageUrl("p1.html")}));

    // The menu's top level: "Kilépés" acts itself.
    QStringList titles;
    for (QAction* a : form->MainMenu1->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"Html", "Levelezés", "Egyéb", "Kilépés"}));
    QVERIFY(!form->Kilps1->menu());
    form->Kilps1->trigger();
    QCOMPARE(terminate.count(), 1);
    QCOMPARE(closed.count(), 0);
    form.reset();
    QCOMPARE(ReadFile(FAppDir + "list.l"), QByteArray("old\r\n"));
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
    for (QAction* a : form->Html1->actions() + form->Levelezs1->actions())
        items << a->text();
    QCOMPARE(items,
             (QStringList{"Új html készítése", "Html betöltése", "Új levél írása", "Levelek fogadása"}));

    // Each choice makes one more window; the earlier ones stay open.
    form->jhtmlksztse1->trigger();
    form->jhtmlksztse1->trigger();
    QCOMPARE(visible(static_cast<TForm6*>(nullptr)), 2);
    form->jlevlrsa1->trigger();
    form->jlevlrsa1->trigger();
    QCOMPARE(visible(static_cast<TForm2*>(nullptr)), 2);
    QVERIFY(dialogs.shown.empty()); // settings on file: nothing asked, nothing failed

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
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton6, Qt::LeftButton); }));
    QTRY_COMPARE(form->windowTitle(), QString("Első oldal - WEB"));
    QCOMPARE(form->StatusPanel1->text(), QString("Letöltve: 100 / 100"));
    QCOMPARE(form->Gauge1->PercentDone(), 100);
    QTRY_VERIFY(form->SpeedButton1->isEnabled());
    QVERIFY(!form->SpeedButton2->isEnabled());

    TypeAddress(*form, PageUrl("p2.html"));
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton6, Qt::LeftButton); }));
    QTRY_COMPARE(form->windowTitle(), QString("Második - WEB"));

    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton1, Qt::LeftButton); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p1.html")));
    QTRY_VERIFY(form->SpeedButton2->isEnabled());
    QVERIFY(form->SpeedButton1->isEnabled());
    QCOMPARE(form->ComboBox1->currentText(), PageUrl("p1.html"));

    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton2, Qt::LeftButton); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p2.html")));
    QTRY_VERIFY(!form->SpeedButton2->isEnabled());

    // Home, then back twice reaches the first page.
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton4, Qt::LeftButton); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), TWebBrowser::HomeUrl());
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
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(form->SpeedButton6, Qt::LeftButton); }));
    QTRY_VERIFY(form->WebBrowser1->View()->focusProxy());
    QWidget* surface = form->WebBrowser1->View()->focusProxy();
    const int windows = BrowserWindows();

    // The link under the pointer reaches the status bar and LastStatusText.
    QTest::mouseMove(surface, QPoint(40, 40));
    QTRY_COMPARE(form->StatusPanel0->text(), PageUrl("p2.html"));
    QCOMPARE(form->LastStatusText, PageUrl("p2.html"));

    // The link's new window is refused and the main view goes to the status text.
    QVERIFY(Loads(*form, [&] { QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 40)); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p2.html")));
    QTest::qWait(300);
    QCOMPARE(BrowserWindows(), windows);
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::persistentProfile() {
    auto form = ShowForm();
    QWebEngineProfile* profile = form->WebBrowser1->Page()->profile();
    QCOMPARE(profile, TWebBrowser::Profile());
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(profile->persistentStoragePath(), FRoot.path() + "/data/web/browser");
    QCOMPARE(profile->cachePath(), FRoot.path() + "/cache/web/browser");
    QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
    QTRY_VERIFY(QDir(FRoot.path() + "/data/web/browser").exists());
}

void TestBrowserWindow::keysAndToolTips() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    for (QToolButton* b : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3, form->SpeedButton4,
                           form->SpeedButton5, form->SpeedButton6, form->SpeedButton7})
        QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));

    QVERIFY(Loads(*form, [&] { form->WebBrowser1->Navigate(Page("p1.html")); }));
    QTRY_VERIFY(form->SpeedButton1->isEnabled());
    form->WebBrowser1->setFocus();
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), TWebBrowser::HomeUrl());
    QTRY_VERIFY(form->SpeedButton2->isEnabled());
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p1.html")));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form.get(), Qt::Key_F5); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p1.html")));

    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(form->ComboBox1->lineEdit()->hasFocus());
    QCOMPARE(form->ComboBox1->lineEdit()->selectedText(), PageUrl("p1.html"));
    QVERIFY(dialogs.shown.empty());
}

void TestBrowserWindow::loadHtmlFile() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    dialogs.AnswerText(Page("p2.html"));
    QVERIFY(Loads(*form, [&] { form->Htmlbetltse1->trigger(); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p2.html")));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::OpenFile);
    QCOMPARE(dialogs.shown[0].text, QString("HTML|*.html; *.htm"));
    // Cancel navigates nowhere.
    dialogs.AnswerText(std::nullopt);
    form->Htmlbetltse1->trigger();
    QTest::qWait(300);
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(PageUrl("p2.html")));
}

void TestBrowserWindow::mailReader() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    // Missing: nothing is shown.
    form->Levelekfogadsa1->trigger();
    QVERIFY(dialogs.shown.empty());

    QDir().mkpath(FAppDir + "level");
    const QString marker = FAppDir + "started";
    WriteFile(FAppDir + "level/level", "#!/bin/sh\necho \"$#\" > '" + marker.toLocal8Bit() + "'\n");
    QFile::setPermissions(FAppDir + "level/level", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    form->Levelekfogadsa1->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(marker), QByteArray("0\n"), 10000);
    QVERIFY(dialogs.shown.empty());
}

// ---- favorites ----

void TestBrowserWindow::favoritesPanel() {
    ScriptedDialogs dialogs;
    const QStringList stored{PageUrl("p1.html"), PageUrl("p2.html")};
    WriteFile(FAppDir + "kedv.list", Lines(stored));
    auto form = ShowForm();
    QVERIFY(form->ListBox1->isHidden());
    QVERIFY(!form->Hozzadsakedvencekhez1->isEnabled());
    const int browserWidth = form->WebBrowser1->width();

    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QVERIFY(form->ListBox1->isVisible());
    QCOMPARE(form->ListBox1->width(), 200);
    QTRY_COMPARE(form->WebBrowser1->width(), browserWidth - 200);
    QVERIFY(form->Hozzadsakedvencekhez1->isEnabled());
    QCOMPARE(Favorites(*form), stored);

    // Selecting by mouse and by keyboard navigates.
    QWidget* viewport = form->ListBox1->viewport();
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          form->ListBox1->visualItemRect(form->ListBox1->item(0)).center());
    }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(stored[0]));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form->ListBox1, Qt::Key_Down); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(stored[1]));
    QVERIFY(Loads(*form, [&] { QTest::keyClick(form->ListBox1, Qt::Key_Up); }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(stored[0]));
    // A click on the entry already selected goes there again.
    QVERIFY(Loads(*form, [&] { form->WebBrowser1->Navigate(stored[1]); }));
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          form->ListBox1->visualItemRect(form->ListBox1->item(0)).center());
    }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(stored[0]));
    QVERIFY(Loads(*form, [&] {
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          form->ListBox1->visualItemRect(form->ListBox1->item(1)).center());
    }));
    QCOMPARE(form->WebBrowser1->LocationURL(), QUrl(stored[1]));

    // The current page is added, with its message.
    form->Hozzadsakedvencekhez1->trigger();
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QCOMPARE(dialogs.shown[0].caption, QString("WEB"));
    QCOMPARE(dialogs.shown[0].text,
             "A " + stored[1] + " című weblap felvétele a kedvencek listájára sikerült!");
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1]}));

    // Hiding writes the file; showing reads it back.
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QVERIFY(form->ListBox1->isHidden());
    QVERIFY(!form->Hozzadsakedvencekhez1->isEnabled());
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), Lines(stored + QStringList{stored[1]}));

    // Imported while hidden: dropped at the next showing, which rereads the file.
    QDir(qEnvironmentVariable("HOME")).mkpath("Favorites");
    WriteFile(qEnvironmentVariable("HOME") + "/Favorites/i.url",
              "[InternetShortcut]\r\nURL=http://i.example/\r\n");
    form->Kedvencekinportlsaiebl1->trigger();
    QCOMPARE(Favorites(*form).last(), QString("http://i.example/"));
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1]}));

    // Imported while shown: kept through hide and show.
    form->Kedvencekinportlsaiebl1->trigger();
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QCOMPARE(Favorites(*form), stored + (QStringList{stored[1], "http://i.example/"}));
    QCOMPARE(dialogs.shown.size(), size_t(1));
    QDir(qEnvironmentVariable("HOME") + "/Favorites").removeRecursively();
}

void TestBrowserWindow::favoritesMissingOrUnwritable() {
    ScriptedDialogs dialogs;
    QFile::remove(FAppDir + "kedv.list");
    auto form = ShowForm();
    // No Favorites folder: the import adds nothing.
    form->Kedvencekinportlsaiebl1->trigger();
    QCOMPARE(form->ListBox1->count(), 0);

    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"Cannot open file " + FAppDir + "kedv.list."});
    QVERIFY(form->ListBox1->isHidden());
    QVERIFY(!form->Hozzadsakedvencekhez1->isEnabled());
    QVERIFY(!QFile::exists(FAppDir + "kedv.list"));

    WriteFile(FAppDir + "kedv.list", "k\r\n");
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QVERIFY(form->ListBox1->isVisible());
    QVERIFY(QFile::remove(FAppDir + "kedv.list"));
    QVERIFY(QDir().mkdir(FAppDir + "kedv.list"));
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs.shown.size(), size_t(2));
    QCOMPARE(dialogs.shown[1].text, "Cannot create file " + FAppDir + "kedv.list.");
    QVERIFY(form->ListBox1->isHidden());
    QVERIFY(form->Hozzadsakedvencekhez1->isEnabled());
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
    QTest::mouseClick(form->SpeedButton5, Qt::LeftButton);
    form->Kedvencekinportlsaiebl1->trigger();
    QCOMPARE(Favorites(*form), (QStringList{"kept", "http://a.example/", "http://b.example/", "",
                                            "http://c.example/", "http://d.example/"}));
    QCOMPARE(ReadFile(FAppDir + "kedv.list"), QByteArray("kept\r\n"));

    // An empty Favorites folder adds nothing.
    QDir(fav).removeRecursively();
    QDir().mkpath(fav);
    QCOMPARE(form->CollectFavoriteUrls(fav.toLocal8Bit().toStdString()).size(), size_t(0));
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
    QCOMPARE(form->Gauge1->width(), 90);
    QCOMPARE(form->Gauge1->height(), 90);
    form->resize(width, 540);
    QTRY_COMPARE(form->ToolBar1->width(), width);
    for (QToolButton* b : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3, form->SpeedButton4,
                           form->SpeedButton5, form->SpeedButton7}) {
        QCOMPARE(b->width(), button);
        QCOMPARE(b->height(), 90);
    }
    // Left to right: Vissza, Előre, Frissítés, Állj, Kezdőlap, Kedvencek, then the gauge.
    QCOMPARE(form->SpeedButton7->x(), 2 * button);
    QCOMPARE(form->Gauge1->x(), 6 * button);
    QCOMPARE(form->ComboBox1->width(), form->ToolBar2->width() - 56);
    QCOMPARE(form->SpeedButton6->x(), form->ComboBox1->width());
    QCOMPARE(form->StatusPanel0->width(), form->StatusBar1->width() - 160);
    QCOMPARE(form->StatusPanel1->width(), 160);
}

void TestBrowserWindow::gaugeWithNegativeMaximum() {
    ScriptedDialogs dialogs;
    auto form = ShowForm();
    form->WebBrowser1ProgressChange(nullptr, 30, 60);
    QCOMPARE(form->Gauge1->PercentDone(), 50);
    QCOMPARE(form->StatusPanel1->text(), QString("Letöltve: 30 / 60"));
    form->WebBrowser1ProgressChange(nullptr, 5, -1);
    QCOMPARE(form->StatusPanel1->text(), QString("Letöltve: 5 / -1"));
    QCOMPARE(form->Gauge1->MaxValue(), 0);
    QCOMPARE(form->Gauge1->PercentDone(), 0);
    form->WebBrowser1ProgressChange(nullptr, 80, 60);
    QCOMPARE(form->Gauge1->PercentDone(), 100);
}

WEB_TEST_MAIN(TestBrowserWindow, TestStartArguments)
