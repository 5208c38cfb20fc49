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
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace {
bool IsMisspelledFormat(const QTextCharFormat& Format) {
    return Format.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
}
} // namespace

QTextCharFormat MisspelledFormat() {
    QTextCharFormat format;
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
    for (const TWordSpan& word : FChecker->Misspelled(Text))
        setFormat(static_cast<int>(word.Start), static_cast<int>(word.Length), wrong);
}

// ---- TSpelling ----

TSpelling::TSpelling(QWidget* Box, TSpellChecker& Checker) : QObject(Box), FChecker(&Checker) {
    connect(&Checker, &TSpellChecker::PersonalListChanged, this, &TSpelling::Recheck);
}

TSpelling* TSpelling::Attach(QPlainTextEdit* Edit, TSpellChecker& Checker, bool AddHighlighter) {
    auto* spelling = new TSpelling(Edit, Checker);
    spelling->FPlain = Edit;
    if (AddHighlighter)
        new TSpellHighlighter(Edit->document(), Checker);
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
    for (const TWordSpan& word : FChecker->Misspelled(FLine->text()))
        attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                       static_cast<int>(word.Start) - cursor,
                                                       static_cast<int>(word.Length), wrong));
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(FLine, &event);
}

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
    for (const TWordSpan& word : TSpellChecker::Words(block.text())) {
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
    QPoint pos = box->mapFromGlobal(event->globalPos());
    // From the keyboard the menu is for the text cursor's word.
    if (event->reason() == QContextMenuEvent::Keyboard)
        pos = FLine ? FLine->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()
                    : FPlain->cursorRect().center();
    QMenu* menu = ContextMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    return true;
}
