/*
 * Tests spell checking, find and replace and the HTML check, first as plain functions fed from
 * data tables, then through a real editor window driven by key presses and mouse clicks. The
 * helpers at the top read back what a user would see: marked words, menu entries, file contents
 * and file modes. The tests share one process-wide checker, TSpellChecker::Program(), so a word
 * added to it in one test stays known to the tests that run later. Its word list lies in a
 * temporary folder that initTestCase sets up before any test runs.
 */
#include "TestWriting.h"

#include "common/Controls.h"
#include "common/FifoWatch.h"
#include "common/ScriptedDialogs.h"
#include "editor/FindReplaceBar.h"
#include "editor/HtmlCheck.h"
#include "editor/HtmlMemo.h"
#include "editor/TextSearch.h"
#include "editor/Unit6.h"
#include "platform/core/Runtime.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/SpellChecker.h"
#include "platform/gui/Spelling.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <sys/stat.h>

namespace {
THtmlMemo* Memo1(const QObject& Form) {
    return Control<THtmlMemo>(Form, "Memo1");
}

QByteArray ReadAll(const QString& Path) {
    QFile file(Path);
    // The marker text keeps a file that cannot be opened apart from an empty one, and shows up
    // readably in a failed QCOMPARE.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

int Mode(const QString& Path) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the file's place would give its own mode
    // and not that of its target. The -1 equals no real mode, so a missing file fails the
    // comparison.
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        return -1;
    // Drops the file type and keeps the permission bits with set-user, set-group and sticky: a
    // plain file's 0100600 becomes 0600.
    return static_cast<int>(st.st_mode & 07777);
}

// The words of a plain text box (of one line of it) that its highlighters marked as misspelled.
QStringList MarkedWords(const QPlainTextEdit& Edit, int Line = -1) {
    // Highlighters put their formats into the layout of each block and leave the document's own
    // character formats alone, so the marks have to be read from the layouts. A negative Line
    // takes every block.
    QStringList marked;
    for (QTextBlock block = Edit.document()->begin(); block.isValid(); block = block.next())
        if (Line < 0 || block.blockNumber() == Line)
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                    marked << block.text().mid(range.start, range.length);
    return marked;
}

// The context menu a right click at Position of the text shows; the menu stays open.
QMenu* RightClickAt(QPlainTextEdit* Edit, int Position) {
    // A cursor of its own, so the box's cursor and selection stay as the test left them.
    QTextCursor cursor(Edit->document());
    cursor.setPosition(Position);
    // cursorRect is the thin caret in front of the character at Position. Two pixels to the right
    // land on that character and not on the border with the one before it. The position has to be
    // in view, or the point falls outside the viewport.
    const QPoint at = Edit->cursorRect(cursor).center() + QPoint(2, 0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Edit->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Edit->viewport(), &event);
    // sendEvent returns once the event is handled, so the menu is found here only if it was opened
    // without waiting for a choice. Without an open menu the result is null, which callers check
    // before use.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QStringList ActionTexts(const QMenu* Menu) {
    QStringList texts;
    // text() returns a copy, so taking out the shortcut marks leaves the menu itself unchanged.
    // Without that, an entry "&Undo" would not equal "Undo".
    for (const QAction* action : Menu->actions())
        if (!action->isSeparator())
            texts << action->text().remove(u'&');
    return texts;
}

QAction* ActionNamed(const QMenu* Menu, const QString& Text) {
    for (QAction* action : Menu->actions())
        if (action->text().remove(u'&') == Text)
            return action;
    return nullptr;
}
} // namespace

void TestWriting::initTestCase() {
    // The personal word list goes among the state files, beside the program in a build.
    FState = std::make_unique<QTemporaryDir>();
    QVERIFY(FState->isValid());
    // From here on the words added to Program() land in FState under PersonalListName, where the
    // context menu test looks for them, and not beside the real program.
    OverrideApplicationDirectoryForTests(QFile::encodeName(FState->path() + "/").toStdString());
}

void TestWriting::cleanupTestCase() {
    OverrideApplicationDirectoryForTests("");
}

void TestWriting::dictionaryFoundAndSuggests() {
    TSpellChecker& checker = TSpellChecker::Program();
    // Needs an installed hu_HU dictionary. The later tests also rest on what is checked here:
    // "almfa" is wrong, "almafa" is right and is among its suggestions.
    QVERIFY(checker.Available());
    // The tests run without a desktop language: Hungarian.
    QCOMPARE(checker.Language(), QString("hu_HU"));
    QVERIFY(checker.IsCorrect(QString::fromUtf8("almafa")));
    QVERIFY(checker.IsCorrect(QString::fromUtf8("levél")));
    QVERIFY(!checker.IsCorrect(QString::fromUtf8("almfa")));
    QVERIFY2(checker.Suggestions("almfa").contains("almafa"),
             qPrintable(checker.Suggestions("almfa").join(",")));
}

void TestWriting::words_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("letters and accents")
        << QString::fromUtf8("Kedves Béla, üdv!")
        << QStringList{"Kedves", QString::fromUtf8("Béla"), QString::fromUtf8("üdv")};
    // A hyphen or apostrophe belongs to a word only between letters: "e-mail" stays whole, while
    // "-x-" gives just "x".
    QTest::newRow("inner hyphen and apostrophe")
        << "e-mail rock'n'roll -x-" << QStringList{"e-mail", "rock'n'roll", "x"};
    // An address is dropped as a whole. Cutting it at its dots and signs would leave pieces such
    // as "almfa" to be marked as misspelled.
    QTest::newRow("addresses left out")
        << "ir a@b.hu http://almfa.hu/x www.almfa.hu vege" << QStringList{"ir", "vege"};
    // A reference gives no word, so "nbsp" does not turn up, and a run with a digit in it is
    // dropped entirely: "abc123" does not give "abc", nor "2db" the word "db".
    QTest::newRow("references and digits") << "&nbsp;szia &#x41; abc123 2db ok" << QStringList{"szia", "ok"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestWriting::words() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QStringList found;
    // Words gives positions in the text and not copies, so a caller can mark the same range.
    // Cutting the spans out again proves start and length at once.
    for (const TWordSpan& word : TSpellChecker::Words(text))
        found << text.mid(word.Start, word.Length);
    QCOMPARE(found, words);
}

void TestWriting::chooseLanguage_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("exact") << "de_AT"
                           << "de_AT";
    // de_AT stands first among the dictionaries offered, yet de_DE is expected: a desktop country
    // without a dictionary gets the language's main country and not simply the first German one.
    QTest::newRow("language's own country") << "de_CH"
                                            << "de_DE";
    QTest::newRow("hungarian") << "hu_HU"
                               << "hu_HU";
    // With no dictionary for the language at all, the choice falls back to Hungarian.
    QTest::newRow("no dictionary") << "fr_FR"
                                   << "hu_HU";
    QTest::newRow("no language") << "C"
                                 << "hu_HU";
}

void TestWriting::chooseLanguage() {
    QFETCH(QString, desktop);
    QFETCH(QString, chosen);
    QCOMPARE(TSpellChecker::ChooseLanguage({"de_AT", "de_DE", "hu_HU"}, QLocale(desktop)), chosen);
}

void TestWriting::personalWordList() {
    QTemporaryDir dir;
    const QString list = dir.filePath("szotar.list");
    {
        // The inner block ends this checker's life before the file is read, and the checker made
        // after it can know the words only from the disk.
        TSpellChecker checker(TSpellChecker::SystemDictionaryDir, "hu_HU", list);
        QVERIFY(!checker.IsCorrect("Zenkovics"));
        checker.AddToPersonal("Zenkovics");
        QVERIFY(checker.IsCorrect("Zenkovics"));
        checker.AddToPersonal(QString::fromUtf8("körtefácska"));
    }
    // One word to a line, in UTF-8 and in the order of adding, with a line end after the last one
    // too.
    QCOMPARE(ReadAll(list), QString::fromUtf8("Zenkovics\nkörtefácska\n").toUtf8());
    // The list holds names and other private words, so only its owner may read it.
    QCOMPARE(Mode(list), 0600);
    // Read back by another window's checker; a word of the list may start a sentence.
    TSpellChecker again(TSpellChecker::SystemDictionaryDir, "hu_HU", list);
    QVERIFY(again.IsCorrect("Zenkovics"));
    // The list has the word in lower case; the capital form has to be accepted without an entry of
    // its own.
    QVERIFY(again.IsCorrect(QString::fromUtf8("Körtefácska")));

    // A list that cannot be written is reported; the word holds for this run.
    const QString blocked = dir.filePath("mappa");
    // A folder in the list's place makes the write fail whatever rights the tests run with. A
    // read-only file would not stop root.
    QVERIFY(QDir().mkdir(blocked));
    TSpellChecker checker(TSpellChecker::SystemDictionaryDir, "hu_HU", blocked);
    QVERIFY_THROWS_EXCEPTION(EFCreateError, checker.AddToPersonal("Qwertzu"));
    QVERIFY(checker.IsCorrect("Qwertzu"));

    // A FIFO in the list's place is not waited on; adding a word says so at once.
    const QString fifo = dir.filePath("fifo.list");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    {
        // The watch has to run before the checker is made: opening a FIFO waits for the other end,
        // and that could happen while the list is read in the constructor as well as when a word
        // is added.
        FifoWatch watch(fifo);
        TSpellChecker piped(dir.path(), "xx_XX", fifo);
        try {
            piped.AddToPersonal("Qwertzu");
            // Reached only if no exception came, which would mean that the word was taken as
            // written.
            QFAIL("a word was written into a FIFO");
        } catch (const EFCreateError& e) {
            QCOMPARE(QString::fromStdString(e.Message()), "Cannot create file " + fifo);
        }
        QVERIFY2(!watch.Stop(), "waited on the FIFO");
    }

    // No dictionary: nothing is marked.
    TSpellChecker none(dir.path(), "xx_XX", QString());
    QVERIFY(!none.Available());
    QVERIFY(none.Misspelled("almfa").isEmpty());
}

void TestWriting::editorMarksTextOutsideTags_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("text between tags") << "<tabel>almfa</tabel>" << QStringList{"almfa"};
    // Neither attribute names nor their values are checked: "clas", "almfa" and "idd" all stay
    // unmarked.
    QTest::newRow("attributes") << "<p clas=\"almfa\" idd='x'>Kedves szia</p>" << QStringList{};
    // The same wrong word stands inside and after the comment. Exactly one mark shows that the
    // comment is skipped and that checking goes on behind it.
    QTest::newRow("comment") << "<!-- almfa -->almfa" << QStringList{"almfa"};
    QTest::newRow("script and style")
        << "<script>var almfa;</script><style>p{almfa}</style>almfa" << QStringList{"almfa"};
    // The highlighter works line by line, so being inside a script has to be carried from one line
    // to the next: the second line's "almfa" is skipped, the fourth line's is marked. The start
    // tag in capitals is closed by an end tag in small letters.
    QTest::newRow("script over lines")
        << "<SCRIPT type=\"x\">\nalmfa\n</script>\nalmfa" << QStringList{"almfa"};
    QTest::newRow("entity") << "&nbsp;almafa&amp;" << QStringList{};
}

void TestWriting::editorMarksTextOutsideTags() {
    QFETCH(QString, text);
    QFETCH(QStringList, marked);
    THtmlMemo memo;
    // Set before the text, so the marks are there as soon as setPlainText returns and can be
    // compared without waiting.
    memo.Highlighter()->SetSpellChecker(&TSpellChecker::Program());
    memo.setPlainText(text);
    QCOMPARE(MarkedWords(memo), marked);
}

void TestWriting::editorContextMenuSuggestsAndAdds() {
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    THtmlMemo* memo = Memo1(*form);
    // Line number 5, counted from 0, is empty in the template of a new window. The comparisons of
    // the whole line below depend on that, so a change of the template can break them.
    QTextCursor cursor(memo->document()->findBlockByNumber(5));
    memo->setTextCursor(cursor);
    QTest::keyClicks(memo, "<tabel>Az almfa szep</tabel>");
    QCOMPARE(MarkedWords(*memo, 5), (QStringList{"almfa", "szep"}));

    // Offset 11 is the "l" of "almfa": the tag takes 0 to 6, "Az" and a space 7 to 9, and the word
    // starts at 10.
    const int at = memo->document()->findBlockByNumber(5).position() + 11;
    QMenu* menu = RightClickAt(memo, at);
    QVERIFY(menu);
    QVERIFY2(ActionTexts(menu).contains("almafa"), qPrintable(ActionTexts(menu).join("|")));
    QVERIFY(ActionTexts(menu).contains(QString::fromUtf8("Hozzáadás a szótárhoz")));
    // The suggestions come first, the box's own entries after them.
    QCOMPARE(ActionTexts(menu).first(), TSpellChecker::Program().Suggestions("almfa").first());
    ActionNamed(menu, "almafa")->trigger();
    // Closed before the next right click, as RightClickAt returns whichever popup is active and
    // could otherwise hand back this one.
    menu->close();
    QCOMPARE(memo->document()->findBlockByNumber(5).text(), QString("<tabel>Az almafa szep</tabel>"));
    // One undo takes the replacement back.
    memo->undo();
    QCOMPARE(memo->document()->findBlockByNumber(5).text(), QString("<tabel>Az almfa szep</tabel>"));

    // A tag is no word: its menu has no suggestions.
    menu = RightClickAt(memo, memo->document()->findBlockByNumber(5).position() + 3);
    // Offset 3 is the "b" inside the opening tag. A menu still has to come up there, only without
    // the spelling entries.
    QVERIFY(menu);
    QVERIFY(!ActionTexts(menu).contains(QString::fromUtf8("Hozzáadás a szótárhoz")));
    menu->close();

    // Added to the personal list: unmarked at once, in every box, and kept among the state files. A
    // box gone before does no harm.
    QPlainTextEdit other;
    // A box outside the form, attached to the same checker, shows that adding a word reaches more
    // than the box whose menu was used.
    TSpelling::Attach(&other, TSpellChecker::Program());
    other.setPlainText("szep almfa");
    QCOMPARE(MarkedWords(other), (QStringList{"szep", "almfa"}));
    auto* gone = new QPlainTextEdit;
    TSpelling::Attach(gone, TSpellChecker::Program());
    // Deleted while attached: the change of the list sent further down must not reach this box any
    // more.
    delete gone;
    menu = RightClickAt(memo, memo->document()->findBlockByNumber(5).position() + 18);
    // The undo brought back the old line, so offset 18 is the "e" of "szep", which runs from 16 to
    // 19.
    QVERIFY(menu);
    ActionNamed(menu, QString::fromUtf8("Hozzáadás a szótárhoz"))->trigger();
    menu->close();
    QCOMPARE(MarkedWords(*memo, 5), QStringList{"almfa"});
    QCOMPARE(MarkedWords(other), QStringList{"almfa"});
    // Marking again is no change of the text.
    form->Unsaved = false;
    // Sent by hand, the signal makes the boxes mark anew without another word going into the list.
    // The flag was cleared just before, so a marking that counted as an edit would set it and show
    // up.
    emit TSpellChecker::Program().PersonalListChanged();
    QVERIFY(!form->Unsaved);
    const QString list = FState->filePath(TSpellChecker::PersonalListName);
    // Expects "szep" alone, so no test that runs before this one may add a word through Program().
    QCOMPARE(ReadAll(list), QByteArray("szep\n"));
    QCOMPARE(Mode(list), 0600);
    QVERIFY(dialogs.shown.empty());
    delete form.data();
}

void TestWriting::spellingMarksWhatComesIntoView_data() {
    QTest::addColumn<bool>("editor");
    QTest::addColumn<QString>("filler");
    // Far more than a screen and its margins, between a misspelled first and last word.
    const QString lines = QString::fromUtf8("Kedves Béla szia\n").repeated(20000);
    // A line far longer than a screen, yet short enough to be marked as it scrolls.
    const QString oneLine = QString::fromUtf8("Kedves Béla szia ").repeated(6000);
    // The many lines come to 20000 times 17, or 340000 characters; the one long line to 6000 times
    // 17, or 102000. Both shapes are needed, since picking the visible lines alone does not limit
    // the work when everything is in one line.
    QTest::newRow("text box, many lines") << false << lines;
    QTest::newRow("text box, one long line") << false << oneLine;
    QTest::newRow("editor, many lines") << true << lines;
    QTest::newRow("editor, one long line") << true << oneLine;
}

void TestWriting::spellingMarksWhatComesIntoView() {
    QFETCH(bool, editor);
    QFETCH(QString, filler);
    std::unique_ptr<QPlainTextEdit> box;
    if (editor) {
        auto* memo = new THtmlMemo;
        memo->Highlighter()->SetSpellChecker(&TSpellChecker::Program());
        box.reset(memo);
        // The marks in the editor come from the memo's own highlighter, set just above. Attach is
        // called with false here, unlike for the plain box, and the word's menu has to work at the
        // end all the same.
        TSpelling::Attach(memo, TSpellChecker::Program(), false);
    } else {
        box = std::make_unique<QPlainTextEdit>();
        TSpelling::Attach(box.get(), TSpellChecker::Program());
    }
    // A small fixed size keeps the last word far out of view whatever the screen.
    box->resize(400, 300);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    box->setPlainText("almfa " + filler + "xqzvw");
    // Looks afresh at each call, so QTRY_VERIFY can ask until the marks arrive. Only which words
    // are marked matters here, so repeats are dropped.
    const auto marked = [&box] {
        QStringList words = MarkedWords(*box);
        words.removeDuplicates();
        return words;
    };
    // What is shown is marked; the far end is not checked yet.
    QTRY_VERIFY(marked().contains("almfa"));
    // Asked at once and without waiting: marks at the far end by now would mean that the whole
    // text was checked and not just the part in view.
    QVERIFY(!marked().contains("xqzvw"));
    // Brought into view, it is.
    box->moveCursor(QTextCursor::End);
    box->ensureCursorVisible();
    QTRY_VERIFY2(marked().contains("xqzvw"), qPrintable(marked().join(",")));
    // Correct words stay unmarked wherever the check was cut.
    const QStringList wrong = marked();
    // A check that began or ended in the middle of a word would mark a piece of it, such as
    // "edves" from "Kedves". So nothing but the two planted words may be marked.
    for (const QString& word : wrong)
        QVERIFY2(word == "almfa" || word == "xqzvw", qPrintable(word));
    // The menu of the word under the cursor still offers its suggestions.
    QMenu* menu = RightClickAt(box.get(), static_cast<int>(box->document()->characterCount()) - 3);
    // characterCount counts the closing paragraph sign too, so the count less 3 is two characters
    // before the end of the text, between the "z" and the "v" of "xqzvw".
    QVERIFY(menu);
    QVERIFY2(ActionTexts(menu).contains(QString::fromUtf8("Hozzáadás a szótárhoz")),
             qPrintable(ActionTexts(menu).join("|")));
    menu->close();
}

// Each row gives a text, a pattern and the place to search from, with the match expected as start
// and length. A start of -1 stands for no match.
void TestWriting::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags"); // c: match case, w: whole word, r: expression, n: no wrap, b: back
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("start"); // -1: none
    QTest::addColumn<int>("length");
    // Searching from 1 passes the start of "Alma" at 0, so the next match is the one at 5.
    QTest::newRow("ignores case") << "Alma alma"
                                  << "ALMA"
                                  << "" << 1 << 5 << 4;
    QTest::newRow("matches case") << "Alma alma ALMA"
                                  << "ALMA"
                                  << "c" << 0 << 10 << 4;
    QTest::newRow("case not found") << "Alma alma"
                                    << "ALMA"
                                    << "c" << 0 << -1 << 0;
    QTest::newRow("whole word skips part") << "almafa alma"
                                           << "alma"
                                           << "w" << 0 << 7 << 4;
    // Accented letters count as part of a word: "alm" is followed by "á" in the first word and by
    // "a" in the second, so neither is whole.
    QTest::newRow("whole word with accents") << QString::fromUtf8("almáé alma") << "alm"
                                             << "w" << 0 << -1 << 0;
    QTest::newRow("part of word") << "almafa alma"
                                  << "alma"
                                  << "" << 0 << 0 << 4;
    QTest::newRow("expression") << "a1 b22 c333"
                                << "[a-z]\\d{2,}"
                                << "r" << 0 << 3 << 3;
    // The caret matches after each line end and not just at the start of the text: the "a" at 1 is
    // passed over, the one at 3 opens the second line.
    QTest::newRow("expression line start") << "xa\nab"
                                           << "^a"
                                           << "r" << 0 << 3 << 1;
    // A dot is just a dot outside expressions. From 1 on there is only "abc", which does not
    // count, so the search wraps to "a.c" at 0.
    QTest::newRow("pattern taken literally") << "a.c abc"
                                             << "a.c"
                                             << "" << 1 << 0 << 3;
    // Position 12 is inside the last "alma", which starts at 11, so nothing is left ahead and the
    // search goes on from the top.
    QTest::newRow("wraps round") << "alma korte alma"
                                 << "alma"
                                 << "" << 12 << 0 << 4;
    QTest::newRow("no wrap") << "alma korte alma"
                             << "alma"
                             << "n" << 12 << -1 << 0;
    // Going back, a match may end exactly where the search starts: 11 and a length of 4 make 15.
    QTest::newRow("backward") << "alma korte alma x"
                              << "alma"
                              << "b" << 15 << 11 << 4;
    QTest::newRow("backward wraps") << "alma korte alma"
                                    << "alma"
                                    << "b" << 0 << 11 << 4;
    QTest::newRow("backward no wrap") << "alma korte alma"
                                      << "alma"
                                      << "bn" << 0 << -1 << 0;
    // "a*" also matches nothing at 0 and at 1. Such matches would select no text and keep the
    // search on the spot, so the first real one at 2 is taken.
    QTest::newRow("empty matches skipped") << "xxa"
                                           << "a*"
                                           << "r" << 0 << 2 << 1;
    // An invalid expression finds nothing and throws nothing.
    QTest::newRow("bad expression") << "abc"
                                    << "(a"
                                    << "r" << 0 << -1 << 0;
}

void TestWriting::search() {
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(int, from);
    QFETCH(int, start);
    QFETCH(int, length);
    TSearchOptions options;
    options.MatchCase = flags.contains(u'c');
    options.WholeWord = flags.contains(u'w');
    options.RegularExpression = flags.contains(u'r');
    options.Wrap = !flags.contains(u'n');
    options.Backward = flags.contains(u'b');
    const std::optional<TTextMatch> match = TTextSearch(pattern, options).Find(text, from);
    if (start < 0) {
        QVERIFY(!match);
    } else {
        QVERIFY(match);
        // The brackets round the braces are needed: a macro would take the comma inside them as
        // the end of an argument.
        QCOMPARE(*match, (TTextMatch{start, length}));
    }
}

void TestWriting::findAndReplaceBar() {
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    // Waits for the active window, as shortcuts and keyboard focus depend on it; being shown is
    // not enough.
    QVERIFY(QTest::qWaitForWindowActive(form));
    THtmlMemo* memo = Memo1(*form);
    memo->SetText("<p>Alma alma</p>\r\n<p>almafa (1) (22)</p>");
    auto* bar = form->FindBar();
    QVERIFY(bar->isHidden());

    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->ReplaceEdit()->isVisible());
    QVERIFY(bar->FindEdit()->hasFocus());
    QTest::keyClicks(bar->FindEdit(), "alma");
    QTest::keyClick(bar->FindEdit(), Qt::Key_Return);
    // The first "Alma" follows the three characters of the tag; the next Return goes on behind it
    // to 8. Case does not matter yet.
    QCOMPARE(memo->textCursor().selectionStart(), 3);
    QTest::keyClick(bar->FindEdit(), Qt::Key_Return);
    QCOMPARE(memo->textCursor().selectionStart(), 8);
    QTest::mouseClick(bar->WholeWordBox(), Qt::LeftButton);
    QTest::mouseClick(bar->MatchCaseBox(), Qt::LeftButton);
    // Only the lower-case whole word "alma" is left: going on wraps round to it.
    QTest::keyClick(bar->FindEdit(), Qt::Key_Return);
    QCOMPARE(memo->textCursor().selectionStart(), 8);
    QCOMPARE(bar->ResultText(), QString::fromUtf8("A keresés körbeért"));
    QTest::keyClick(bar->FindEdit(), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QVERIFY(memo->hasFocus());

    // Ctrl+H: replace all the bracketed numbers in one step, captures kept; one undo undoes it.
    QTest::keyClick(memo, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(bar->ReplaceEdit()->isVisible());
    bar->FindEdit()->clear();
    QTest::keyClicks(bar->FindEdit(), "\\((\\d+)\\)");
    QTest::mouseClick(bar->RegularExpressionBox(), Qt::LeftButton);
    // The captured digits are put between square brackets, so "(22)" becomes "[22]" and not the
    // text "[\1]".
    QTest::keyClicks(bar->ReplaceEdit(), "[\\1]");
    QTest::mouseClick(Control<QWidget>(*form, "ReplaceAllButton"), Qt::LeftButton);
    QCOMPARE(memo->Text(), QString("<p>Alma alma</p>\r\n<p>almafa [1] [22]</p>"));
    QCOMPARE(bar->ResultText(), QString("2 csere"));
    QVERIFY(form->Unsaved);
    memo->undo();
    QCOMPARE(memo->Text(), QString("<p>Alma alma</p>\r\n<p>almafa (1) (22)</p>"));

    // "Csere" one by one: the first press selects, the next replaces and goes on.
    QTextCursor start(memo->document());
    // Back to the top, since the undo may have left the cursor anywhere and the next press
    // searches on from it.
    memo->setTextCursor(start);
    QTest::mouseClick(Control<QWidget>(*form, "ReplaceButton"), Qt::LeftButton);
    // Nothing was selected, so this press only finds "(1)" and leaves the text alone. The user
    // sees what is about to change before the second press changes it.
    QCOMPARE(memo->textCursor().selectedText(), QString("(1)"));
    QTest::mouseClick(Control<QWidget>(*form, "ReplaceButton"), Qt::LeftButton);
    QCOMPARE(memo->Text(), QString("<p>Alma alma</p>\r\n<p>almafa [1] (22)</p>"));
    QCOMPARE(memo->textCursor().selectedText(), QString("(22)"));

    // A broken expression says so and changes nothing.
    bar->FindEdit()->setText("(");
    QTest::mouseClick(Control<QWidget>(*form, "ReplaceAllButton"), Qt::LeftButton);
    QVERIFY2(bar->ResultText().startsWith(QString::fromUtf8("Hibás kifejezés")),
             qPrintable(bar->ResultText()));
    QCOMPARE(memo->Text(), QString("<p>Alma alma</p>\r\n<p>almafa [1] (22)</p>"));
    form->Unsaved = false;
    delete form.data();
}

void TestWriting::tidyGivesLineNumbers() {
    const QString broken = "<!DOCTYPE html>\n<html>\n<head><title>Proba</title></head>\n<body>\n"
                           "<p>Szia\n<tabel>\n</body>\n</html>\n";
    const QList<THtmlProblem> problems = CheckHtml(broken);
    QStringList seen;
    bool unknownTag = false;
    for (const THtmlProblem& problem : problems) {
        seen << HtmlProblemText(problem);
        // Lines and columns count from 1: the unknown tag opens the sixth line. The message is
        // searched for just the part that names the tag; the full wording is compared further
        // down.
        if (problem.Line == 6 && problem.Column == 1 && problem.Kind == THtmlProblem::Error &&
            problem.Message.contains("<tabel> is not recognized"))
            unknownTag = true;
    }
    QVERIFY2(unknownTag, qPrintable(seen.join("\n")));
    QVERIFY2(seen.contains(QString::fromUtf8("6. sor, 1. oszlop \u2013 Hiba: <tabel> is not recognized!")),
             qPrintable(seen.join("\n")));
    // A sound page gives nothing to report.
    QCOMPARE(CheckHtml("<!DOCTYPE html>\n<html><head><title>x</title></head><body><p>y</p></body></html>\n")
                 .size(),
             0);
}

void TestWriting::htmlCheckPanelMovesCursor() {
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    QVERIFY(QTest::qWaitForWindowActive(form));
    THtmlMemo* memo = Memo1(*form);
    // Two spaces before the tag put it in column 3, so a jump that went only to the start of the
    // line would be noticed.
    const QString text = "<!DOCTYPE html>\r\n<html>\r\n<head><title>x</title></head>\r\n<body>\r\n"
                         "<p>Szia\r\n  <tabel>\r\n</body>\r\n</html>\r\n";
    memo->SetText(text);
    form->Unsaved = false;
    auto* panel = form->HtmlCheckPanel();
    QVERIFY(panel->isHidden());
    QTest::keyClick(memo, Qt::Key_F7);
    QVERIFY(panel->isVisible());
    // The check goes on after the key press returns, so the list is read only once it has ended.
    QTRY_VERIFY(!form->HtmlCheckRunning());
    QListWidget* list = form->HtmlProblems();
    QListWidgetItem* unknown = nullptr;
    // Looks for the finding by its place, since others may stand before it in the list.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(QString::fromUtf8("6. sor, 3. oszlop")))
            unknown = list->item(i);
    QVERIFY(unknown);
    // The check never changes the text.
    QCOMPARE(memo->Text(), text);
    QVERIFY(!form->Unsaved);

    // An item out of view has its rectangle outside the viewport, and the clicks would miss it.
    list->scrollToItem(unknown);
    const QPoint at = list->visualItemRect(unknown).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(memo->textCursor().blockNumber(), 5);
    QCOMPARE(memo->textCursor().positionInBlock(), 2);
    QTRY_VERIFY(memo->hasFocus());
    delete form.data();
}

void TestWriting::editMenuUndoRedoSaveAs() {
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    QVERIFY(QTest::qWaitForWindowActive(form));
    THtmlMemo* memo = Memo1(*form);
    auto* edit = Control<QMenu>(*form, "Szerkesztes1");
    // value(1) gives null when the menu bar has fewer than two menus, so the comparison fails
    // cleanly where an index would run past the end.
    QCOMPARE(form->menuBar()->actions().value(1), edit->menuAction());
    QCOMPARE(edit->title(), QString::fromUtf8("&Szerkesztés"));
    QAction* undo = Control<QAction>(*form, "Visszavonas1");
    QAction* redo = Control<QAction>(*form, "Megis1");
    QCOMPARE(undo->text().remove(u'&'), QString::fromUtf8("Visszavonás"));
    QCOMPARE(redo->text().remove(u'&'), QString::fromUtf8("Mégis"));
    // The template put in by the program is no step to undo: a new window starts with nothing to
    // take back.
    QVERIFY(!undo->isEnabled());
    QTest::keyClicks(memo, "xy");
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QVERIFY(!memo->toPlainText().contains("xy"));
    QVERIFY(redo->isEnabled());
    redo->trigger();
    QVERIFY(memo->toPlainText().startsWith("xy"));

    QTemporaryDir dir;
    const QString path = dir.filePath("masolat.html");
    // The answer has to be ready before the action is triggered, because the file name is asked
    // for while trigger runs.
    dialogs.AnswerText(path);
    QAction* saveAs = Control<QAction>(*form, "MentesMaskent1");
    QCOMPARE(saveAs->text().remove(u'&'), QString::fromUtf8("Mentés másként..."));
    QCOMPARE(saveAs->shortcut(), QKeySequence("Ctrl+Shift+S"));
    saveAs->trigger();
    // The file gets the text as Text() gives it, in the local encoding, with nothing added or left
    // out.
    QCOMPARE(ReadAll(path), memo->Text().toLocal8Bit());
    QVERIFY(!form->Unsaved);
    delete form.data();
}

namespace {
QString Repeated(const QString& Piece, int Times) {
    QString text;
    // Takes the room once, so the texts of several megabytes below are not copied again and again
    // as they grow.
    text.reserve(Piece.size() * Times);
    for (int i = 0; i < Times; ++i)
        text += Piece;
    return text;
}

// Counts the ticks of a timer on the window's thread: it fires only while that thread answers.
struct TTicker {
    QTimer timer;
    int ticks = 0;
    TTicker() {
        // The timer is a member, so the connection ends together with the counter that the
        // function writes to.
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(20);
    }
};
} // namespace

void TestWriting::nestingDepth_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("depth");
    // Paragraphs do not count as nesting, since a new one closes the one before it, and neither do
    // elements without content such as br and img.
    QTest::newRow("flat") << "<p>a<p>b<br><img src=x></p>" << 0;
    QTest::newRow("nested") << "<div><div><span>x</span></div><div></div></div>" << 3;
    // Fifty pairs of two elements left open make 100.
    QTest::newRow("unclosed pairs") << Repeated("<b><i>", 50) << 100;
    // The greatest depth counts and not the last one: ten levels are reached and closed, and the
    // single one after them changes nothing.
    QTest::newRow("closed again") << Repeated("<div>", 10) + Repeated("</div>", 10) + "<div>" << 10;
    // The ">" inside the quoted value does not end the tag. Names count in any mixture of
    // capitals.
    QTest::newRow("upper case, attributes") << "<DIV class='a>b'><Span id=x>" << 2;
    QTest::newRow("self-closed") << "<div/><svg><circle/></svg>" << 1;
    QTest::newRow("comments and declarations") << "<!DOCTYPE html><!-- <div><div> --><?xml x?><div>" << 1;
    // What looks like tags inside a script is text; only the div behind it counts.
    QTest::newRow("script text") << "<script>if (a<b && c<d) x = '<div><div>';</script><div>" << 1;
    QTest::newRow("lone signs") << "a < b <3 <> </> <" << 0;
    // Surplus end tags do not push the depth below zero. If they did, the div after them would
    // come out at -1 and not 1.
    QTest::newRow("more ends than starts") << "</div></div><div>" << 1;
}

void TestWriting::nestingDepth() {
    QFETCH(QString, text);
    QFETCH(int, depth);
    QCOMPARE(HtmlNestingDepth(text), depth);
}

// What would overflow Tidy's stack or run for minutes is refused or cut short, never crashes.
void TestWriting::htmlCheckLimits() {
    const QString divs = "<html><body>" + Repeated("<div>", 100000) + "x";
    THtmlCheckResult deep = CheckHtmlWithin(divs);
    QCOMPARE(deep.Verdict, THtmlCheckResult::TooDeep);
    // Exactly the number of divs: the html and body around them are not counted.
    QCOMPARE(deep.Depth, 100000);
    QVERIFY(deep.Problems.isEmpty());
    QCOMPARE(HtmlCheckVerdictText(deep),
             QString::fromUtf8("Az elemek túl mélyen ágyazódnak egymásba (100000 szint; legfeljebb 2000 "
                               "ellenőrizhető), ezért az ellenőrzés nem indult el."));
    // Two kinds of elements in turn, 50000 pairs, are as deep as 100000 of one kind.
    QCOMPARE(CheckHtmlWithin("<html><body>" + Repeated("<b><i>", 50000) + "x").Verdict,
             THtmlCheckResult::TooDeep);
    // Just within the limit Tidy runs, and reports the elements left open.
    THtmlCheckLimits roomy;
    // Some 2000 open elements give at least as many findings. The limit is raised so that the
    // check ends as Done and not as TooMany.
    roomy.MaxProblems = 100000;
    const THtmlCheckResult within = CheckHtmlWithin("<html><body>" + Repeated("<div>", 2000) + "x", roomy);
    QCOMPARE(within.Verdict, THtmlCheckResult::Done);
    QVERIFY(within.Problems.size() >= 2000);

    THtmlCheckLimits small;
    small.MaxBytes = 1000;
    // Each "x" is one byte, so 1001 is one over the limit, while the 1000 checked below still
    // passes. Rounded to one decimal, both read "1,0 kB" in the message.
    const THtmlCheckResult large = CheckHtmlWithin(QString(1001, u'x'), small);
    QCOMPARE(large.Verdict, THtmlCheckResult::TooLarge);
    QCOMPARE(
        HtmlCheckVerdictText(large, small),
        QString::fromUtf8("A szöveg túl nagy az ellenőrzéshez (1,0 kB; legfeljebb 1,0 kB ellenőrizhető)."));
    QCOMPARE(CheckHtmlWithin(QString(1000, u'x'), small).Verdict, THtmlCheckResult::Done);

    // Many findings: the check ends at the limit, the first ones kept in order.
    THtmlCheckLimits few;
    few.MaxProblems = 5;
    const QString broken = Repeated("<img src=x>\n", 10000);
    const THtmlCheckResult many = CheckHtmlWithin(broken, few);
    QCOMPARE(many.Verdict, THtmlCheckResult::TooMany);
    QCOMPARE(many.Problems.size(), 5);
    QCOMPARE(many.Problems.first().Line, 1);

    // Set before the check starts, so the outcome does not depend on how fast the machine is.
    std::atomic<bool> stop{true};
    const THtmlCheckResult stopped = CheckHtmlWithin(broken, {}, &stop);
    QCOMPARE(stopped.Verdict, THtmlCheckResult::Stopped);
    QCOMPARE(HtmlCheckVerdictText(stopped), QString::fromUtf8("Az ellenőrzés megszakítva."));
}

// F7 on what once killed or froze the program: the window keeps answering, says why, and a long
// check stops on "Megszakítás".
void TestWriting::htmlCheckKeepsTheWindowAlive() {
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    QVERIFY(QTest::qWaitForWindowActive(form));
    THtmlMemo* memo = Memo1(*form);
    // Spelling of megabytes on the window's thread is a matter of its own; not measured here.
    memo->Highlighter()->SetSpellChecker(nullptr);
    QListWidget* list = form->HtmlProblems();
    // Replaces the text, clears the flag that the replacing may have set, and starts the check as
    // a user would.
    auto check = [&](const QString& Text) {
        memo->setPlainText(Text);
        form->Unsaved = false;
        QTest::keyClick(memo, Qt::Key_F7);
    };

    check("<html><body>" + Repeated("<div>", 100000) + "x");
    QTRY_VERIFY(!form->HtmlCheckRunning());
    QVERIFY2(list->item(0)->text().startsWith(QString::fromUtf8("Az elemek túl mélyen")),
             qPrintable(list->item(0)->text()));
    // The stop button is usable only while a check runs.
    QVERIFY(!form->HtmlCheckStop()->isEnabled());

    // 15 MB: refused by its size while the window goes on.
    TTicker ticker;
    check(Repeated("<p>Lorem <b>ipsum <i>dolor</b> sit</i> amet <img src=x> &nbsp <font>x</font>\n", 200000));
    // The piece has 77 characters, so 200000 of them come to 15.4 million bytes, over the size at
    // which the check refuses.
    QVERIFY(memo->toPlainText().toUtf8().size() > 15 * 1000 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!form->HtmlCheckRunning(), 30000);
    QVERIFY2(list->item(0)->text().startsWith(QString::fromUtf8("A szöveg túl nagy")),
             qPrintable(list->item(0)->text()));

    // Within the limits but long: the window answers while Tidy works, and the check stops.
    check("<!DOCTYPE html>\n<html><head><title>x</title></head><body>\n" +
          Repeated("<p>Lorem <b>ipsum</b> dolor <span>sit</span> amet <i>x</i></p>\n", 70000));
    // The piece has 63 characters, about 4.4 million bytes in all. The text has to stay under the
    // limit and yet keep Tidy busy for longer than the ticks counted below.
    QVERIFY(memo->toPlainText().toUtf8().size() < THtmlCheckLimits().MaxBytes);
    QVERIFY(form->HtmlCheckRunning());
    QVERIFY(form->HtmlCheckStop()->isEnabled());
    const int before = ticker.ticks;
    // More than five ticks of 20 ms go by only if the window's thread is free. The check still
    // running after them shows that they fell within Tidy's work and not behind it.
    QTRY_VERIFY(ticker.ticks > before + 5);
    QVERIFY(form->HtmlCheckRunning());
    QTest::mouseClick(form->HtmlCheckStop(), Qt::LeftButton);
    // Asked without waiting: for the user the check has ended as soon as the button is pressed.
    QVERIFY(!form->HtmlCheckRunning());
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString::fromUtf8("Az ellenőrzés megszakítva."));
    // The stopped check never reports into the list.
    QTest::qWait(1000);
    QCOMPARE(list->count(), 1);

    // And the next check runs as before.
    check("<!DOCTYPE html>\n<html><head><title>x</title></head><body><p>y</p></body></html>\n");
    QTRY_VERIFY(!form->HtmlCheckRunning());
    QCOMPARE(list->item(0)->text(), QString::fromUtf8("Nincs hiba és figyelmeztetés."));
    QVERIFY(dialogs.shown.empty());
    form->Unsaved = false;
    delete form.data();
}

// An expression that backtracks without end gives up within its budget and says so.
void TestWriting::runawayExpressionGivesUp() {
    // Each line has 32 characters, and 68000 / 32 makes 2125 lines.
    const QString text = Repeated(QString(30, u'a') + "b\n", 68000 / 32);
    TSearchOptions options;
    options.RegularExpression = true;
    // Thirty letters can be split into ones and twos in 1346269 ways, and since a "b" follows,
    // each of them fails at the "$". That holds for every line, so the budget of 300 has to end
    // the search.
    const TTextSearch runaway("^(a|aa)*$", options, 300);
    QVERIFY(!runaway.Find(text, 0));
    QVERIFY(runaway.GaveUp());
    // Giving up returns no text at all, so a half-replaced one cannot be taken for the result.
    QVERIFY(runaway.ReplaceAll(text, "x").isEmpty());
    QVERIFY(runaway.GaveUp());
    // A sound one on the same text finds, and a miss is a plain miss.
    const TTextSearch sound("a+b$", options, 300);
    // Position 31 is the line end of the first line, so the next match starts at 32 and takes
    // thirty letters and the "b".
    QCOMPARE(sound.Find(text, 31), (TTextMatch{32, 31}));
    QVERIFY(!sound.GaveUp());
    QVERIFY(!TTextSearch("^c", options, 300).Find(text, 0));
    // Letters outside the basic plane and a lone surrogate in the text.
    const QString odd = QString::fromUtf8("x\xf0\x9f\x98\x80y") + QChar(0xd800) + "y";
    // Positions count in QString's 16-bit units: "x" is 0, the emoji takes 1 and 2, the first "y"
    // is 3, the lone surrogate 4 and the last "y" 5. Counting whole characters would give 2 and 4.
    QCOMPARE(TTextSearch("y", {}).Find(odd, 0), (TTextMatch{3, 1}));
    QCOMPARE(TTextSearch("y", {}).Find(odd, 4), (TTextMatch{5, 1}));

    // In the window: F3 ends, the bar says it gave up, the window goes on.
    ScriptedDialogs dialogs;
    QPointer<TForm6> form = CreateForm6();
    QVERIFY(QTest::qWaitForWindowActive(form));
    THtmlMemo* memo = Memo1(*form);
    // Without spelling marks the window's thread has only the search to do.
    memo->Highlighter()->SetSpellChecker(nullptr);
    memo->setPlainText(text);
    form->Unsaved = false;
    auto* bar = form->FindBar();
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QTest::mouseClick(bar->RegularExpressionBox(), Qt::LeftButton);
    QTest::keyClicks(bar->FindEdit(), "^(a|aa)*$");
    TTicker ticker;
    QTest::keyClick(bar->FindEdit(), Qt::Key_Return);
    // Compared right after the key press, so the search has to have given up before the press
    // returns.
    QCOMPARE(bar->ResultText(), TFindReplaceBar::GaveUpText());
    QCOMPARE(bar->ResultText(), QString::fromUtf8("A keresés túl sokáig tartott, abbahagyta"));
    const int before = ticker.ticks;
    // Ticks after the search show that the window's thread came back to its event loop.
    QTRY_VERIFY(ticker.ticks > before + 3);
    QVERIFY(dialogs.shown.empty());
    delete form.data();
}
