/*
 * Keeps an HTML source in a plain text box and colours it. Lines are single breaks inside the box
 * and CR LF outside, and the capacity is counted in the outside form, so every length here adds
 * one for each break. SetText and Text convert between the two forms, while typing and pasting are
 * measured by Fits before the base class changes anything. The highlighter works block by block as
 * a small state machine, handing on in each block's state what the line end was inside.
 */
#include "HtmlMemo.h"

#include "platform/core/LineBreaks.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"
#include "platform/gui/SpellChecker.h"
#include "platform/gui/Spelling.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>

namespace {
// The text box breaks lines at U+2028 and U+2029; read from a file they stand in the box as
// these two noncharacters and go back out as they came.
constexpr char16_t HeldLineSeparator = 0xfdee;
constexpr char16_t HeldParagraphSeparator = 0xfdef;

// Called from event handlers, which an exception must not leave in Qt, so it is thrown inside
// Guarded and the callers simply return afterwards.
void RefuseTooLong() {
    Guarded([] { throw Exception(TextExceedsMemoCapacity); });
}
} // namespace

// Goes by way of lone LF: widening the LF of an existing CR LF directly would give CR CR LF.
QString AdjustLineBreaks(const QString& Text) {
    QString result = WithLfLineBreaks(Text);
    result.replace(u'\n', QStringLiteral("\r\n"));
    return result;
}

// ---- THtmlMemo ----

THtmlMemo::THtmlMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    // Measured after setFont, so a tab is four spaces wide in the fixed font.
    setTabStopDistance(fontMetrics().horizontalAdvance(u' ') * 4);
    // The document becomes its parent and deletes it.
    FHighlighter = new THtmlHighlighter(document());
}

QString THtmlMemo::Text() const {
    // The raw text keeps non-breaking spaces, which the plain-text form would turn into spaces.
    QString text = document()->toRawText();
    QString result;
    // Each break grows from one character to two, so one extra per block is enough.
    result.reserve(text.size() + blockCount());
    for (const QChar c : std::as_const(text)) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0: // frame boundaries
        case 0xfdd1:
            result += QStringLiteral("\r\n");
            break;
        case HeldLineSeparator:
            result += QChar::LineSeparator;
            break;
        case HeldParagraphSeparator:
            result += QChar::ParagraphSeparator;
            break;
        default:
            result += c;
        }
    }
    return result;
}

// The document counts a closing separator that is not part of the text, hence the first -1. For
// "ab", break, "c" that is 5 - 1 + 2 - 1 = 5, the length of "ab\r\nc".
qsizetype THtmlMemo::TextLength() const {
    return document()->characterCount() - 1 + blockCount() - 1;
}

void THtmlMemo::SetText(const QString& Value) {
    const QString internal = WithLfLineBreaks(Value);
    // Thrown before anything is touched, which is what leaves the old text in place.
    if (internal.size() + internal.count(u'\n') > MaxLength)
        throw Exception(TextExceedsMemoCapacity);
    // Returning here spares the undo history and the cursor, which setPlainText would reset. The
    // comparison uses the text before the separators are swapped, because Text() gives them back
    // in their own form.
    if (AdjustLineBreaks(internal) == Text())
        return;
    QString held = internal;
    held.replace(QChar::LineSeparator, QChar(HeldLineSeparator));
    held.replace(QChar::ParagraphSeparator, QChar(HeldParagraphSeparator));
    setPlainText(held);
}

// The selection is about to be replaced, so its length is taken off first. Its breaks appear as
// paragraph separators and count two: with the box full and "a", break, "b" selected, 4 characters
// still fit.
bool THtmlMemo::Fits(const QString& Inserted) const {
    const QString selected = textCursor().selectedText();
    const qsizetype removed = selected.size() + selected.count(QChar::ParagraphSeparator);
    const QString added = WithLfLineBreaks(Inserted);
    return TextLength() - removed + added.size() + added.count(u'\n') <= MaxLength;
}

void THtmlMemo::keyPressEvent(QKeyEvent* Event) {
    const QString text = Event->text();
    // Arrow keys have no text, and Backspace or Escape give control characters, so they pass even
    // when the box is full. Enter is measured as two characters.
    if (!text.isEmpty() && (text[0].isPrint() || text[0] == u'\r' || text[0] == u'\t') && !isReadOnly() &&
        !Fits(text)) {
        Event->accept();
        RefuseTooLong();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

// Qt brings both pasted and dropped content through here.
void THtmlMemo::insertFromMimeData(const QMimeData* Source) {
    if (Source && Source->hasText() && !Fits(Source->text())) {
        RefuseTooLong();
        return;
    }
    QPlainTextEdit::insertFromMimeData(Source);
}

// ---- THtmlHighlighter ----

namespace {
// A block's state: what the end of the line is inside, and whether that lies within a script or
// style element, whose text is code rather than words.
enum TState { Normal = 0, InComment = 1, InTag = 2, InDoubleQuoted = 3, InSingleQuoted = 4, InRawText = 5 };
// Stored above the four bits of TState, so both fit in the one number a block can keep.
enum TRaw { NoRaw = 0, Script = 1, Style = 2 };

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':' || c == u'.';
}
} // namespace

THtmlHighlighter::THtmlHighlighter(QTextDocument* Document) : QSyntaxHighlighter(Document) {
    TagFormat.setForeground(QColor(0x1f, 0x4e, 0x9c));
    AttributeFormat.setForeground(QColor(0x8a, 0x3b, 0x8f));
    StringFormat.setForeground(QColor(0x2e, 0x7d, 0x32));
    CommentFormat.setForeground(QColor(0x80, 0x80, 0x80));
    CommentFormat.setFontItalic(true);
}

void THtmlHighlighter::SetSpellChecker(TSpellChecker* Checker) {
    // A guarded pointer: when the checker is destroyed it turns null, and MarkSpelling then marks
    // nothing.
    FSpellChecker = Checker;
    // New marks are no change of the text.
    const QSignalBlocker quiet(document());
    rehighlight();
}

// Cuts the stretch down to the slice first. Word positions count from the start of the cut piece,
// so a word at 3 in a piece from column 10 is marked at column 13.
void THtmlHighlighter::MarkSpelling(const QString& Text, int From, int To) {
    From = std::max(From, FSlice.From);
    To = std::min(To, FSlice.To);
    if (!FSpellChecker || To <= From)
        return;
    const QTextCharFormat wrong = MisspelledFormat();
    for (const TWordSpan& word : FSpellChecker->Misspelled(Text.mid(From, To - From)))
        setFormat(From + static_cast<int>(word.Start), static_cast<int>(word.Length), wrong);
}

void THtmlHighlighter::highlightBlock(const QString& Text) {
    // Worked out once for the block, because the loop may call MarkSpelling for several stretches
    // of it.
    FSlice = FSpellChecker ? TSpellScope::SliceOf(currentBlock(), Text) : TSpellScope::TSlice{};
    // The state is -1 before the first block, which counts as plain text.
    const int previous = previousBlockState() < 0 ? Normal : previousBlockState();
    int state = previous & 15;
    int raw = previous >> 4;
    const int n = static_cast<int>(Text.size());
    int i = 0;
    // Each round moves i forward or changes the state, and this is what ends the loop. An empty
    // line skips it and hands on the previous state unchanged.
    while (i < n) {
        switch (state) {
        case InComment: {
            const int end = static_cast<int>(Text.indexOf(QLatin1String("-->"), i));
            const int stop = end < 0 ? n : end + 3;
            setFormat(i, stop - i, CommentFormat);
            i = stop;
            if (end >= 0)
                state = Normal;
            break;
        }
        case InRawText: {
            const QLatin1String close = raw == Script ? QLatin1String("</script") : QLatin1String("</style");
            const int end = static_cast<int>(Text.indexOf(close, i, Qt::CaseInsensitive));
            if (end < 0) {
                i = n;
                break;
            }
            // Stays in front of the end tag, so that Normal colours it like other tags. With raw
            // cleared, its ">" leads back to plain text.
            i = end;
            state = Normal;
            raw = NoRaw;
            break;
        }
        case Normal: {
            const int open = static_cast<int>(Text.indexOf(u'<', i));
            if (open < 0) {
                MarkSpelling(Text, i, n);
                i = n;
                break;
            }
            if (Text.mid(open, 4) == QLatin1String("<!--")) {
                MarkSpelling(Text, i, open);
                state = InComment;
                // Coloured here because InComment starts after these four characters, so the
                // dashes of "<!-->" do not close the comment they open.
                setFormat(open, 4, CommentFormat);
                i = open + 4;
                break;
            }
            int j = open + 1;
            const bool closing = j < n && Text[j] == u'/';
            if (j < n && (Text[j] == u'/' || Text[j] == u'!' || Text[j] == u'?'))
                ++j;
            if (j >= n || !Text[j].isLetter()) {
                // A "<" in the text, not a tag.
                MarkSpelling(Text, i, open + 1);
                i = open + 1;
                break;
            }
            MarkSpelling(Text, i, open);
            const int nameStart = j;
            while (j < n && IsNameChar(Text[j]))
                ++j;
            const QString name = Text.mid(nameStart, j - nameStart);
            // Only remembered here; it takes effect at the ">", so the attributes of the script
            // tag are still coloured, even when they run over several lines.
            if (!closing && name.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0)
                raw = Script;
            else if (!closing && name.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0)
                raw = Style;
            setFormat(open, j - open, TagFormat);
            state = InTag;
            i = j;
            break;
        }
        case InTag: {
            const QChar c = Text[i];
            if (c == u'>') {
                setFormat(i, 1, TagFormat);
                state = raw == NoRaw ? Normal : InRawText;
                ++i;
            } else if ((c == u'/' || c == u'?') && i + 1 < n && Text[i + 1] == u'>') {
                // A self-closed tag has no content, so "<script/>" does not turn what follows into
                // raw text.
                setFormat(i, 2, TagFormat);
                state = Normal;
                raw = NoRaw;
                i += 2;
            } else if (c == u'"' || c == u'\'') {
                state = c == u'"' ? InDoubleQuoted : InSingleQuoted;
                setFormat(i, 1, StringFormat);
                ++i;
            } else if (IsNameChar(c)) {
                int j = i;
                // Unquoted values take this path too: in width=50 both words get the attribute
                // colour, and the "=" gets none.
                while (j < n && IsNameChar(Text[j]))
                    ++j;
                setFormat(i, j - i, AttributeFormat);
                i = j;
            } else {
                ++i;
            }
            break;
        }
        case InDoubleQuoted:
        case InSingleQuoted: {
            // Only the quote that opened the value ends it, so the apostrophe in "it's" stays
            // inside.
            const QChar quote = state == InDoubleQuoted ? u'"' : u'\'';
            const int end = static_cast<int>(Text.indexOf(quote, i));
            const int stop = end < 0 ? n : end + 1;
            setFormat(i, stop - i, StringFormat);
            i = stop;
            if (end >= 0)
                state = InTag;
            break;
        }
        }
    }
    // A line ending within a script's start tag stores 2 | (1 << 4) = 18, which the next line
    // splits back into 2 and 1. When the stored value changes, Qt highlights the next block again,
    // so an opened comment spreads downwards.
    setCurrentBlockState(state | (raw << 4));
}
