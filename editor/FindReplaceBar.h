#pragma once
// The editor's find and replace bar under the source text: what to find, what to put in its
// place, match case, whole word, regular expression, going round; Esc closes it.

#include "editor/TextSearch.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFindReplaceBar : public QWidget {
    Q_OBJECT
public:
    TFindReplaceBar(QPlainTextEdit* Edit, QWidget* Parent);

    // "Keresés": the bar without its replace row; "Csere": with it. The selected text of the box
    // (one line of it) becomes the text to find.
    void OpenFind();
    void OpenReplace();
    void Close();

    // Select the next (previous) match; false and "Nincs találat" when there is none.
    bool FindNext();
    bool FindPrevious();
    // Replaces the selection when it is a match, then selects the next match.
    void ReplaceOne();
    // Replaces every match in one step that one undo takes back; returns how many.
    int ReplaceAllMatches();

    TSearchOptions Options() const;

    QLineEdit* FindEdit() const { return FFind; }
    QLineEdit* ReplaceEdit() const { return FReplace; }
    QCheckBox* MatchCaseBox() const { return FMatchCase; }
    QCheckBox* WholeWordBox() const { return FWholeWord; }
    QCheckBox* RegularExpressionBox() const { return FRegularExpression; }
    QCheckBox* WrapBox() const { return FWrap; }
    // "Nincs találat", "3 csere", a regular expression's fault, or empty.
    // What the bar says when a search ran out of its time budget.
    static QString GaveUpText();
    QString ResultText() const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Open(bool Replace);
    bool Find(bool Backward);
    // The search for the bar's text, or nothing (with the reason shown) when it cannot run.
    std::optional<TTextSearch> Search(bool Backward);
    void ShowResult(const QString& Text);

    QPlainTextEdit* FEdit;
    QLineEdit* FFind;
    QLineEdit* FReplace;
    QWidget* FReplaceRow;
    QCheckBox* FMatchCase;
    QCheckBox* FWholeWord;
    QCheckBox* FRegularExpression;
    QCheckBox* FWrap;
    QLabel* FResult;
};
