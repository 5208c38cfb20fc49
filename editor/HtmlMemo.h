#pragma once
// The editor's text box: an HTML source text with CR LF line ends, a capacity limit, a
// fixed-width font and light highlighting of tags, attributes, strings and comments, and of the
// misspelled words of the text outside tags.

#include "platform/gui/Spelling.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// The refusal of a text larger than the capacity.
inline constexpr const char* TextExceedsMemoCapacity = "Text exceeds memo capacity";

class THtmlHighlighter;
class TSpellChecker;

class THtmlMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    // Far above any real page, small enough to stay responsive.
    static constexpr qsizetype DefaultMaxLength = 16 * 1024 * 1024;

    explicit THtmlMemo(QWidget* Parent = nullptr);

    // The text as it stands, lines separated by CR LF, nothing added at the end.
    QString Text() const;
    // Lone CR and lone LF become CR LF. A text equal to the present one changes nothing;
    // a text longer than MaxLength raises Exception "Text exceeds memo capacity" and
    // leaves the text as it was.
    void SetText(const QString& Value);
    // The length of Text() (a line break counts two), without building it.
    qsizetype TextLength() const;

    // Characters of Text() the box holds at most.
    qsizetype MaxLength = DefaultMaxLength;

    THtmlHighlighter* Highlighter() const { return FHighlighter; }

protected:
    // Typing and pasting past the capacity are refused through the default error report.
    void keyPressEvent(QKeyEvent* Event) override;
    void insertFromMimeData(const QMimeData* Source) override;

private:
    bool Fits(const QString& Inserted) const;
    THtmlHighlighter* FHighlighter = nullptr;
};

// Line ends made CR LF (lone CR and lone LF included).
QString AdjustLineBreaks(const QString& Text);

class THtmlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit THtmlHighlighter(QTextDocument* Document);

    QTextCharFormat TagFormat, AttributeFormat, StringFormat, CommentFormat;

    // Misspelled words of the text (outside tags, comments, scripts and styles) underlined;
    // nullptr: none.
    void SetSpellChecker(TSpellChecker* Checker);

protected:
    void highlightBlock(const QString& Text) override;

private:
    void MarkSpelling(const QString& Text, int From, int To);
    QPointer<TSpellChecker> FSpellChecker;
    // The part of the current block that spelling marks.
    TSpellScope::TSlice FSlice;
};
