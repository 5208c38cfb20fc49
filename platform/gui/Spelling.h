#pragma once
// Spelling in the windows' text boxes: misspelled words underlined with a red wave, and at the
// top of the box's context menu the suggestions and "Hozzáadás a szótárhoz".

#include <QObject>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTextBlock;
class QTimer;
class TSpellChecker;

// The look of a misspelled word.
QTextCharFormat MisspelledFormat();

// The part of a document that spelling marks: what its box shows and a screen's worth around it,
// so that a text of any size keeps the window answering. A document without one is marked whole.
// The rest is marked as it comes into view.
class TSpellScope : public QObject {
    Q_OBJECT
public:
    static void Attach(QPlainTextEdit* Edit);
    // Called by a highlighter for the block it is marking: the part of Text, the block's text, to
    // check, as [From, To) of the block, widened to whole words.
    struct TSlice {
        int From = 0;
        int To = 0;
    };
    static TSlice SliceOf(const QTextBlock& Block, const QString& Text);

    // At least this many characters each side of what is shown.
    static constexpr int Margin = 20000;
    // A longer line is marked only where it is edited, not as it scrolls into view.
    static constexpr int LongLine = 256 * 1024;

private:
    explicit TSpellScope(QPlainTextEdit* Edit);
    void Schedule();
    void Update();

    QPointer<QPlainTextEdit> FEdit;
    QTimer* FTimer = nullptr;
    int FFrom = 0;
    int FTo = 2 * Margin;
    int FGeneration = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// The stretch of Text around [From, To) widened to whole words (a bounded way: a "word" longer
// than that is not one).
TSpellScope::TSlice WholeWordsAround(const QString& Text, int From, int To);

// Marks the misspelled words of a plain text.
class TSpellHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    TSpellHighlighter(QTextDocument* Document, TSpellChecker& Checker);

protected:
    void highlightBlock(const QString& Text) override;

private:
    QPointer<TSpellChecker> FChecker;
};

// Spelling for one box. For a plain text box the words that its highlighter underlined are the
// misspelled ones (so a box that checks only part of its text, like an HTML source, keeps that);
// a one-line box is checked and underlined here.
class TSpelling : public QObject {
    Q_OBJECT
public:
    // Adds a TSpellHighlighter unless the box's document already has a highlighter that marks
    // words with MisspelledFormat.
    static TSpelling* Attach(QPlainTextEdit* Edit, TSpellChecker& Checker, bool AddHighlighter = true);
    static TSpelling* Attach(QLineEdit* Edit, TSpellChecker& Checker);

    // The context menu for a point of the box (its own coordinates, the viewport's for a plain
    // text box): for a misspelled word there, its suggestions (or "Nincs javaslat") and
    // "Hozzáadás a szótárhoz" above the box's own entries. The caller owns the menu.
    QMenu* ContextMenu(const QPoint& Pos);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TSpelling(QWidget* Box, TSpellChecker& Checker);
    void Recheck();
    void UnderlineLineEdit();
    // The misspelled word at Position of the box's text, or an empty span.
    struct Found {
        int Start = -1;
        int Length = 0;
    };
    Found MisspelledAt(int Position) const;
    void Replace(const Found& Word, const QString& By);

    QPointer<QPlainTextEdit> FPlain;
    QPointer<QLineEdit> FLine;
    QPointer<TSpellChecker> FChecker;
};
