#include "editor/TextSearch.h"

TTextSearch::TTextSearch(const QString& Pattern, const TSearchOptions& Options)
    : FOptions(Options), FEmpty(Pattern.isEmpty()) {
    QString pattern = Options.RegularExpression ? Pattern : QRegularExpression::escape(Pattern);
    if (Options.WholeWord)
        pattern = QStringLiteral("(?<!\\w)(?:") + pattern + QStringLiteral(")(?!\\w)");
    QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
    if (!Options.MatchCase)
        flags |= QRegularExpression::CaseInsensitiveOption;
    // "^" and "$" stand for the ends of lines, as in the editors users know.
    if (Options.RegularExpression)
        flags |= QRegularExpression::MultilineOption;
    FExpression = QRegularExpression(pattern, flags);
}

bool TTextSearch::IsValid() const {
    return !FEmpty && FExpression.isValid();
}

QString TTextSearch::ErrorText() const {
    return FExpression.isValid() ? QString() : FExpression.errorString();
}

std::optional<TTextMatch> TTextSearch::Find(const QString& Text, qsizetype From) const {
    if (!IsValid())
        return std::nullopt;
    From = qBound<qsizetype>(0, From, Text.size());
    if (!FOptions.Backward) {
        auto next = [&](qsizetype Start) -> std::optional<TTextMatch> {
            QRegularExpressionMatchIterator it = FExpression.globalMatch(Text, Start);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                if (m.capturedLength() > 0)
                    return TTextMatch{m.capturedStart(), m.capturedLength()};
            }
            return std::nullopt;
        };
        if (auto found = next(From))
            return found;
        if (FOptions.Wrap && From > 0)
            return next(0);
        return std::nullopt;
    }
    std::optional<TTextMatch> before, last;
    QRegularExpressionMatchIterator it = FExpression.globalMatch(Text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() == 0)
            continue;
        const TTextMatch match{m.capturedStart(), m.capturedLength()};
        if (match.Start < From)
            before = match;
        last = match;
    }
    if (before)
        return before;
    return FOptions.Wrap ? last : std::nullopt;
}

bool TTextSearch::IsMatch(const QString& Text, const TTextMatch& Match) const {
    if (!IsValid() || Match.Length == 0)
        return false;
    // Matched in place, so that look-behind sees the text before.
    const QRegularExpressionMatch m = FExpression.match(Text, Match.Start);
    return m.hasMatch() && m.capturedStart() == Match.Start && m.capturedLength() == Match.Length;
}

QString TTextSearch::ReplacementFor(const QString& Text, const TTextMatch& Match,
                                    const QString& Replacement) const {
    if (!FOptions.RegularExpression)
        return Replacement;
    const QRegularExpressionMatch m = FExpression.match(Text, Match.Start);
    QString result;
    for (qsizetype i = 0; i < Replacement.size(); ++i) {
        const QChar c = Replacement[i];
        if (c == u'\\' && i + 1 < Replacement.size()) {
            const QChar next = Replacement[i + 1];
            if (next.isDigit()) {
                result += m.captured(next.digitValue());
                ++i;
                continue;
            }
            if (next == u'\\') {
                result += u'\\';
                ++i;
                continue;
            }
            if (next == u'n') {
                result += u'\n';
                ++i;
                continue;
            }
            if (next == u't') {
                result += u'\t';
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QList<TTextReplacement> TTextSearch::ReplaceAll(const QString& Text, const QString& Replacement) const {
    QList<TTextReplacement> all;
    if (!IsValid())
        return all;
    QRegularExpressionMatchIterator it = FExpression.globalMatch(Text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() == 0)
            continue;
        const TTextMatch match{m.capturedStart(), m.capturedLength()};
        all.append({match, ReplacementFor(Text, match, Replacement)});
    }
    return all;
}
