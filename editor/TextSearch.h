#pragma once
// Finding and replacing in the editor's text: case, whole words and regular expressions, going
// round the end of the text when asked. A search runs within a time budget: an expression that
// backtracks without end over a long text gives up (GaveUp) instead of freezing the window.

#include "platform/core/TextSpan.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>

struct TSearchOptions {
    bool MatchCase = false;
    bool WholeWord = false;
    bool RegularExpression = false;
    // At the end (or the start, going back) the search goes on from the other end.
    bool Wrap = true;
    bool Backward = false;
};

// A match: the span it covers.
using TTextMatch = TTextSpan;

// One replacement: the match and the text it becomes.
struct TTextReplacement {
    TTextMatch Match;
    QString By;
};

class TTextSearch {
public:
    // The time one call may take, in milliseconds.
    static constexpr int DefaultBudgetMs = 1000;

    TTextSearch(const QString& Pattern, const TSearchOptions& Options, int BudgetMs = DefaultBudgetMs);

    // False for an empty pattern or a regular expression that does not compile; ErrorText says
    // why in the latter case.
    bool IsValid() const;
    QString ErrorText() const;

    // The next match after From (going back: the last one that starts before From), going round
    // when Wrap allows. Empty matches are skipped.
    std::optional<TTextMatch> Find(const QString& Text, qsizetype From) const;
    // Whether exactly Text[Match] is a match (the selection that "Csere" replaces).
    bool IsMatch(const QString& Text, const TTextMatch& Match) const;
    // What Match becomes: Replacement as it stands, or with \0 ... \9 taking the captured
    // parts when the pattern is a regular expression.
    QString ReplacementFor(const QString& Text, const TTextMatch& Match, const QString& Replacement) const;
    // Every match of the text, front to back, with its replacement; none when it gave up.
    QList<TTextReplacement> ReplaceAll(const QString& Text, const QString& Replacement) const;

    // Whether the last call above ran out of its budget (or past the engine's own limits)
    // before it knew its answer; its result then says nothing was found.
    bool GaveUp() const { return FGaveUp; }

private:
    struct TCompiled;
    struct TRun;
    // One match from Start: its captured ranges (start, end) in Groups; false when none.
    bool MatchFrom(TRun& Run, const QString& Text, qsizetype Start, bool Anchored,
                   QList<qsizetype>* Groups) const;

    QRegularExpression FExpression;
    std::shared_ptr<TCompiled> FCompiled;
    TSearchOptions FOptions;
    bool FEmpty = true;
    int FBudgetMs;
    mutable bool FGaveUp = false;
};
