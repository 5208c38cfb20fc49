/*
 * Drives the HTML editor window through key presses, mouse clicks and menu actions, then compares
 * its text, its files on disk, its preview page and the dialogs it raised. The environment is
 * redirected to a temporary root for the whole class, and before each test a new work folder is
 * made and the private preview folder is removed. A window test queues its dialog answers before
 * the action that asks for them, because that action blocks until it is answered. Preview loads
 * finish asynchronously, so tests wait for a running total of completed loads before they look at
 * the page. Windows still open after a test are deleted without being closed, so no question can
 * come up between tests.
 */
#include "TestEditor.h"
#include "TestWriting.h"

#include "browser/WebBrowser.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "editor/HtmlMemo.h"
#include "editor/Unit6.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <sys/stat.h>
#include <unistd.h>

using Kind = ScriptedDialogs::Kind;

namespace {
// The window's controls, by name.
QAction* Kilps1(const QObject& Form) {
    return Control<QAction>(Form, "Kilps1");
}

QAction* Megnyits1(const QObject& Form) {
    return Control<QAction>(Form, "Megnyits1");
}

THtmlMemo* Memo1(const QObject& Form) {
    return Control<THtmlMemo>(Form, "Memo1");
}

QAction* Ments1(const QObject& Form) {
    return Control<QAction>(Form, "Ments1");
}

QTabWidget* TabbedNotebook1(const QObject& Form) {
    return Control<QTabWidget>(Form, "TabbedNotebook1");
}

TWebBrowser* WebBrowser1(const QObject& Form) {
    return Control<TWebBrowser>(Form, "WebBrowser1");
}

const QString Caption = QString::fromUtf8(TForm6::Caption);
// The line break is a lone CR. The scripted dialogs receive it as it stands, while the real
// message box is compared with the CR turned into LF.
const QString Question = QStringLiteral("Még nem mentett!\rElmenti a változásokat?");

QString PrivateDir() {
    // Read from the environment on every call, so the result follows the runtime folder set in
    // initTestCase. init deletes this path recursively, so the variable has to be redirected
    // before the first test runs.
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/web-editor";
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing file cannot
// pass for an empty one, as in the "empty" row of the open test.
QByteArray ReadAll(const QString& Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// An existing file is truncated first. A short write counts as failure, and the file is closed
// when the function returns, so the editor can read it right after.
bool WriteAll(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

// The mode bits of Path itself (a link is not followed), or -1.
int Mode(const QString& Path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a folder with
    // st_mode 040700 gives 0700.
    return static_cast<int>(st.st_mode & 07777);
}

// Does nothing when the path is absent, so init can call it unconditionally.
void RemovePath(const QString& Path) {
    const QFileInfo info(Path);
    // The link check has to come first: isDir follows links, so a link to a folder would otherwise
    // have the contents of its target deleted. The "link" row of previewFolderIsPrivate leaves
    // just such a link for the next init.
    if (info.isSymLink() || info.isFile())
        QFile::remove(Path);
    else if (info.isDir())
        QDir(Path).removeRecursively();
}

// Turns the asynchronous script call into a blocking one by running the event loop until the
// callback has fired, for at most 20 seconds.
QVariant RunJs(TWebBrowser* Browser, const QString& Code) {
    QVariant result;
    // A separate flag is needed because a script may legitimately return an invalid QVariant,
    // which could not be told from "not answered yet".
    bool done = false;
    Browser->Page()->runJavaScript(Code, [&](const QVariant& Value) {
        result = Value;
        done = true;
    });
    // After a timeout the marker text makes a string comparison fail readably; converted with
    // toInt it becomes 0.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QVariant(QStringLiteral("<no answer>"));
    return result;
}

// A shown editor and the finished loads of its preview.
struct TEditor {
    // Becomes null when the window is destroyed, which is how the tests see that a close has
    // really finished. Nothing here deletes the window; cleanup does that for those still open.
    QPointer<TForm6> form;
    std::unique_ptr<QSignalSpy> loads;

    // Members are initialised in the order of their declaration, so form must stay declared before
    // loads: the spy needs the window's browser. The spy is connected before the test runs the
    // event loop again, so the load of the first page is counted as number 1.
    TEditor()
        : form(CreateForm6()), loads(new QSignalSpy(WebBrowser1(*form), &TWebBrowser::DocumentComplete)) {
        form->activateWindow();
    }
    // Count is the total since the window was created, not the number of further loads. After the
    // first page, a test that switches pages once waits for 2, and for 3 after the next switch.
    bool WaitLoads(int Count) const {
        return QTest::qWaitFor([&] { return loads->count() >= Count; }, 60000);
    }
};

// Puts the cursor at the start of the given line (0-based).
void GoToLine(TForm6* Form, int Line) {
    // textCursor returns a copy, so the move has no effect on the editor until setTextCursor hands
    // it back.
    QTextCursor cursor = Memo1(*Form)->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, Line);
    Memo1(*Form)->setTextCursor(cursor);
}

// Typed key by key; characters beyond ASCII come as key events carrying their text.
void Type(QWidget* Widget, const QString& Text) {
    // Walks over UTF-16 units, so a character outside the basic plane would arrive as two separate
    // events. The texts typed here need one unit for each character.
    for (const QChar c : Text) {
        // keyClicks maps characters to key codes for ASCII only. In "vége" the letters v, g and e
        // go that way, while é is sent as an unknown key with its text attached.
        if (c.unicode() < 0x80)
            QTest::keyClicks(Widget, QString(c));
        else
            QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void TypeIntoBody(TForm6* Form, const QString& Text) {
    GoToLine(Form, 5);
    QTest::keyClicks(Memo1(*Form), Text);
}

// Clicks the middle of the tab as a user would, instead of setting the index, so the window reacts
// to the switch itself. Index 0 is the source, 1 the preview.
void ClickTab(TForm6* Form, int Index) {
    QTabBar* bar = TabbedNotebook1(*Form)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Index).center());
}

// Uses the locale's encoding. The comparisons with UTF-8 bytes, such as \xc5\x91 in the open test,
// hold only where that encoding is UTF-8.
QByteArray Bytes(const QString& Text) {
    return Text.toLocal8Bit();
}
} // namespace

// Runs once, before any editor of this class exists, so no window of these tests sees the folders
// that were set earlier.
void TestEditor::initTestCase() {
    FRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(FRoot->isValid());
    for (const char* name : {"data", "cache", "config", "runtime", "home"})
        QVERIFY(QDir(FRoot->path()).mkdir(name));
    // mkdir leaves the permissions to the umask, but a runtime folder has to be open to its owner
    // alone.
    QVERIFY(::chmod(QFile::encodeName(FRoot->path() + "/runtime").constData(), 0700) == 0);
    // The old values have to be read before the assignments below overwrite them.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"})
        FSavedEnvironment.append({name, qgetenv(name)});
    qputenv("XDG_DATA_HOME", QFile::encodeName(FRoot->path() + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(FRoot->path() + "/cache"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FRoot->path() + "/config"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRoot->path() + "/runtime"));
    qputenv("HOME", QFile::encodeName(FRoot->path() + "/home"));
}

// The classes after this one find the session as it was, not folders that went with FRoot.
void TestEditor::cleanupTestCase() {
    for (const auto& [name, value] : std::as_const(FSavedEnvironment)) {
        // qgetenv gives an empty value both for an unset variable and for an empty one, so both
        // end up unset here.
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

// Each test, and each data row, starts with an empty work folder and no private folder, whatever
// the one before left there: a link, a plain file or a folder with another owner.
void TestEditor::init() {
    FWork = std::make_unique<QTemporaryDir>();
    QVERIFY(FWork->isValid());
    RemovePath(PrivateDir());
}

void TestEditor::cleanup() {
    // Editors left open go without their close steps, as at the end of the program.
    QList<QPointer<QWidget>> windows;
    // The windows are collected before any is deleted, because deleting one may take others with
    // it. The QPointer of such a window is then null, and deleting null does nothing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TForm6*>(w) || qobject_cast<TWebBrowser*>(w))
            windows << w;
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
    // Released after the windows, so that no editor outlives the folder its document came from.
    FWork.reset();
}

void TestEditor::creationWritesTemplateAndShowsIt() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QCOMPARE(form->windowTitle(), Caption);
    QCOMPARE(form->PreviewDir, PrivateDir());
    // A folder of the window's own inside the private folder, gone with the window.
    const QString preview = form->PreviewFile();
    // The path has three levels, private folder, the window's own folder and temp.html, so the
    // folder part is taken twice to get back to the private folder.
    QCOMPARE(QFileInfo(QFileInfo(preview).path()).path(), PrivateDir());
    QCOMPARE(QFileInfo(preview).fileName(), QString("temp.html"));
    QCOMPARE(ReadAll(preview), QByteArray(Form6Template));
    QCOMPARE(Mode(PrivateDir()), 0700);
    QCOMPARE(Mode(QFileInfo(preview).path()), 0700);
    QCOMPARE(Memo1(*form)->Text(), QString::fromLatin1(Form6Template));
    QVERIFY(!form->Unsaved);

    QVERIFY(editor.WaitLoads(1));
    // The first argument of the signal tells whether the load succeeded; a failed load would be
    // counted by WaitLoads as well.
    QCOMPARE(editor.loads->first().first().toBool(), true);
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(preview));
    // The page title reaches the caption some time after the load is reported, so the comparison
    // is retried instead of made once.
    QTRY_COMPARE_WITH_TIMEOUT(form->windowTitle(), Caption + " - Nev nelkuli", 20000);
    // Gives false, and so 0, if the page has no body; otherwise the number of elements in the
    // head, which is 1 for the template.
    QCOMPARE(RunJs(WebBrowser1(*form), "document.body !== null && document.head.children.length").toInt(), 1);

    // Nothing typed: closing asks nothing.
    QVERIFY(form->close());
    // close only starts the removal; the window is gone once the event loop has run, so this has
    // to be a retried check.
    QTRY_VERIFY(editor.form.isNull());
    QVERIFY(dialogs.shown.empty());
    QVERIFY(!QFileInfo::exists(preview));
    // Hidden entries count too. The private folder itself remains, but the window's own folder
    // inside it must be gone.
    QVERIFY(QDir(PrivateDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestEditor::layoutAndMenu() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    const QList<QAction*> top = form->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    // The menus' texts as shown; the letter after "&" is the Alt key of each.
    QCOMPARE(top[0]->text(), QString("&Fájl"));
    const QList<QAction*> items = top[0]->menu()->actions();
    // Compares the action objects themselves, so both the order and the completeness of the menu
    // are fixed: a new item or a separator makes this fail.
    QCOMPARE(items, (QList<QAction*>{Ments1(*form), Control<QAction>(*form, "MentesMaskent1"),
                                     Megnyits1(*form), Kilps1(*form)}));
    QCOMPARE(Ments1(*form)->text(), QString("&Mentés"));
    QCOMPARE(Megnyits1(*form)->text(), QString("Meg&nyitás"));
    QCOMPARE(Kilps1(*form)->text(), QString("&Kilépés"));
    QCOMPARE(Ments1(*form)->shortcut(), QKeySequence("Ctrl+S"));
    QCOMPARE(Megnyits1(*form)->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(Kilps1(*form)->shortcut(), QKeySequence("Ctrl+W"));

    QCOMPARE(TabbedNotebook1(*form)->count(), 2);
    QCOMPARE(TabbedNotebook1(*form)->tabText(0), QString("Forráskód"));
    QCOMPARE(TabbedNotebook1(*form)->tabText(1), QString("Nézet böngészőben"));
    QCOMPARE(TabbedNotebook1(*form)->currentIndex(), 0);
    QVERIFY(Memo1(*form)->isVisible());
    QVERIFY(Memo1(*form)->lineWrapMode() == QPlainTextEdit::WidgetWidth);
    // Fixed width by measure: some monospace fonts are not flagged as fixed pitch.
    const QFontMetricsF metrics(Memo1(*form)->font());
    // Equal widths for a narrow letter and a wide one are what a fixed-width font guarantees; a
    // proportional font would differ here.
    QCOMPARE(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'M'));
    QCOMPARE(metrics.horizontalAdvance(u'W'), metrics.horizontalAdvance(u'M'));
    QCOMPARE(WebBrowser1(*form)->parentWidget(), TabbedNotebook1(*form)->widget(1));

    // "Kilépés" closes as the close box does: the question comes first.
    TypeIntoBody(form, "x");
    QVERIFY(form->Unsaved);
    // Queued before the trigger, since the question is put while the action is being handled. "No"
    // means close without saving.
    dialogs.AnswerConfirm(false);
    Kilps1(*form)->trigger();
    QTRY_VERIFY(editor.form.isNull());
    QCOMPARE(dialogs.Texts(Kind::Question), QStringList{Question});
    QCOMPARE(dialogs.shown[0].caption, QString("Confirm"));
    // After "no" the window must go straight away and not lead on to a save dialog.
    QVERIFY(dialogs.Texts(Kind::SaveFile).isEmpty());
}

void TestEditor::pageSwitchesWriteAndRefresh() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    // The click on a tab needs a window that is really on the screen, so this comes before any
    // ClickTab.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(editor.WaitLoads(1));
    const QString preview = form->PreviewFile();

    TypeIntoBody(form, "<H1>Fejlec proba</H1>");
    QVERIFY(form->Unsaved);
    // Typing alone leaves the preview file as it was at creation; only a switch of pages writes
    // it.
    QVERIFY(ReadAll(preview) == QByteArray(Form6Template));

    ClickTab(form, 1);
    QCOMPARE(TabbedNotebook1(*form)->currentIndex(), 1);
    const QByteArray text = Bytes(Memo1(*form)->Text());
    // The memo gives its text with CR LF line ends, and the typed heading sits on a line of its
    // own after <BODY>.
    QVERIFY(text.contains("<BODY>\r\n<H1>Fejlec proba</H1>\r\n"));
    QCOMPARE(ReadAll(preview), text);
    QVERIFY(editor.WaitLoads(2));
    QCOMPARE(RunJs(WebBrowser1(*form), "document.querySelector('h1').innerText").toString(),
             QString("Fejlec proba"));

    // Back to the source: written and navigated once more.
    QVERIFY(WriteAll(preview, "stale"));
    // The file now holds "stale", so finding the text there after the click proves that this
    // switch wrote it again and that it is not left over from the switch before.
    ClickTab(form, 0);
    QCOMPARE(TabbedNotebook1(*form)->currentIndex(), 0);
    QCOMPARE(ReadAll(preview), text);
    QVERIFY(editor.WaitLoads(3));
    // No further load follows.
    QVERIFY(!editor.loads->wait(500));
    // The total stays at three: one load from the creation and one for each of the two switches.
    QCOMPARE(editor.loads->count(), 3);
    QVERIFY(dialogs.shown.empty());
}

// "content" is written to disk, "loaded" is what the memo must hold after opening, and "changes"
// is whether opening counts as an unsaved change.
void TestEditor::openConvertsLineEndsAndMovesPreview_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<bool>("changes");
    QTest::newRow("LF only")
        << QByteArray("<html>\n<head><title>Lap</title></head>\n<body>\xc5\x91</body>\n</html>\n")
        << QByteArray("<html>\r\n<head><title>Lap</title></head>\r\n<body>\xc5\x91</body>\r\n"
                      "</html>\r\n")
        << true;
    // Each kind of line end becomes one CR LF, and an existing CR LF is not doubled. The "\n\r"
    // before e is an LF followed by a separate CR, so it yields two line ends with an empty line
    // between them.
    QTest::newRow("mixed, no final line end")
        << QByteArray("a\rb\r\nc\nd\n\re") << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne") << true;
    // Qt's own toPlainText turns U+00A0 into an ordinary space, so this row fails if the memo's
    // text is taken that way.
    QTest::newRow("non-breaking space kept") << QByteArray("a\xc2\xa0z") << QByteArray("a\xc2\xa0z") << true;
    // An empty file still counts as a change, because the template was in the memo before it.
    QTest::newRow("empty") << QByteArray() << QByteArray() << true;
    // The only row without a change: what is opened equals what the memo already holds.
    QTest::newRow("equal to the editor's text")
        << QByteArray(Form6Template) << QByteArray(Form6Template) << false;
}

void TestEditor::openConvertsLineEndsAndMovesPreview() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, loaded);
    QFETCH(bool, changes);
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    // The key press below is meant as a menu shortcut, and Qt delivers shortcuts only in the
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(form));
    const QString path = FWork->filePath("lap.html");
    QVERIFY(WriteAll(path, content));

    dialogs.AnswerText(path);
    QTest::keyClick(Memo1(*form), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs.Texts(Kind::OpenFile), QStringList{QString::fromLatin1(TForm6::OpenFilter)});
    QCOMPARE(Bytes(Memo1(*form)->Text()), loaded);
    QCOMPARE(form->Unsaved, changes);
    QCOMPARE(form->PreviewDir, FWork->path());
    // The preview stays in the private folder, its links resolving in the file's folder.
    QVERIFY(!QFileInfo::exists(FWork->filePath("temp.html")));
    // None of the rows begins with a document type, so the base element comes right at the front.
    // For the empty file it is the whole preview.
    QCOMPARE(ReadAll(form->PreviewFile()),
             "<base href=\"" + QUrl::fromLocalFile(FWork->path() + "/").toEncoded() + "\">" + loaded);
    // The conversion of line ends happens in the memo only; the opened file keeps its bytes.
    QCOMPARE(ReadAll(path), content);
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList());

    // The preview itself waits for the next page switch.
    QVERIFY(editor.WaitLoads(1));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(form->PreviewFile()));
    // This switch is what writes and loads the opened text, which makes it the second load after
    // the one of the template.
    ClickTab(form, 1);
    QVERIFY(editor.WaitLoads(2));
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(form->PreviewFile()));
}

void TestEditor::previewBesideFileWithUnusualName() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(editor.WaitLoads(1));
    // The name holds characters with a meaning of their own in a URL: # starts a fragment, ? a
    // query, and %41 would be decoded to the letter A. The picture is found only if the base
    // address escapes them all.
    const QString folder = FWork->filePath(QString::fromUtf8("mappa #1 %41 \xc5\x91?"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/lap.html";
    QVERIFY(WriteAll(path, "<!DOCTYPE html><html><head><title>Furcsa</title></head><body><h1>ok</h1>"
                           "<img id='kep' src='al/kep.png'></body></html>"));
    QVERIFY(QDir().mkdir(folder + "/al"));
    // The width of 40 is what the page reports below as naturalWidth; a picture that failed to
    // load would report 0.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(folder + "/al/kep.png"));
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    QCOMPARE(form->PreviewDir, folder);
    QVERIFY(!QFile::exists(folder + "/temp.html"));

    ClickTab(form, 1);
    QVERIFY(editor.WaitLoads(2));
    QCOMPARE(editor.loads->last().first().toBool(), true);
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(form->PreviewFile()));
    QTRY_COMPARE_WITH_TIMEOUT(form->windowTitle(), "lap.html - " + Caption + " - Furcsa", 20000);
    // The relative picture comes from the file's folder; the page stays in standards mode.
    QTRY_COMPARE(RunJs(WebBrowser1(*form), "document.getElementById('kep').naturalWidth").toInt(), 40);
    // A page is in this mode only when its document type still comes first, so the base element
    // must not have been put before it.
    QCOMPARE(RunJs(WebBrowser1(*form), "document.compatMode").toString(), QString("CSS1Compat"));
    // The open dialog is the last one shown, so no error message followed it.
    QVERIFY(dialogs.shown.back().kind == Kind::OpenFile);
}

void TestEditor::closeQuestionAfterOpen_data() {
    QTest::addColumn<bool>("yes");
    // Has a meaning only together with "yes": whether the save dialog is given a name or is
    // cancelled.
    QTest::addColumn<bool>("named");
    // A cancelled save dialog keeps the window and its text.
    QTest::newRow("yes, save dialog cancelled") << true << false;
    QTest::newRow("yes, saved") << true << true;
    QTest::newRow("no") << false << false;
}

void TestEditor::closeQuestionAfterOpen() {
    QFETCH(bool, yes);
    QFETCH(bool, named);
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    const QString path = FWork->filePath("lap.html");
    QVERIFY(WriteAll(path, "<p>egy</p>\n<p>ketto</p>\n"));
    const QByteArray expected("<p>egy</p>\r\n<p>ketto</p>\r\n");
    const QString target = FWork->filePath("mentett");
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    // Opening leaves the document unsaved, since its text replaced the template. This is why the
    // close below asks although nothing was typed.
    QVERIFY(form->Unsaved);

    // The answers go in the order in which the dialogs come: the question first, then the save
    // dialog. For "no" no file answer is queued, because no save dialog may appear.
    dialogs.AnswerConfirm(yes);
    if (yes)
        dialogs.AnswerText(named ? std::optional<QString>(target) : std::nullopt);
    form->close();
    // The cancelled save has to stop the close. A second close, answered "no", then gets rid of
    // the window so that the check after it holds for every row.
    if (yes && !named) {
        QVERIFY(form->isVisible() && form->Unsaved);
        dialogs.AnswerConfirm(false);
        form->close();
    }
    QTRY_VERIFY(editor.form.isNull());

    // The row with the cancelled save asks twice, once for each close.
    QCOMPARE(dialogs.Texts(Kind::Question),
             (yes && !named ? QStringList{Question, Question} : QStringList{Question}));
    // Entry 0 is the dialog that opened the file, entry 1 the question and entry 2, where there is
    // one, the save dialog.
    QCOMPARE(dialogs.shown[1].caption, QString("Confirm"));
    QCOMPARE(dialogs.Texts(Kind::SaveFile),
             yes ? QStringList{QString::fromLatin1(TForm6::SaveFilter)} : QStringList());
    // The save dialog starts in the opened document's folder.
    if (yes)
        QCOMPARE(dialogs.shown[2].value, FWork->path());
    QCOMPARE(dialogs.unanswered, 0);
    QStringList files{"lap.html"};
    // A name without an extension is given ".html".
    if (named)
        files << "mentett.html";
    files.sort();
    QCOMPARE(QDir(FWork->path()).entryList(QDir::Files, QDir::Name), files);
    if (named)
        QCOMPARE(ReadAll(target + ".html"), expected);
}

namespace {
// The real question box, answered by the keyboard; the file dialogs answered by the test.
class KeyedDialogs : public QtDialogs {
public:
    // Installs itself for as long as it lives, so it has to be created before the first dialog can
    // appear. Only the two file dialogs are overridden; the question still goes through the base
    // class.
    KeyedDialogs() { InstallDialogs(this); }
    ~KeyedDialogs() override { InstallDialogs(nullptr); }
    // Counts the call and answers as a cancelled dialog, so a test that gets here by mistake fails
    // on the counter instead of hanging in a real dialog.
    std::optional<QString> OpenFile(QWidget*, const QString&, const QString&) override {
        ++fileDialogs;
        return std::nullopt;
    }
    std::optional<QString> SaveFile(QWidget*, const QString&, const QString&) override {
        ++fileDialogs;
        return std::nullopt;
    }
    // Stays 0 when a cancelled question ends the action before any file is asked for.
    int fileDialogs = 0;
};
} // namespace

// Megnyitás and the close with unsaved text: Mégse and Esc keep the window and its text, and the
// keyboard stays in the editor.
void TestEditor::unsavedTextKeptOnCancelAndEsc_data() {
    QTest::addColumn<bool>("byClose");
    QTest::addColumn<bool>("escape");
    QTest::newRow("Megnyitás, Esc") << false << true;
    QTest::newRow("Megnyitás, Mégse") << false << false;
    QTest::newRow("close, Esc") << true << true;
    QTest::newRow("close, Mégse") << true << false;
}

void TestEditor::unsavedTextKeptOnCancelAndEsc() {
    QFETCH(bool, byClose);
    QFETCH(bool, escape);
    KeyedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    // The focus is put in the memo now, so that the last check can tell whether it came back after
    // the box was closed.
    Memo1(*form)->setFocus();
    QTest::keyClicks(Memo1(*form), "szoveg");
    QVERIFY(form->Unsaved);
    // Taken after typing, so the comparison at the end covers the unsaved letters too.
    const QString text = Memo1(*form)->toPlainText();

    QStringList buttons;
    bool answered = false;
    // Has to be scheduled before the close or the trigger, because these do not return while the
    // box is open; the timer fires inside the box's own event loop. A failed check in here leaves
    // only the lambda, so "answered" stays false and the test fails further down.
    QTimer::singleShot(0, form, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            buttons << QString::number(int(box->standardButton(b)));
        // The box shows the line break as LF where the question's text holds CR.
        QCOMPARE(box->text(), QString(Question).replace(u'\r', u'\n'));
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::Cancel)->click();
        answered = true;
    });
    if (byClose)
        QVERIFY(!form->close());
    else
        Megnyits1(*form)->trigger();
    // Catches both a box that never appeared and a check that failed inside the timer.
    QVERIFY(answered);
    QCOMPARE(buttons.size(), 3);
    // The cancel must stop the action before it reaches an open or save dialog.
    QCOMPARE(dialogs.fileDialogs, 0);
    QVERIFY(form->isVisible());
    QVERIFY(form->Unsaved);
    QCOMPARE(Memo1(*form)->toPlainText(), text);
    // Focus returns to the memo only after the box has gone, so the check is retried.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Memo1(*form)));
}

void TestEditor::saveWritesFileForm() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowActive(form));
    // Moves to the end, so the typed letters are exactly what the saved file has beyond the
    // template.
    QTextCursor cursor = Memo1(*form)->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1(*form)->setTextCursor(cursor);
    // Contains é, a non-breaking space and ő, which show whether saving keeps what lies beyond
    // ASCII.
    Type(Memo1(*form), QString::fromUtf8("v\xc3\xa9ge\xc2\xa0\xc5\x91"));
    QVERIFY(form->Unsaved);

    // A name typed without an extension is an HTML file; the window names it.
    const QString target = FWork->filePath("oldal");
    dialogs.AnswerText(target);
    QTest::keyClick(Memo1(*form), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs.Texts(Kind::SaveFile), QStringList{QString::fromLatin1(TForm6::SaveFilter)});
    // The file is in UTF-8, and the non-breaking space is still \xc2\xa0, not an ordinary space.
    QCOMPARE(ReadAll(target + ".html"), QByteArray(Form6Template) + "v\xc3\xa9ge\xc2\xa0\xc5\x91");
    QVERIFY(!form->Unsaved);
    // One file only: no copy under the name without extension and nothing left over from writing.
    QCOMPARE(QDir(FWork->path()).entryList(QDir::Files), QStringList{"oldal.html"});
    // Only the start is compared, because the title of the page may be appended to the caption at
    // any moment.
    QVERIFY2(form->windowTitle().startsWith("oldal.html - " + Caption), qPrintable(form->windowTitle()));

    // Saved: closing asks nothing.
    QVERIFY(form->close());
    QTRY_VERIFY(editor.form.isNull());
    QCOMPARE(dialogs.Texts(Kind::Question), QStringList());
}

// "shown" is the memo's text after opening, "typed" is added at its end, and "typedBytes" is how
// that addition must look in the file.
void TestEditor::keepsBytesItDidNotChange_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("typedBytes");
    // The mark stays in the text as its first character, U+FEFF, so it is written back with the
    // rest when the text is saved.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf<p>\xc3\xa1</p>\r\n")
                                     << QChar(0xfeff) + QString::fromUtf8("<p>\xc3\xa1</p>\r\n")
                                     << QString::fromUtf8("\xc5\x91") << QByteArray("\xc5\x91");
    // Qt uses U+2028 and U+2029 as its own line and paragraph separators, so a plain reading of
    // the text would turn them into line ends. The literals are split because a hex escape takes
    // every hex digit after it: unsplit, \xa8 and the following b would be read as one number.
    QTest::newRow("line and paragraph separators") << QByteArray("<script>s = 'a\xe2\x80\xa8"
                                                                 "b\xe2\x80\xa9"
                                                                 "c';</script>\r\n")
                                                   << QString::fromUtf8("<script>s = 'a\xe2\x80\xa8"
                                                                        "b\xe2\x80\xa9"
                                                                        "c';</script>\r\n")
                                                   << "x" << QByteArray("x");
    // These bytes are not valid UTF-8, as \xe1 is followed by a plain r. The typed Ő must
    // therefore be saved as the single byte \xd5, not as the UTF-8 pair \xc5\x90.
    QTest::newRow("Latin-2") << QByteArray("<p>\xe1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p</p>\r\n")
                             << QString::fromUtf8("<p>\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91 "
                                                  "t\xc3\xbck\xc3\xb6rf\xc3\xbar\xc3\xb3g\xc3\xa9p</p>\r\n")
                             << QString::fromUtf8("\xc5\x90") << QByteArray("\xd5");
}

// Opened and saved back: the bytes stay; a letter typed at the end is saved in the file's own
// encoding.
void TestEditor::keepsBytesItDidNotChange() {
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, typedBytes);
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowActive(form));
    const QString path = FWork->filePath("eredeti.html");
    QVERIFY(WriteAll(path, content));
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    QCOMPARE(Memo1(*form)->Text(), shown);

    dialogs.AnswerText(FWork->filePath("masolat.html"));
    Ments1(*form)->trigger();
    // The first save comes with nothing typed, so the copy must match the original byte for byte.
    QCOMPARE(ReadAll(FWork->filePath("masolat.html")), content);

    QTextCursor cursor = Memo1(*form)->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1(*form)->setTextCursor(cursor);
    Type(Memo1(*form), typed);
    dialogs.AnswerText(FWork->filePath("masolat.html"));
    Ments1(*form)->trigger();
    // The second save replaces the copy completely: the original bytes once, followed by the new
    // letter.
    QCOMPARE(ReadAll(FWork->filePath("masolat.html")), content + typedBytes);
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList());
}

// A letter the file's encoding cannot hold: the save is refused with its reason, nothing is
// written and the text stays unsaved; the preview shows it as a character reference.
void TestEditor::unencodableLetterIsRefused() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowActive(form));
    const QString path = FWork->filePath("regi.html");
    // A lone \xf5 is not valid UTF-8, so the file is read as ISO-8859-2, where this byte is ő.
    QVERIFY(WriteAll(path, "<p>\xf5</p>"));
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    QCOMPARE(Memo1(*form)->Text(), QString::fromUtf8("<p>\xc5\x91</p>"));
    QTextCursor cursor = Memo1(*form)->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1(*form)->setTextCursor(cursor);
    // The euro sign, which ISO-8859-2 does not have.
    Type(Memo1(*form), QString::fromUtf8("\xe2\x82\xac"));

    // The target is the opened file itself, so a save that emptied the file before it found the
    // letter would lose the original.
    dialogs.AnswerText(path);
    Ments1(*form)->trigger();
    QCOMPARE(dialogs.Texts(Kind::Message),
             QStringList{QString::fromUtf8("A sz\xc3\xb6veg olyan karaktert tartalmaz, amely ISO-8859-2 "
                                           "k\xc3\xb3"
                                           "dol\xc3\xa1sban nem menthet\xc5\x91.")});
    QCOMPARE(ReadAll(path), QByteArray("<p>\xf5</p>"));
    QVERIFY(form->Unsaved);

    ClickTab(form, 1);
    // The quote and bracket are the end of the base element. The ő is still the single byte \xf5,
    // so the preview keeps the file's encoding, and only the euro sign, U+20AC or 8364 in decimal,
    // is written as a reference.
    QVERIFY(ReadAll(form->PreviewFile()).endsWith(QByteArray("\">") + "<p>\xf5</p>&#8364;"));
}

void TestEditor::saveFailureKeepsUnsaved_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    // The path itself is taken by a folder, so it cannot be opened for writing.
    QTest::newRow("folder at the path") << "lap.html" << true;
    // The parent folder does not exist, and saving must not create it.
    QTest::newRow("missing folder") << "nincs/lap.html" << false;
}

void TestEditor::saveFailureKeepsUnsaved() {
    QFETCH(QString, name);
    QFETCH(bool, folder);
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    const QString path = FWork->filePath(name);
    if (folder)
        QVERIFY(QDir().mkdir(path));
    TypeIntoBody(form, "<P>szoveg</P>");
    dialogs.AnswerText(path);
    Ments1(*form)->trigger();
    // Both rows lead to the same message. The name already has its extension, so it appears just
    // as it was given.
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Cannot create file " + path + "."});
    QCOMPARE(dialogs.shown.back().caption, QString("WEB"));
    QVERIFY(dialogs.shown.back().icon == TMsgIcon::Error);
    QVERIFY(form->Unsaved);
    // The folder in the way is still a folder, and in the other row there is still nothing at the
    // path.
    QCOMPARE(QFileInfo(path).isDir(), folder);
    // Hidden files are included, so a temporary file left by the failed save would show up.
    QCOMPARE(QDir(FWork->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestEditor::openFailureKeepsText_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder at the path") << true;
    QTest::newRow("missing file") << false;
}

void TestEditor::openFailureKeepsText() {
    QFETCH(bool, folder);
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    const QString path = FWork->filePath("lap.html");
    if (folder)
        QVERIFY(QDir().mkdir(path));
    // Typing makes the document unsaved, so opening has to ask before it shows the file dialog.
    TypeIntoBody(form, "<P>megmarad</P>");
    const QString before = Memo1(*form)->Text();
    // "No" goes on without saving; the path queued next then answers the open dialog.
    dialogs.AnswerQuestion(false);
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Cannot open file " + path + "."});
    QCOMPARE(Memo1(*form)->Text(), before);
    // The preview folder has already moved; no preview file is written.
    QCOMPARE(form->PreviewDir, FWork->path());
    QVERIFY(!QFile::exists(FWork->filePath("temp.html")));
}

void TestEditor::failedSaveOnCloseKeepsWindow() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    TypeIntoBody(form, "<P>fontos</P>");
    const QString path = FWork->filePath("mappa.html");
    // A folder under the chosen name makes the save fail after the user has agreed to it.
    QVERIFY(QDir().mkdir(path));
    dialogs.AnswerConfirm(true);
    dialogs.AnswerText(path);
    // The failed save has to count like a cancel: close reports that it was refused.
    QVERIFY(!form->close());
    // A completed close would have queued the window's release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!editor.form.isNull());
    QVERIFY(form->isVisible());
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Cannot create file " + path + "."});
    QVERIFY(form->Unsaved);
    QVERIFY(Memo1(*form)->Text().contains("<P>fontos</P>"));

    // Still unsaved, so the second close asks again; "no" lets the window go.
    dialogs.AnswerConfirm(false);
    QVERIFY(form->close());
    QTRY_VERIFY(editor.form.isNull());
    QCOMPARE(dialogs.Texts(Kind::Question).size(), 2);
}

// Another user planted temp.html beside the page as a link to the user's file: the preview never
// writes there, and still shows the page with its relative picture.
void TestEditor::plantedPreviewLinkIsNeverFollowed() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(editor.WaitLoads(1));
    const QString target = FWork->filePath("bashrc");
    QVERIFY(WriteAll(target, "eredeti\n"));
    // The link lies where a preview beside the opened page would be written, so writing through it
    // would change the target file.
    QVERIFY(QFile::link(target, FWork->filePath("temp.html")));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(FWork->filePath("kep.png")));
    const QString path = FWork->filePath("lap.html");
    QVERIFY(WriteAll(path, "<html><head><title>Ultetett</title></head><body><img id='kep' src='kep.png'>"
                           "</body></html>\n"));
    dialogs.AnswerText(path);
    Megnyits1(*form)->trigger();
    ClickTab(form, 1);
    QVERIFY(editor.WaitLoads(2));
    QTRY_COMPARE_WITH_TIMEOUT(form->windowTitle(), "lap.html - " + Caption + " - Ultetett", 20000);
    QTRY_COMPARE(RunJs(WebBrowser1(*form), "document.getElementById('kep').naturalWidth").toInt(), 40);
    ClickTab(form, 0);
    // By now the preview has been written by both switches of pages, and the target of the link
    // still has its own text.
    QCOMPARE(ReadAll(target), QByteArray("eredeti\n"));
    QCOMPARE(QFileInfo(FWork->filePath("temp.html")).symLinkTarget(), target);
    QVERIFY(dialogs.shown.back().kind == Kind::OpenFile);

    // A link in the window's own folder is replaced, not followed.
    const QString preview = form->PreviewFile();
    // The preview file is swapped for a link, so that the next switch of pages finds it where it
    // wants to write.
    QVERIFY(QFile::remove(preview));
    QVERIFY(QFile::link(target, preview));
    ClickTab(form, 1);
    QCOMPARE(ReadAll(target), QByteArray("eredeti\n"));
    // An ordinary file has to stand at the path again, holding the page, while the link's target
    // is unchanged.
    QVERIFY(!QFileInfo(preview).isSymLink());
    QVERIFY(ReadAll(preview).contains("Ultetett"));

    // Closing removes the preview and its folder, and nothing beside the file.
    dialogs.AnswerConfirm(false);
    form->close();
    QTRY_VERIFY(editor.form.isNull());
    QVERIFY(!QFileInfo::exists(preview));
    // The window's own folder inside the private one goes as well, not only the file in it.
    QVERIFY(!QFileInfo::exists(QFileInfo(preview).path()));
    QCOMPARE(ReadAll(target), QByteArray("eredeti\n"));
}

void TestEditor::previewText_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected"); // "@" stands for the base element
    QTest::newRow("plain") << "<html><body>x</body></html>"
                           << "@<html><body>x</body></html>";
    // The element comes directly after the document type, before the line break. Put in front of
    // it, it would switch the page to quirks mode.
    QTest::newRow("after the document type") << "<!DOCTYPE html>\n<html>"
                                             << "<!DOCTYPE html>@\n<html>";
    // The document type is found behind an XML declaration and whatever its case; the element goes
    // after it, not after the declaration.
    QTest::newRow("after an XML declaration") << "<?xml version=\"1.0\"?>\n<!doctype html><p>"
                                              << "<?xml version=\"1.0\"?>\n<!doctype html>@<p>";
    // A base that has an address stays in charge, and its tag is recognised in capitals too, so
    // the text is unchanged.
    QTest::newRow("its own base kept") << "<head><BASE HREF='http://example.org/'></head>"
                                       << "<head><BASE HREF='http://example.org/'></head>";
    // This base sets only a target and would leave relative links without the file's folder, so
    // the element is still added.
    QTest::newRow("a base without an address") << "<base target=_blank><p>"
                                               << "@<base target=_blank><p>";
    QTest::newRow("empty") << ""
                           << "@";
}

void TestEditor::previewText() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // For the folder "/tmp/a b#%/&c" the space becomes %20, # becomes %23 and % becomes %25; the &
    // stays in the address but is written as &amp; inside the attribute. The final slash matters:
    // without it relative links would resolve in the parent folder.
    const QString base = "<base href=\"file:///tmp/a%20b%23%25/&amp;c/\">";
    QCOMPARE(PreviewText(source, "/tmp/a b#%/&c"), QString(expected).replace("@", base));
}

void TestEditor::shortcutsOnThePreviewPage() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowActive(form));
    QVERIFY(editor.WaitLoads(1));
    ClickTab(form, 1);
    QVERIFY(editor.WaitLoads(2));
    // The web view passes its keyboard focus to an inner widget, its focus proxy, so keys have to
    // be sent there; the view itself serves while there is no proxy.
    QWidget* view = WebBrowser1(*form)->View()->focusProxy() ? WebBrowser1(*form)->View()->focusProxy()
                                                             : WebBrowser1(*form)->View();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // A cancelled dialog is enough here, since the test only counts whether the shortcut arrived.
    dialogs.AnswerText(std::nullopt);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    // Exactly one dialog: the shortcut works while the page has the focus and is not handled
    // twice.
    QCOMPARE(dialogs.Texts(Kind::SaveFile).size(), 1);
    dialogs.AnswerText(std::nullopt);
    QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs.Texts(Kind::OpenFile).size(), 1);
}

void TestEditor::previewFolderIsPrivate_data() {
    QTest::addColumn<QString>("setup");
    // Tells whether the editor may use what it finds at the path, or must refuse it with a message
    // and show no preview.
    QTest::addColumn<bool>("usable");
    QTest::newRow("absent: created") << "absent" << true;
    QTest::newRow("open to others: tightened") << "loose" << true;
    QTest::newRow("link to another folder") << "link" << false;
    QTest::newRow("another user's folder") << "foreign" << false;
    QTest::newRow("file in the way") << "file" << false;
}

void TestEditor::previewFolderIsPrivate() {
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    const QString dir = PrivateDir();
    const QByteArray native = QFile::encodeName(dir);
    const QString elsewhere = FWork->filePath("elsewhere");
    // The folder the link points to. It has to stay empty, which shows that nothing was written
    // through the link.
    QVERIFY(QDir().mkdir(elsewhere));
    // The state is prepared after init has cleared the path and before the window is created, as
    // creation is when the folder is examined.
    if (setup == "loose") {
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(::chmod(native.constData(), 0777) == 0);
    } else if (setup == "link") {
        QVERIFY(QFile::link(elsewhere, dir));
    } else if (setup == "foreign") {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(::chmod(native.constData(), 0700) == 0);
        // The mode is already 0700, so the owner is the only thing wrong. This row runs as root,
        // who could write there anyway, so the refusal has to come from checking the owner and not
        // from a failed write.
        QVERIFY(::chown(native.constData(), ::geteuid() + 4321, ::getegid()) == 0);
    } else if (setup == "file") {
        QVERIFY(WriteAll(dir, "x"));
    }

    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    // Even without a usable folder the editor opens; only its preview is missing.
    QVERIFY(form->isVisible());
    QCOMPARE(form->PreviewDir, dir);
    if (usable) {
        QCOMPARE(dialogs.shown.size(), size_t(0));
        // Holds for the row with mode 0777 too, so an existing folder of the user's own is
        // tightened, not just accepted.
        QCOMPARE(Mode(dir), 0700);
        QCOMPARE(ReadAll(form->PreviewFile()), QByteArray(Form6Template));
        QVERIFY(form->PreviewFile().startsWith(dir + "/"));
        QVERIFY(editor.WaitLoads(1));
    } else {
        QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Cannot create file " + dir + "/temp.html."});
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Nothing was written, so the browser must not have been sent anywhere either.
        QVERIFY(WebBrowser1(*form)->LocationURL().isEmpty());
        // A page switch fails the same way and leaves the preview alone.
        ClickTab(form, 1);
        QCOMPARE(dialogs.Texts(Kind::Message).size(), 2);
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(WebBrowser1(*form)->LocationURL().isEmpty());
    }
    QVERIFY(!form->Unsaved);
}

void TestEditor::previewFolderInTemporaryFolder() {
    // Without a runtime folder the private folder lies in the temporary folder.
    struct TRestore {
        // Restores in its destructor because a failed check returns from the test at once; the
        // tests after it would otherwise keep the changed variables.
        QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QByteArray tmp = qgetenv("TMPDIR");
        // An unset TMPDIR and an empty one read the same, so whether it was set is remembered
        // separately. XDG_RUNTIME_DIR needs no such flag, as initTestCase has set it.
        bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        ~TRestore() {
            qputenv("XDG_RUNTIME_DIR", runtime);
            if (hadTmp)
                qputenv("TMPDIR", tmp);
            else
                qunsetenv("TMPDIR");
        }
    } restore;
    qunsetenv("XDG_RUNTIME_DIR");
    // The temporary folder is the work folder here, so the private folder made in it goes away
    // with the test.
    qputenv("TMPDIR", QFile::encodeName(FWork->path()));

    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    // The name carries the user's number, because a temporary folder is commonly shared by several
    // users.
    const QString dir = FWork->filePath("web-editor-" + QString::number(::geteuid()));
    QCOMPARE(form->PreviewDir, dir);
    QCOMPARE(Mode(dir), 0700);
    QVERIFY(form->PreviewFile().startsWith(dir + "/"));
    QCOMPARE(ReadAll(form->PreviewFile()), QByteArray(Form6Template));
    QVERIFY(dialogs.shown.empty());
}

void TestEditor::capacity() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    // A small limit makes the border cases countable by hand; it applies to this memo only.
    Memo1(*form)->MaxLength = 100;
    const QString fits = FWork->filePath("fits.html");
    const QString over = FWork->filePath("over.html");
    // 49 + CR LF + 49: exactly the capacity once the LF became CR LF.
    QVERIFY(WriteAll(fits, QByteArray(49, 'a') + "\n" + QByteArray(49, 'b')));
    // On disk this is 50 + 1 + 49 = 100 bytes, which would fit, but with the LF turned into CR LF
    // it is 101. The limit is therefore applied to the converted text.
    QVERIFY(WriteAll(over, QByteArray(50, 'a') + "\n" + QByteArray(49, 'b')));

    dialogs.AnswerText(fits);
    Megnyits1(*form)->trigger();
    QVERIFY(dialogs.shown.back().kind == Kind::OpenFile);
    const QString full = QString(49, 'a') + "\r\n" + QString(49, 'b');
    QCOMPARE(Memo1(*form)->Text(), full);
    // The line end counts as two characters: 49 + 2 + 49 = 100.
    QCOMPARE(Memo1(*form)->TextLength(), qsizetype(100));

    // Removed beforehand, so that its absence after the refused open shows that nothing was
    // written.
    QVERIFY(QFile::remove(form->PreviewFile()));
    // The first open left the document unsaved, so the second asks before it shows its dialog.
    dialogs.AnswerQuestion(false);
    dialogs.AnswerText(over);
    Megnyits1(*form)->trigger();
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Text exceeds memo capacity."});
    QCOMPARE(Memo1(*form)->Text(), full);
    QVERIFY(!QFile::exists(form->PreviewFile()));

    // Typing and pasting past the capacity are refused too.
    QTextCursor cursor = Memo1(*form)->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1(*form)->setTextCursor(cursor);
    QTest::keyClick(Memo1(*form), Qt::Key_X);
    // The messages add up: one from the refused open and one from the key press.
    QCOMPARE(dialogs.Texts(Kind::Message).size(), 2);
    QCOMPARE(Memo1(*form)->Text(), full);
    QApplication::clipboard()->setText("xyz");
    Memo1(*form)->paste();
    QCOMPARE(dialogs.Texts(Kind::Message).size(), 3);
    QCOMPARE(Memo1(*form)->Text(), full);
    // Replacing a selection of the same length fits.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 3);
    // The last three letters are selected, so pasting "xyz" makes 100 - 3 + 3 = 100 characters and
    // no further message comes.
    Memo1(*form)->setTextCursor(cursor);
    Memo1(*form)->paste();
    QCOMPARE(dialogs.Texts(Kind::Message).size(), 3);
    QCOMPARE(Memo1(*form)->Text(), QString(49, 'a') + "\r\n" + QString(46, 'b') + "xyz");
    QVERIFY(dialogs.Texts(Kind::Message).last() == "Text exceeds memo capacity.");
}

void TestEditor::largePageLoads() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QCOMPARE(Memo1(*form)->MaxLength, THtmlMemo::DefaultMaxLength);
    // Keeps the default limit above the size of the page built below, which would be refused
    // otherwise.
    QVERIFY(THtmlMemo::DefaultMaxLength >= 8 * 1024 * 1024);
    // A big real-world page (6 MB) loads whole.
    QByteArray page = "<html><body>\r\n";
    const QByteArray row =
        "<tr><td class=\"c\">cell</td><td>\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91</td></tr>\r\n";
    // Stops at the first row that reaches the size, so the page is less than one row, plus its
    // closing line, above 6 MB and stays below the limit.
    while (page.size() < 6 * 1024 * 1024)
        page += row;
    page += "</body></html>\r\n";
    const QString big = FWork->filePath("big.html");
    QVERIFY(WriteAll(big, page));
    dialogs.AnswerText(big);
    Megnyits1(*form)->trigger();
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList());
    // The page already has CR LF throughout, so it must come back without any difference.
    QCOMPARE(Bytes(Memo1(*form)->Text()), page);

    // Above the capacity: refused, the text stays.
    const QString huge = FWork->filePath("huge.html");
    // One character too many. The text is ASCII, so the number of bytes equals the number of
    // characters.
    QVERIFY(WriteAll(huge, QByteArray(THtmlMemo::DefaultMaxLength + 1, 'x')));
    dialogs.AnswerQuestion(false);
    dialogs.AnswerText(huge);
    Megnyits1(*form)->trigger();
    QCOMPARE(dialogs.Texts(Kind::Message), QStringList{"Text exceeds memo capacity."});
    // The length counts UTF-16 units, not bytes. Each row has four accented letters of two bytes
    // each in UTF-8, so the text is four shorter than the file for every row.
    QCOMPARE(Memo1(*form)->TextLength(), qsizetype(QString::fromUtf8(page).size()));
}

void TestEditor::twoEditorsKeepTheirOwnState() {
    ScriptedDialogs dialogs;
    TEditor a;
    TEditor b;
    // Each editor has its own spy, so both wait for their own first load.
    QVERIFY(a.WaitLoads(1));
    QVERIFY(b.WaitLoads(1));
    QTRY_COMPARE_WITH_TIMEOUT(a.form->windowTitle(), Caption + " - Nev nelkuli", 20000);
    QTRY_COMPARE_WITH_TIMEOUT(b.form->windowTitle(), Caption + " - Nev nelkuli", 20000);

    // Typing in one marks only that one.
    GoToLine(b.form, 2);
    QTextCursor cursor = Memo1(*b.form)->textCursor();
    // Selects the third line up to its end, so the typed title replaces that line instead of being
    // added to it.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Memo1(*b.form)->setTextCursor(cursor);
    QTest::keyClicks(Memo1(*b.form), "<TITLE>Masik lap</TITLE>");
    QVERIFY(b.form->Unsaved);
    QVERIFY(!a.form->Unsaved);

    // Each caption follows its own preview.
    QVERIFY(QTest::qWaitForWindowExposed(b.form));
    ClickTab(b.form, 1);
    QVERIFY(b.WaitLoads(2));
    QTRY_COMPARE_WITH_TIMEOUT(b.form->windowTitle(), Caption + " - Masik lap", 20000);
    // Compared once and not retried, because this caption must not have changed at all.
    QCOMPARE(a.form->windowTitle(), Caption + " - Nev nelkuli");

    // Opening a file in one moves only that one's preview folder.
    const QString path = FWork->filePath("lap.html");
    QVERIFY(WriteAll(path, "<p>x</p>"));
    dialogs.AnswerText(path);
    // This editor has nothing unsaved, so only the file dialog needs an answer.
    Megnyits1(*a.form)->trigger();
    QCOMPARE(a.form->PreviewDir, FWork->path());
    QCOMPARE(b.form->PreviewDir, PrivateDir());
    QVERIFY(a.form->Unsaved);
    QCOMPARE(Memo1(*b.form)->Text().count("Masik lap"), 1);
}

void TestEditor::newWindowIsRefused() {
    ScriptedDialogs dialogs;
    TEditor editor;
    TForm6* form = editor.form;
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(editor.WaitLoads(1));
    // Without a margin and at 300 by 200 pixels the link covers the top left corner of the page,
    // so the click at (50, 50) hits it.
    Memo1(*form)->SetText("<HTML><BODY style=\"margin:0\"><A id=\"l\" href=\"about:blank\" target=\"_blank\" "
                          "style=\"display:block;width:300px;height:200px\">uj</A></BODY></HTML>");
    ClickTab(form, 1);
    QVERIFY(editor.WaitLoads(2));
    // Heard after the window's own handler: each request arrives already cancelled.
    int asked = 0;
    int cancelled = 0;
    QObject::connect(WebBrowser1(*form), &TWebBrowser::NewWindow2, form, [&](TObject*, bool& Cancel) {
        ++asked;
        cancelled += Cancel ? 1 : 0;
    });
    // Taken before any attempt, to be compared after the click.
    const qsizetype windows = QApplication::topLevelWidgets().size();

    // A script alone opens no window: the engine does not even ask.
    RunJs(WebBrowser1(*form), "document.getElementById('l').click()");
    // The trailing 1 becomes the script's result, so that RunJs gets back a plain number and not
    // what window.open returns.
    RunJs(WebBrowser1(*form), "window.open('about:blank', 'neu'); 1");
    // Gives a late request half a second to arrive before the count is checked.
    QTest::qWait(500);
    QCOMPARE(asked, 0);
    // The user's click on the link asks, and is refused.
    QTRY_VERIFY(WebBrowser1(*form)->View()->focusProxy());
    // A click may come before the page is ready for input, so it is repeated about every 300 ms,
    // up to 30 times, and stops with the first request.
    for (int i = 0; i < 30 && asked == 0; ++i) {
        QTest::mouseClick(WebBrowser1(*form)->View()->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
        QTest::qWait(300);
    }
    QCOMPARE(asked, 1);
    QCOMPARE(cancelled, 1);
    // A window would have been made in the same call that asked.
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    // Refusing the window must not open the link in the preview itself instead.
    QCOMPARE(WebBrowser1(*form)->LocationURL(), QUrl::fromLocalFile(form->PreviewFile()));
    QVERIFY(dialogs.shown.empty());
}

void TestEditor::destroyedWithOwnerWithoutQuestion() {
    // At the end of the program editors go with the main window, without the close steps.
    ScriptedDialogs dialogs;
    auto* mainWindow = new QWidget;
    // The main window is given as owner, yet the editor is a window of its own without a parent
    // widget. It still has to be destroyed together with its owner.
    QPointer<TForm6> form = CreateForm6(mainWindow);
    QVERIFY(form->isWindow());
    QVERIFY(!form->parentWidget());
    QVERIFY(form->isVisible());
    TypeIntoBody(form, "<P>elveszik</P>");
    QVERIFY(form->Unsaved);
    delete mainWindow;
    // Checked at once, without running the event loop: the editor is gone by the time the delete
    // returns.
    QVERIFY(form.isNull());
    QVERIFY(dialogs.shown.empty());
}

void TestEditor::highlighting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("kind");
    // Columns count from 0: P is at 1, class starts at 3, x is at 10, y at 17, the closing bracket
    // at 19, the text starts at 20 and the P of the end tag is at 28.
    const QString tag = "<P class=\"x\" id='y'>szoveg</P>";
    QTest::newRow("tag name") << tag << 0 << 1 << "tag";
    QTest::newRow("attribute") << tag << 0 << 4 << "attribute";
    QTest::newRow("double-quoted") << tag << 0 << 10 << "string";
    QTest::newRow("single-quoted") << tag << 0 << 17 << "string";
    QTest::newRow("closing bracket") << tag << 0 << 19 << "tag";
    QTest::newRow("text") << tag << 0 << 21 << "";
    QTest::newRow("end tag") << tag << 0 << 28 << "tag";
    // The comment begins on the line before, so the <P> inside it must not be coloured as a tag.
    QTest::newRow("comment over lines") << "<!-- a\nb <P> -->c" << 1 << 3 << "comment";
    // Column 8 is the bracket that ends "-->", still part of the comment; the c at 9 is the first
    // character after it.
    QTest::newRow("comment end") << "<!-- a\nb <P> -->c" << 1 << 8 << "comment";
    QTest::newRow("after the comment") << "<!-- a\nb <P> -->c" << 1 << 9 << "";
    // The tag is still open at the line break, so the next line has to begin inside it, where a
    // name is an attribute.
    QTest::newRow("tag over lines") << "<A\nhref=\"u\">" << 1 << 0 << "attribute";
    // A "<" followed by a space starts no tag and stays plain text.
    QTest::newRow("less-than in text") << "a < b" << 0 << 2 << "";
}

void TestEditor::highlighting() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, kind);
    THtmlMemo memo;
    memo.setPlainText(text);
    // The highlighter is looked up as a child of the document, not of the memo.
    auto* highlighter = memo.document()->findChild<THtmlHighlighter*>();
    QVERIFY(highlighter);
    const QTextBlock block = memo.document()->findBlockByNumber(line);
    // Stays the default format when no range covers the column, which is what the rows with an
    // empty kind expect.
    QTextCharFormat format;
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (column >= range.start && column < range.start + range.length)
            format = range.format;
    const QTextCharFormat expected = kind == "tag"         ? highlighter->TagFormat
                                     : kind == "attribute" ? highlighter->AttributeFormat
                                     : kind == "string"    ? highlighter->StringFormat
                                     : kind == "comment"   ? highlighter->CommentFormat
                                                           : QTextCharFormat();
    // Only the text colour is compared, so a difference in weight or slant would not show here.
    QCOMPARE(format.foreground(), expected.foreground());
}

// Both classes run in one process with one QApplication, which is why TestEditor puts back the
// environment it has changed.
WEB_TEST_MAIN(TestEditor, TestWriting)
