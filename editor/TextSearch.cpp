/*
 * Finds and replaces text with a PCRE2 expression under a time limit. The constructor turns the
 * pattern and options into one expression and compiles it twice: with Qt for validity and error
 * text, with PCRE2 for the matching. Each public search call sets up its own TRun, which holds the
 * clock and the engine's data, and passes it to MatchFrom for every attempt, so all attempts of a
 * call share one budget. Once a run is out of time, its remaining attempts fail at once, and the
 * call reports this through FGaveUp, which the next call resets.
 */
#include "editor/TextSearch.h"

#include <QElapsedTimer>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

// The compiled expression. PCRE2 itself, not QRegularExpression, so that a match can be stopped
// from inside: an automatic callout at each step of the pattern looks at the clock.
struct TTextSearch::TCompiled {
    pcre2_code* Code = nullptr;
    // The code belongs to this object, and copies of a TTextSearch share it through the shared
    // pointer, so it is freed once, with the last of them.
    ~TCompiled() { pcre2_code_free(Code); }
};

// One call's budget and the engine's per-call data.
struct TTextSearch::TRun {
    QElapsedTimer Clock;
    qint64 BudgetMs = 0;
    unsigned Steps = 0;
    bool OutOfTime = false;
    pcre2_match_data* Data = nullptr;
    pcre2_match_context* Context = nullptr;

    TRun(const pcre2_code* Code, int Budget) : BudgetMs(Budget) {
        Clock.start();
        Data = pcre2_match_data_create_from_pattern(Code, nullptr);
        Context = pcre2_match_context_create(nullptr);
        // The engine keeps the address of this run for the callout, so a TRun must not be copied
        // or moved.
        pcre2_set_callout(Context, &TRun::Callout, this);
    }
    ~TRun() {
        pcre2_match_context_free(Context);
        pcre2_match_data_free(Data);
    }
    // Once set, OutOfTime stays set, so a run that has expired cannot start matching again.
    bool Expired() {
        if (!OutOfTime && Clock.elapsed() > BudgetMs)
            OutOfTime = true;
        return OutOfTime;
    }
    // The mask lets every 4096th step through to the clock. The error code returned here ends
    // pcre2_match with that same negative value, which MatchFrom turns into OutOfTime.
    static int Callout(pcre2_callout_block*, void* Self) {
        auto* run = static_cast<TRun*>(Self);
        // The clock is read now and then: a step costs nanoseconds.
        if ((++run->Steps & 0xfff) == 0 && run->Expired())
            return PCRE2_ERROR_CALLOUT;
        return 0;
    }
};

TTextSearch::TTextSearch(const QString& Pattern, const TSearchOptions& Options, int BudgetMs)
    : FOptions(Options), FEmpty(Pattern.isEmpty()), FBudgetMs(BudgetMs) {
    QString pattern = Options.RegularExpression ? Pattern : QRegularExpression::escape(Pattern);
    // The inner group keeps alternatives together: without it, "cat|dog" would check only the left
    // side of "cat" and the right side of "dog". Look-arounds are used instead of \b so that a
    // pattern that begins or ends with a non-word character, such as "<b>", can match too.
    if (Options.WholeWord)
        pattern = QStringLiteral("(?<!\\w)(?:") + pattern + QStringLiteral(")(?!\\w)");
    QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
    // These options must say the same as the Qt flags above, or IsValid and the matching would
    // speak of different expressions. PCRE2_MATCH_INVALID_UTF lets a text with a lone surrogate be
    // searched instead of ending in an error.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT;
    if (!Options.MatchCase) {
        flags |= QRegularExpression::CaseInsensitiveOption;
        options |= PCRE2_CASELESS;
    }
    // "^" and "$" stand for the ends of lines, as in the editors users know.
    if (Options.RegularExpression) {
        flags |= QRegularExpression::MultilineOption;
        options |= PCRE2_MULTILINE;
    }
    // Qt's words for a pattern that does not compile.
    FExpression = QRegularExpression(pattern, flags);
    if (FEmpty || !FExpression.isValid())
        return;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()),
                                     PCRE2_SIZE(pattern.size()), options, &error, &offset, nullptr);
    if (!code)
        return;
    // The result may be ignored: without JIT code, pcre2_match interprets the pattern.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    FCompiled = std::make_shared<TCompiled>();
    FCompiled->Code = code;
}

bool TTextSearch::IsValid() const {
    return !FEmpty && FExpression.isValid() && FCompiled;
}

QString TTextSearch::ErrorText() const {
    return FExpression.isValid() ? QString() : FExpression.errorString();
}

bool TTextSearch::MatchFrom(TRun& Run, const QString& Text, qsizetype Start, bool Anchored,
                            QList<qsizetype>* Groups) const {
    // Many short matches may take long without one of them reaching the callout's clock check, so
    // the time is also looked at before each attempt.
    if (Run.OutOfTime || Run.Expired())
        return false;
    // An empty match would leave the loops in Find and ReplaceAll standing at the same position.
    const uint32_t options = PCRE2_NOTEMPTY | (Anchored ? PCRE2_ANCHORED : 0);
    const int rc = pcre2_match(FCompiled->Code, reinterpret_cast<PCRE2_SPTR>(Text.utf16()),
                               PCRE2_SIZE(Text.size()), PCRE2_SIZE(Start), options, Run.Data, Run.Context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    if (rc < 0) {
        // Out of time, or past the engine's own limits of depth and steps: no answer.
        Run.OutOfTime = true;
        return false;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(Run.Data);
    Groups->clear();
    // rc is one more than the highest group that took part, so later groups are missing from the
    // list, while skipped ones before it are -1, -1. For "(a)|(b)" on "b", rc is 3 and Groups is
    // 0, 1, -1, -1, 0, 1.
    for (int i = 0; i < rc; ++i) {
        const bool set = vector[2 * i] != PCRE2_UNSET;
        *Groups << (set ? qsizetype(vector[2 * i]) : -1) << (set ? qsizetype(vector[2 * i + 1]) : -1);
    }
    return true;
}

std::optional<TTextMatch> TTextSearch::Find(const QString& Text, qsizetype From) const {
    FGaveUp = false;
    if (!IsValid())
        return std::nullopt;
    TRun run(FCompiled->Code, FBudgetMs);
    QList<qsizetype> groups;
    From = qBound<qsizetype>(0, From, Text.size());
    auto found = [&] { return TTextMatch{groups[0], groups[1] - groups[0]}; };
    std::optional<TTextMatch> result;
    if (!FOptions.Backward) {
        if (MatchFrom(run, Text, From, false, &groups))
            result = found();
        else if (FOptions.Wrap && From > 0 && MatchFrom(run, Text, 0, false, &groups))
            result = found();
    } else {
        // The engine only searches forwards, so going back walks through the matches from the
        // start of the text. With matches at 2, 7 and 12, From = 7 gives 2; From = 2 gives none
        // before it, and Wrap takes the last one, 12.
        std::optional<TTextMatch> before, last;
        for (qsizetype at = 0; at <= Text.size() && MatchFrom(run, Text, at, false, &groups);
             at = groups[1]) {
            const TTextMatch match = found();
            if (match.Start < From)
                before = match;
            last = match;
        }
        result = before ? before : FOptions.Wrap ? last : std::nullopt;
    }
    // A walk that was cut short may hold a match that is not the nearest, so what was found is
    // dropped.
    if (run.OutOfTime) {
        FGaveUp = true;
        return std::nullopt;
    }
    return result;
}

bool TTextSearch::IsMatch(const QString& Text, const TTextMatch& Match) const {
    FGaveUp = false;
    if (!IsValid() || Match.Length == 0 || Match.Start < 0 || Match.Start > Text.size())
        return false;
    TRun run(FCompiled->Code, FBudgetMs);
    QList<qsizetype> groups;
    // Matched in place, so that look-behind sees the text before.
    const bool matched = MatchFrom(run, Text, Match.Start, true, &groups);
    FGaveUp = run.OutOfTime;
    // The expression decides the length: for "ab+" in "abb", a selection of only "ab" is refused,
    // because the match is 3 long.
    return matched && groups[1] - groups[0] == Match.Length;
}

namespace {
QString Expanded(const QString& Text, const QList<qsizetype>& Groups, const QString& Replacement) {
    auto captured = [&](int N) {
        // A group that is missing or took no part gives empty text. Group 1 is the pair at
        // Groups[2] and Groups[3].
        if (2 * N + 1 >= Groups.size() || Groups[2 * N] < 0)
            return QString();
        return Text.mid(Groups[2 * N], Groups[2 * N + 1] - Groups[2 * N]);
    };
    QString result;
    for (qsizetype i = 0; i < Replacement.size(); ++i) {
        const QChar c = Replacement[i];
        // Only one digit is read, so "\12" is group 1 followed by "2". A backslash before another
        // character, or at the very end, stays in the result as it is.
        if (c == u'\\' && i + 1 < Replacement.size()) {
            const QChar next = Replacement[i + 1];
            if (next.isDigit()) {
                result += captured(next.digitValue());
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
} // namespace

QString TTextSearch::ReplacementFor(const QString& Text, const TTextMatch& Match,
                                    const QString& Replacement) const {
    FGaveUp = false;
    if (!FOptions.RegularExpression || !IsValid())
        return Replacement;
    TRun run(FCompiled->Code, FBudgetMs);
    QList<qsizetype> groups;
    // Without a match the groups are empty, so every \0 ... \9 in the replacement becomes empty
    // text.
    if (!MatchFrom(run, Text, Match.Start, true, &groups))
        groups.clear();
    FGaveUp = run.OutOfTime;
    return Expanded(Text, groups, Replacement);
}

QList<TTextReplacement> TTextSearch::ReplaceAll(const QString& Text, const QString& Replacement) const {
    FGaveUp = false;
    QList<TTextReplacement> all;
    if (!IsValid())
        return all;
    TRun run(FCompiled->Code, FBudgetMs);
    QList<qsizetype> groups;
    // Each search goes on from the end of the previous match in the unchanged Text, so the spans
    // do not take account of the lengths of earlier replacements.
    for (qsizetype at = 0; at <= Text.size() && MatchFrom(run, Text, at, false, &groups); at = groups[1]) {
        const TTextMatch match{groups[0], groups[1] - groups[0]};
        all.append({match, FOptions.RegularExpression ? Expanded(Text, groups, Replacement) : Replacement});
    }
    if (run.OutOfTime) {
        FGaveUp = true;
        all.clear();
    }
    return all;
}
