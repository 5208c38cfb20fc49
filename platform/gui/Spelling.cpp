/*
 * Underlines misspelled words in text boxes and offers corrections in their context menus. In a
 * multi-line box TSpellScope follows the visible range and has the document's highlighters redo
 * the blocks near it; TSpellHighlighter asks SliceOf which part of a block to check, and SliceOf
 * notes in the block's user data what was covered, so that Update can skip it. A one-line box gets
 * its underlines from TSpelling as input method formats. TSpelling also builds the menu, replaces
 * words and passes new ones to the checker, whose signal leads back to Recheck.
 */
#include "platform/gui/Spelling.h"

#include "platform/gui/Application.h"
#include "platform/gui/SpellChecker.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {
bool IsMisspelledFormat(const QTextCharFormat& Format) {
    return Format.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
}

// What a block's marks cover: the whole block, or the part a scope of that generation asked for.
class TSpellMarks : public QTextBlockUserData {
public:
    bool Whole = false;
    int Generation = -1;
};

const QString ScopeName = QStringLiteral("SpellScope");
} // namespace

// ---- TSpellScope ----

TSpellScope::TSpellScope(QPlainTextEdit* Edit) : QObject(Edit->document()), FEdit(Edit) {
    // SliceOf has only a block to start from, so the scope is a child of the document and is found
    // there by this name.
    setObjectName(ScopeName);
    FTimer = new QTimer(this);
    // Schedule restarts the timer, so a burst of scrolling or typing ends in one Update, 30 ms
    // after its last event.
    FTimer->setSingleShot(true);
    FTimer->setInterval(30);
    connect(FTimer, &QTimer::timeout, this, [this] { Guarded([&] { Update(); }); });
    // The box scrolls its text without always telling its scroll bars' signals.
    // A scroll repaints the whole box (or moves it); a blinking cursor only a corner.
    connect(Edit, &QPlainTextEdit::updateRequest, this, [this](const QRect& Rect, int Dy) {
        if (Dy != 0 || (FEdit && Rect.contains(FEdit->viewport()->rect())))
            Schedule();
    });
    connect(Edit->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TSpellScope::Schedule);
    connect(Edit->document(), &QTextDocument::contentsChanged, this, &TSpellScope::Schedule);
    Edit->viewport()->installEventFilter(this);
}

void TSpellScope::Attach(QPlainTextEdit* Edit) {
    if (!Edit->document()->findChild<TSpellScope*>(ScopeName, Qt::FindDirectChildrenOnly))
        new TSpellScope(Edit);
}

bool TSpellScope::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Resize || Event->type() == QEvent::Show)
        Schedule();
    return QObject::eventFilter(Watched, Event);
}

void TSpellScope::Schedule() {
    FTimer->start();
}

void TSpellScope::Update() {
    if (!FEdit)
        return;
    QPlainTextEdit* edit = FEdit;
    const QRect area = edit->viewport()->rect();
    int first = edit->cursorForPosition(area.topLeft()).position();
    int last = edit->cursorForPosition(area.bottomRight()).position();
    if (last < first)
        std::swap(first, last);
    // At least one more screenful is covered on both sides: with first 5000, last 8000 and Margin
    // no larger than 3000, the range is 2000 to 11000. The end is compared by subtraction because
    // last + margin could overflow an int.
    const int margin = std::max(Margin, last - first);
    const int from = std::max(0, first - margin);
    const int to = last > INT_MAX - margin ? INT_MAX : last + margin;
    if (from != FFrom || to != FTo) {
        FFrom = from;
        FTo = to;
        ++FGeneration;
    }
    QTextDocument* document = edit->document();
    const QList<QSyntaxHighlighter*> highlighters = document->findChildren<QSyntaxHighlighter*>();
    if (highlighters.isEmpty())
        return;
    // New marks are no change of the text: the box's change signals stay quiet.
    const QSignalBlocker quiet(document);
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        const auto* marks = dynamic_cast<const TSpellMarks*>(block.userData());
        if (marks && (marks->Whole || marks->Generation == FGeneration))
            continue;
        // Marking a line of megabytes lays it out again; it is marked when edited instead.
        if (block.length() > LongLine)
            continue;
        for (QSyntaxHighlighter* highlighter : highlighters)
            highlighter->rehighlightBlock(block);
        // A highlighter that marks no spelling (none attached yet) has nothing more to do here.
        if (!dynamic_cast<const TSpellMarks*>(block.userData())) {
            auto* done = new TSpellMarks;
            done->Whole = true;
            block.setUserData(done);
        }
    }
}

TSpellScope::TSlice TSpellScope::SliceOf(const QTextBlock& Block, const QString& Text) {
    const int n = static_cast<int>(Text.size());
    const TSpellScope* scope =
        Block.document() ? Block.document()->findChild<TSpellScope*>(ScopeName, Qt::FindDirectChildrenOnly)
                         : nullptr;
    if (!scope)
        return {0, n};
    const int position = Block.position();
    // The document range becomes offsets in this block: a range of 1000 to 5000 and a block at 900
    // with 300 characters give 100 to 300, so Whole is false; a block at 1200 of the same length
    // gives 0 to 300 and is whole.
    const int from = std::clamp(scope->FFrom - position, 0, n);
    const int to = std::clamp(scope->FTo - position, 0, n);
    auto* marks = dynamic_cast<TSpellMarks*>(Block.userData());
    if (from >= to) {
        // Unmarked, and so checked when it comes into view.
        if (marks)
            marks->Whole = false, marks->Generation = -1;
        return {0, 0};
    }
    if (!marks) {
        marks = new TSpellMarks;
        QTextBlock(Block).setUserData(marks);
    }
    marks->Whole = from == 0 && to == n;
    marks->Generation = scope->FGeneration;
    // A word cut by the edge of the range would be checked as a fragment, so the slice grows to
    // white space.
    return WholeWordsAround(Text, from, to);
}

// Widens From and To to the nearest white space, by at most Reach characters each way so that a
// huge line without spaces is not walked through; a longer run can still be cut inside a word. In
// "egy kutya fut", 6 and 6 become 4 and 9, the word "kutya".
TSpellScope::TSlice WholeWordsAround(const QString& Text, int From, int To) {
    constexpr int Reach = 64;
    const int n = static_cast<int>(Text.size());
    int from = std::clamp(From, 0, n);
    int to = std::clamp(To, from, n);
    for (int k = 0; from > 0 && k < Reach && !Text.at(from - 1).isSpace(); ++k)
        --from;
    for (int k = 0; to < n && k < Reach && !Text.at(to).isSpace(); ++k)
        ++to;
    return {from, to};
}

QTextCharFormat MisspelledFormat() {
    QTextCharFormat format;
    // IsMisspelledFormat knows a marked word by this style; with another one here MisspelledAt
    // would find no word in a multi-line box.
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(Qt::red);
    return format;
}

// ---- TSpellHighlighter ----

TSpellHighlighter::TSpellHighlighter(QTextDocument* Document, TSpellChecker& Checker)
    : QSyntaxHighlighter(Document), FChecker(&Checker) {}

void TSpellHighlighter::highlightBlock(const QString& Text) {
    const QTextCharFormat wrong = MisspelledFormat();
    if (!FChecker)
        return;
    const TSpellScope::TSlice slice = TSpellScope::SliceOf(currentBlock(), Text);
    if (slice.To <= slice.From)
        return;
    // Misspelled counts from the start of the slice, setFormat from the start of the block: a word
    // at 5 in a slice from 40 is marked at 45.
    for (const TWordSpan& word : FChecker->Misspelled(Text.mid(slice.From, slice.To - slice.From)))
        setFormat(slice.From + static_cast<int>(word.Start), static_cast<int>(word.Length), wrong);
}

// ---- TSpelling ----

TSpelling::TSpelling(QWidget* Box, TSpellChecker& Checker) : QObject(Box), FChecker(&Checker) {
    connect(&Checker, &TSpellChecker::PersonalListChanged, this, &TSpelling::Recheck);
}

TSpelling* TSpelling::Attach(QPlainTextEdit* Edit, TSpellChecker& Checker, bool AddHighlighter) {
    auto* spelling = new TSpelling(Edit, Checker);
    spelling->FPlain = Edit;
    TSpellScope::Attach(Edit);
    // Without it the document's own highlighter has to set the MisspelledFormat underline, or the
    // context menu offers no corrections.
    if (AddHighlighter)
        new TSpellHighlighter(Edit->document(), Checker);
    // The menu event of a mouse click arrives at the viewport, that of a key at the box itself, so
    // both are watched.
    Edit->installEventFilter(spelling);
    Edit->viewport()->installEventFilter(spelling);
    return spelling;
}

TSpelling* TSpelling::Attach(QLineEdit* Edit, TSpellChecker& Checker) {
    auto* spelling = new TSpelling(Edit, Checker);
    spelling->FLine = Edit;
    Edit->installEventFilter(spelling);
    connect(Edit, &QLineEdit::textChanged, spelling, [spelling] { spelling->UnderlineLineEdit(); });
    spelling->UnderlineLineEdit();
    return spelling;
}

void TSpelling::Recheck() {
    if (FLine) {
        UnderlineLineEdit();
    } else if (FPlain) {
        // New marks are no change of the text: the box's change signals stay quiet.
        const QSignalBlocker quiet(FPlain->document());
        // Each highlighter runs over the whole document, but where it asks SliceOf, blocks out of
        // range are not checked; their marks are reset for a later Update.
        for (QSyntaxHighlighter* highlighter : FPlain->document()->findChildren<QSyntaxHighlighter*>())
            highlighter->rehighlight();
    }
}

void TSpelling::UnderlineLineEdit() {
    if (!FLine || !FChecker)
        return;
    // A one-line box takes text formats only as input method attributes, placed from the cursor.
    QList<QInputMethodEvent::Attribute> attributes;
    const QTextCharFormat wrong = MisspelledFormat();
    const int cursor = FLine->cursorPosition();
    // With the cursor at 10, a word at 4 gets the start -6.
    for (const TWordSpan& word : FChecker->Misspelled(FLine->text()))
        attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                       static_cast<int>(word.Start) - cursor,
                                                       static_cast<int>(word.Length), wrong));
    // Sent even when the list is empty, since that clears underlines left from before; the empty
    // string leaves the text as it is.
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(FLine, &event);
}

// Gives a position in the box's whole text, also for a multi-line box. Both ends count: a word at
// 4 of length 5 is hit from 4 to 9, so a cursor just behind its last letter still finds it.
TSpelling::Found TSpelling::MisspelledAt(int Position) const {
    if (!FChecker)
        return {};
    if (FLine) {
        const QString text = FLine->text();
        for (const TWordSpan& word : FChecker->Misspelled(text))
            if (Position >= word.Start && Position <= word.Start + word.Length)
                return {static_cast<int>(word.Start), static_cast<int>(word.Length)};
        return {};
    }
    if (!FPlain)
        return {};
    const QTextBlock block = FPlain->document()->findBlock(Position);
    if (!block.isValid() || !block.layout())
        return {};
    const int inBlock = Position - block.position();
    // Only the words around the point: a line may be megabytes long.
    const QString text = block.text();
    const TSpellScope::TSlice around = WholeWordsAround(text, inBlock, inBlock);
    for (TWordSpan word : TSpellChecker::Words(text.mid(around.From, around.To - around.From))) {
        word.Start += around.From;
        if (inBlock < word.Start || inBlock > word.Start + word.Length)
            continue;
        // Only what the box's highlighter marked: the rest may be markup.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (IsMisspelledFormat(range.format) && range.start <= word.Start &&
                range.start + range.length >= word.Start + word.Length)
                return {block.position() + static_cast<int>(word.Start), static_cast<int>(word.Length)};
    }
    return {};
}

// Word must come from the text as it stands, because only its positions are used; inserting over
// the selection removes the old word.
void TSpelling::Replace(const Found& Word, const QString& By) {
    if (FLine) {
        FLine->setSelection(Word.Start, Word.Length);
        FLine->insert(By);
    } else if (FPlain) {
        QTextCursor cursor(FPlain->document());
        cursor.setPosition(Word.Start);
        cursor.setPosition(Word.Start + Word.Length, QTextCursor::KeepAnchor);
        cursor.insertText(By);
        FPlain->setTextCursor(cursor);
    }
}

// The caller owns the menu and must have a live box, as FPlain is used without a test when FLine
// is null. Entries for the word are placed above the standard ones, with a separator between.
QMenu* TSpelling::ContextMenu(const QPoint& Pos) {
    QMenu* menu = nullptr;
    int position = 0;
    if (FLine) {
        menu = FLine->createStandardContextMenu();
        position = FLine->cursorPositionAt(Pos);
    } else {
        menu = FPlain->createStandardContextMenu(Pos);
        position = FPlain->cursorForPosition(Pos).position();
    }
    menu->setObjectName(QStringLiteral("SpellingMenu"));
    const Found word = MisspelledAt(position);
    if (word.Start < 0 || !FChecker || !FChecker->Available())
        return menu;
    const QString text = FLine ? FLine->text().mid(word.Start, word.Length) : [&] {
        QTextCursor cursor(FPlain->document());
        cursor.setPosition(word.Start);
        cursor.setPosition(word.Start + word.Length, QTextCursor::KeepAnchor);
        return cursor.selectedText();
    }();
    QAction* first = menu->actions().value(0);
    QList<QAction*> added;
    const QStringList suggestions = FChecker->Suggestions(text);
    for (const QString& suggestion : suggestions) {
        auto* action = new QAction(suggestion, menu);
        QFont font = action->font();
        font.setBold(true);
        action->setFont(font);
        connect(action, &QAction::triggered, this,
                [this, word, suggestion] { Guarded([&] { Replace(word, suggestion); }); });
        added << action;
    }
    if (suggestions.isEmpty()) {
        auto* none = new QAction(QStringLiteral("Nincs javaslat"), menu);
        none->setEnabled(false);
        added << none;
    }
    auto* add = new QAction(QStringLiteral("&Hozzáadás a szótárhoz"), menu);
    add->setObjectName(QStringLiteral("AddToDictionary"));
    connect(add, &QAction::triggered, this, [this, text] {
        Guarded([&] {
            if (FChecker)
                FChecker->AddToPersonal(text);
        });
    });
    added << add;
    menu->insertActions(first, added);
    menu->insertSeparator(first);
    return menu;
}

bool TSpelling::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(Watched, Event);
    auto* event = static_cast<QContextMenuEvent*>(Event);
    QWidget* box = FLine ? static_cast<QWidget*>(FLine) : (FPlain ? FPlain->viewport() : nullptr);
    if (!box)
        return false;
    // ContextMenu expects viewport coordinates for a multi-line box, whichever of the two watched
    // objects got the event, so the point is mapped from the screen.
    QPoint pos = box->mapFromGlobal(event->globalPos());
    // From the keyboard the menu is for the text cursor's word.
    if (event->reason() == QContextMenuEvent::Keyboard)
        pos = FLine ? FLine->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()
                    : FPlain->cursorRect().center();
    QMenu* menu = ContextMenu(pos);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    // Returning true keeps the box from opening its own standard menu as well.
    return true;
}
