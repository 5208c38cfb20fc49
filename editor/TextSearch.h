#pragma once
// Finding and replacing in the editor's text: case, whole words and regular expressions, going
// round the end of the text when asked.

#include "platform/core/TextSpan.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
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
    TTextSearch(const QString& Pattern, const TSearchOptions& Options);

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
    // Every match of the text, front to back, with its replacement.
    QList<TTextReplacement> ReplaceAll(const QString& Text, const QString& Replacement) const;

private:
    QRegularExpression FExpression;
    TSearchOptions FOptions;
    bool FEmpty = true;
};
