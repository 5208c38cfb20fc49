/*
 * Builds a find and replace bar for a plain text editor and carries out its commands. Each command
 * makes a new search from the present state of the controls, runs it over the editor's whole text,
 * turns the match into a cursor position and reports in the result label. The editor's selection
 * is what links one command to the next: it tells where searching goes on and which match a single
 * replace may change. Buttons call the commands directly, while keys pressed in the bar's controls
 * arrive through the event filter.
 */
#include "editor/FindReplaceBar.h"

#include "platform/gui/Keyboard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QPushButton* Button(const QString& Text, const QString& Name, QWidget* Parent) {
    auto* button = new QPushButton(Text, Parent);
    button->setObjectName(Name);
    // The ampersand only marks the shortcut letter and would be noise in the name a screen reader
    // speaks.
    button->setAccessibleName(QString(Text).remove(u'&'));
    // In a dialog, Enter could otherwise press one of these buttons while the focus is in a text
    // field.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* Check(const QString& Text, const QString& Name, QWidget* Parent) {
    auto* box = new QCheckBox(Text, Parent);
    box->setObjectName(Name);
    box->setAccessibleName(QString(Text).remove(u'&'));
    return box;
}

// The document's text with one character for each line break, as the document counts them.
QString DocumentText(const QPlainTextEdit* Edit) {
    return Edit->document()->toPlainText();
}
} // namespace

TFindReplaceBar::TFindReplaceBar(QPlainTextEdit* Edit, QWidget* Parent) : QWidget(Parent), FEdit(Edit) {
    setObjectName(QStringLiteral("FindReplaceBar"));
    setAccessibleName(QStringLiteral("Keresés és csere"));

    auto* findLabel = new QLabel(QStringLiteral("&Keresés:"), this);
    FFind = new QLineEdit(this);
    FFind->setObjectName(QStringLiteral("FindEdit"));
    FFind->setAccessibleName(QStringLiteral("Keresett szöveg"));
    FFind->setClearButtonEnabled(true);
    // The clear button is a child that the line edit makes for itself, so it can be named only
    // after it has been enabled.
    for (QToolButton* clear : FFind->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("A keresett szöveg törlése"));
    findLabel->setBuddy(FFind);
    QPushButton* next = Button(QStringLiteral("Kö&vetkező"), QStringLiteral("FindNextButton"), this);
    next->setToolTip(QStringLiteral("A következő találat (F3, Enter)"));
    QPushButton* previous = Button(QStringLiteral("Elő&ző"), QStringLiteral("FindPreviousButton"), this);
    previous->setToolTip(QStringLiteral("Az előző találat (Shift+F3)"));
    FMatchCase = Check(QStringLiteral("Kis- és &nagybetű"), QStringLiteral("MatchCaseBox"), this);
    FWholeWord = Check(QStringLiteral("E&gész szó"), QStringLiteral("WholeWordBox"), this);
    FRegularExpression =
        Check(QStringLiteral("&Reguláris kifejezés"), QStringLiteral("RegularExpressionBox"), this);
    FWrap = Check(QStringLiteral("Kör&be"), QStringLiteral("WrapBox"), this);
    FWrap->setChecked(true);
    FWrap->setToolTip(QStringLiteral("A szöveg végén az elejéről folytatja"));
    FResult = new QLabel(this);
    FResult->setObjectName(QStringLiteral("FindResult"));
    // A long message is cut, not allowed to widen the window: the whole of it is in the tooltip.
    FResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Since the label's text no longer asks for any width, this minimum keeps some room for it.
    FResult->setMinimumWidth(120);
    FResult->setAccessibleName(QStringLiteral("Keresés eredménye"));
    QPushButton* close = Button(QStringLiteral("Bezárás"), QStringLiteral("FindCloseButton"), this);
    close->setToolTip(QStringLiteral("A sáv bezárása (Esc)"));

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(FFind, 1);
    findRow->addWidget(next);
    findRow->addWidget(previous);
    findRow->addWidget(FMatchCase);
    findRow->addWidget(FWholeWord);
    findRow->addWidget(FRegularExpression);
    findRow->addWidget(FWrap);
    findRow->addWidget(FResult);
    findRow->addWidget(close);

    // The replace controls sit in a widget of their own, so that Open can show or hide the whole
    // row with one call.
    FReplaceRow = new QWidget(this);
    auto* replaceLabel = new QLabel(QStringLiteral("Csere &erre:"), FReplaceRow);
    FReplace = new QLineEdit(FReplaceRow);
    FReplace->setObjectName(QStringLiteral("ReplaceEdit"));
    FReplace->setAccessibleName(QStringLiteral("Csere erre"));
    replaceLabel->setBuddy(FReplace);
    QPushButton* replace = Button(QStringLiteral("&Csere"), QStringLiteral("ReplaceButton"), FReplaceRow);
    replace->setToolTip(QStringLiteral("A kijelölt találat cseréje, majd a következő"));
    QPushButton* replaceAll =
        Button(QStringLiteral("Összes csere&je"), QStringLiteral("ReplaceAllButton"), FReplaceRow);
    auto* replaceRow = new QHBoxLayout(FReplaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->addWidget(replaceLabel);
    replaceRow->addWidget(FReplace, 1);
    replaceRow->addWidget(replace);
    replaceRow->addWidget(replaceAll);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    rows->addLayout(findRow);
    rows->addWidget(FReplaceRow);

    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(previous, &QPushButton::clicked, this, [this] { FindPrevious(); });
    connect(replace, &QPushButton::clicked, this, [this] { ReplaceOne(); });
    connect(replaceAll, &QPushButton::clicked, this, [this] { ReplaceAllMatches(); });
    connect(close, &QPushButton::clicked, this, [this] { Close(); });
    // A result belongs to the text it was found with, so any change of that text clears it,
    // including one made by Open.
    connect(FFind, &QLineEdit::textChanged, this, [this] { ShowResult(QString()); });
    // Esc closes the bar from any of its controls, as the page's find bar does.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    // An explicit hide keeps the bar closed when its parent is shown. The filters above reach only
    // the controls that exist by now; one created later would need its own.
    hide();
}

void TFindReplaceBar::OpenFind() {
    Open(false);
}

void TFindReplaceBar::OpenReplace() {
    Open(true);
}

void TFindReplaceBar::Open(bool Replace) {
    // The editor's selected text becomes the search text if it lies within one line. Qt marks a
    // line break in it with the paragraph separator, and such a selection leaves the previous
    // search text in place.
    const QString selected = FEdit->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        FFind->setText(selected);
    FReplaceRow->setVisible(Replace);
    show();
    FFind->setFocus();
    // Selected, so that typing replaces the old text at once.
    FFind->selectAll();
}

void TFindReplaceBar::Close() {
    hide();
    FEdit->setFocus();
}

TSearchOptions TFindReplaceBar::Options() const {
    // Backward has no control in the bar; Search sets it for each command.
    TSearchOptions options;
    options.MatchCase = FMatchCase->isChecked();
    options.WholeWord = FWholeWord->isChecked();
    options.RegularExpression = FRegularExpression->isChecked();
    options.Wrap = FWrap->isChecked();
    return options;
}

QString TFindReplaceBar::ResultText() const {
    return FResult->text();
}

void TFindReplaceBar::ShowResult(const QString& Text) {
    FResult->setText(Text);
    FResult->setToolTip(Text);
}

QString TFindReplaceBar::GaveUpText() {
    return QStringLiteral("A keresés túl sokáig tartott, abbahagyta");
}

// The common start of all commands: returns a search ready to run, or nothing after updating the
// result label, in which case the caller must stop without touching the text.
std::optional<TTextSearch> TFindReplaceBar::Search(bool Backward) {
    TSearchOptions options = Options();
    options.Backward = Backward;
    TTextSearch search(FFind->text(), options);
    if (!search.ErrorText().isEmpty()) {
        ShowResult(QStringLiteral("Hibás kifejezés: ") + search.ErrorText());
        return std::nullopt;
    }
    // Not usable, yet without an error to tell: the old result is cleared and no message is shown.
    if (!search.IsValid()) {
        ShowResult(QString());
        return std::nullopt;
    }
    return search;
}

bool TFindReplaceBar::Find(bool Backward) {
    const std::optional<TTextSearch> search = Search(Backward);
    if (!search)
        return false;
    const QTextCursor current = FEdit->textCursor();
    // Starting at the far edge of the selection keeps the current match from being found again.
    // With 10 to 13 selected, forward goes on from 13 and backward from 10.
    const qsizetype from = Backward ? current.selectionStart() : current.selectionEnd();
    const std::optional<TTextMatch> match = search->Find(DocumentText(FEdit), from);
    // Asked before looking at the match, so that a search cut short is not reported as one that
    // found nothing.
    if (search->GaveUp()) {
        ShowResult(GaveUpText());
        return false;
    }
    if (!match) {
        ShowResult(QStringLiteral("Nincs találat"));
        return false;
    }
    QTextCursor cursor(FEdit->document());
    // An index into DocumentText serves directly as a position in the document. The second call
    // keeps the anchor at the start, which selects the match.
    cursor.setPosition(static_cast<int>(match->Start));
    cursor.setPosition(static_cast<int>(match->Start + match->Length), QTextCursor::KeepAnchor);
    FEdit->setTextCursor(cursor);
    FEdit->ensureCursorVisible();
    // A match on the wrong side of the starting point can only come from wrapping. Searching
    // forward from 13, a match at 5 has wrapped; backward from 10, so has one at 10 or later.
    const bool wrapped = Backward ? match->Start >= from : match->Start < from;
    ShowResult(wrapped ? QStringLiteral("A keresés körbeért") : QString());
    return true;
}

bool TFindReplaceBar::FindNext() {
    return Find(false);
}

bool TFindReplaceBar::FindPrevious() {
    return Find(true);
}

// Replaces the selection only if it is itself a match, then moves on to the next one. With no
// match selected, the first call therefore only finds one, and the user sees it before a second
// call changes it.
void TFindReplaceBar::ReplaceOne() {
    const std::optional<TTextSearch> search = Search(false);
    if (!search)
        return;
    QTextCursor cursor = FEdit->textCursor();
    const QString text = DocumentText(FEdit);
    const TTextMatch selected{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    // The check and the replacement both work on the text as it was before the edit, where the
    // selection's positions still hold.
    const bool selectedMatches = cursor.hasSelection() && search->IsMatch(text, selected);
    if (search->GaveUp()) {
        ShowResult(GaveUpText());
        return;
    }
    if (selectedMatches) {
        // Inserting over a selection replaces it and leaves the cursor behind the new text, so
        // FindNext goes on from there and not inside what was just inserted. The cursor is a copy,
        // so it has to be set back into the editor.
        cursor.insertText(search->ReplacementFor(text, selected, FReplace->text()));
        FEdit->setTextCursor(cursor);
    }
    FindNext();
}

int TFindReplaceBar::ReplaceAllMatches() {
    const std::optional<TTextSearch> search = Search(false);
    if (!search)
        return 0;
    // The whole list is worked out on the unchanged text before the first edit, so inserted text
    // is not searched again.
    const QList<TTextReplacement> all = search->ReplaceAll(DocumentText(FEdit), FReplace->text());
    // Giving up leaves the document as it was, even if some matches had already been found.
    if (search->GaveUp()) {
        ShowResult(GaveUpText());
        return 0;
    }
    if (all.isEmpty()) {
        ShowResult(QStringLiteral("Nincs találat"));
        return 0;
    }
    // Back to front, so the places still ahead stay where they were found; one undo step.
    QTextCursor cursor(FEdit->document());
    cursor.beginEditBlock();
    // Relies on the list being in text order. With matches at 5 and 20 and a replacement three
    // characters longer, changing the first one first would move the second to 23.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        cursor.setPosition(static_cast<int>(it->Match.Start));
        cursor.setPosition(static_cast<int>(it->Match.Start + it->Match.Length), QTextCursor::KeepAnchor);
        cursor.insertText(it->By);
    }
    cursor.endEditBlock();
    ShowResult(QStringLiteral("%1 csere").arg(all.size()));
    return static_cast<int>(all.size());
}

// Returning true stops the event here; whatever is not handled goes on to the control as usual.
bool TFindReplaceBar::eventFilter(QObject* Watched, QEvent* Event) {
    switch (FindBarKey(Event)) {
    case TFindBarKey::None:
        break;
    // Swallowed without any action, so the control does not see it either.
    case TFindBarKey::Claimed:
        return true;
    case TFindBarKey::Close:
        Close();
        return true;
    case TFindBarKey::Next:
        // The same key finds from the search field and replaces from the replace field. With the
        // focus on a button or check box it keeps its normal effect.
        if (Watched == FFind) {
            FindNext();
            return true;
        }
        if (Watched == FReplace) {
            ReplaceOne();
            return true;
        }
        break;
    case TFindBarKey::Previous:
        // Searching backward by key works only from the search field; the replace field has no
        // backward counterpart.
        if (Watched == FFind) {
            FindPrevious();
            return true;
        }
        break;
    }
    return QWidget::eventFilter(Watched, Event);
}
