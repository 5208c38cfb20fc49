/*
 * Text is measured first, for its UTF-8 size and its nesting, and only a text within both limits
 * reaches Tidy. Tidy then pulls the bytes through callbacks and hands each message to another; all
 * of them share one state, so a stop request or a full list of findings makes the input look
 * finished and Tidy winds up by itself. The task class runs the same check on a thread, with a run
 * object that both sides hold, and reports only if that run is still the current one.
 */
#include "editor/HtmlCheck.h"

#include <QLocale>
#include <QSet>
#include <QThread>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

namespace {
// Tidy's stack needs about a kilobyte a level; the limit above leaves ample room.
constexpr uint CheckStackBytes = 64u * 1024 * 1024;

// Lives on the stack of CheckHtmlWithin and owns nothing it points to. Tidy receives it twice, as
// the input source's data and as the document's app data, so reading and reporting see the same
// Ended.
struct TCheckState {
    THtmlCheckResult* Result;
    const THtmlCheckLimits* Limits;
    const std::atomic<bool>* Stop;
    const QByteArray* Bytes;
    qsizetype Position = 0;
    bool Ended = false; // too many findings or stopped: the rest of the input is withheld

    // Ended latches: once set, the flag is not looked at again, so a stop that comes after TooMany
    // does not overwrite that verdict. The answer is true for either reason.
    bool Stopped() {
        if (Stop && Stop->load(std::memory_order_relaxed) && !Ended) {
            Ended = true;
            Result->Verdict = THtmlCheckResult::Stopped;
        }
        return Ended;
    }
};

// The input as Tidy reads it, byte by byte: a stopped check reads as the end of the text.
int TIDY_CALL GetByte(void* Data) {
    auto* state = static_cast<TCheckState*>(Data);
    if (state->Stopped() || state->Position >= state->Bytes->size())
        return int(EndOfStream);
    // The cast keeps bytes above 127 positive: 0xFF as a signed char would be -1 and could not be
    // told from the end of the stream.
    return static_cast<unsigned char>(state->Bytes->at(state->Position++));
}

// The byte itself is not needed, since it still stands in the array; stepping back makes the next
// GetByte return it again.
void TIDY_CALL UngetByte(void* Data, byte) {
    auto* state = static_cast<TCheckState*>(Data);
    if (state->Position > 0)
        --state->Position;
}

Bool TIDY_CALL AtEnd(void* Data) {
    auto* state = static_cast<TCheckState*>(Data);
    return state->Stopped() || state->Position >= state->Bytes->size() ? yes : no;
}

// Runs inside Tidy's own calls, on the thread of the check. Returning no tells Tidy not to print
// the message.
Bool TIDY_CALL CollectMessage(TidyMessage Message) {
    auto* state = static_cast<TCheckState*>(tidyGetAppData(tidyGetMessageDoc(Message)));
    // Messages that still arrive while Tidy winds up are dropped, which keeps the list from
    // growing past its limit.
    if (state->Stopped())
        return no;
    THtmlProblem problem;
    switch (tidyGetMessageLevel(Message)) {
    case TidyWarning:
    case TidyAccess:
        problem.Kind = THtmlProblem::Warning;
        break;
    case TidyError:
    case TidyBadDocument:
    case TidyFatal:
        problem.Kind = THtmlProblem::Error;
        break;
    default:
        return no; // information and summaries: not findings
    }
    problem.Line = tidyGetMessageLine(Message);
    problem.Column = tidyGetMessageColumn(Message);
    problem.Message = QString::fromUtf8(tidyGetMessage(Message)).trimmed();
    state->Result->Problems.append(problem);
    // Tested after the append, so with a limit of 3 the third finding is kept, and the next
    // GetByte then reports the end of the text.
    if (state->Result->Problems.size() >= state->Limits->MaxProblems) {
        state->Ended = true;
        state->Result->Verdict = THtmlCheckResult::TooMany;
    }
    return no;
}

bool IsNameChar(QChar C) {
    return C.isLetterOrNumber() || C == u'-' || C == u':' || C == u'_';
}

// Elements with no content, and those whose end the parser implies.
bool Flat(const QString& Name) {
    // Lower case only, so the caller lowers the name first. Start and end tags of these names are
    // both passed over, which keeps the count balanced when an end tag is left out.
    static const QSet<QString> names = {
        "area",  "base",     "br",       "col",     "embed",  "hr",      "img",      "input",
        "link",  "meta",     "param",    "source",  "track",  "wbr",     "p",        "li",
        "dt",    "dd",       "tr",       "td",      "th",     "option",  "optgroup", "thead",
        "tbody", "tfoot",    "colgroup", "html",    "head",   "body",    "rb",       "rt",
        "rp",    "basefont", "frame",    "isindex", "keygen", "command", "image",    "nextid"};
    return names.contains(Name);
}
} // namespace

// Jumps from one "<" to the next without building a tree. For "<div><p><b>x</b></div>" div gives
// 1, p is passed over, b gives 2, and the result is 2.
int HtmlNestingDepth(const QString& Text) {
    const qsizetype size = Text.size();
    int depth = 0, deepest = 0;
    qsizetype i = 0;
    while (i < size) {
        i = Text.indexOf(u'<', i);
        if (i < 0)
            break;
        if (Text.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = Text.indexOf(QLatin1String("-->"), i + 4);
            // A comment that is never closed takes the rest of the text with it.
            i = end < 0 ? size : end + 3;
            continue;
        }
        const qsizetype close = Text.indexOf(u'>', i + 1);
        const qsizetype tagEnd = close < 0 ? size : close;
        qsizetype n = i + 1;
        const bool closing = n < size && Text.at(n) == u'/';
        if (closing)
            ++n;
        const qsizetype nameStart = n;
        while (n < size && IsNameChar(Text.at(n)))
            ++n;
        // A name must begin with a letter: in "<3" the digit is a name character, yet the "<" is
        // passed over as text.
        if (n == nameStart || !Text.at(nameStart).isLetter()) {
            // "<!doctype ...>", "<?xml ...?>" are skipped whole; a lone "<" is text.
            const QChar next = i + 1 < size ? Text.at(i + 1) : QChar();
            i = next == u'!' || next == u'?' ? tagEnd : i + 1;
            continue;
        }
        const QString name = Text.mid(nameStart, n - nameStart).toLower();
        const bool selfClosed = close > 0 && Text.at(close - 1) == u'/';
        i = tagEnd;
        if (Flat(name) || selfClosed)
            continue;
        if (closing) {
            // End tags are not matched by name; each lowers the count by one. The floor matters
            // for stray ones: "</b></b><i>" gives 1, where a count of -2 would hide later nesting.
            depth = std::max(0, depth - 1);
            continue;
        }
        deepest = std::max(deepest, ++depth);
        // Their content is text, whatever it looks like.
        if (name == u"script" || name == u"style" || name == u"textarea" || name == u"title") {
            // The scan resumes at the end tag itself, not after it, so the next round lowers the
            // depth that the start tag added.
            const qsizetype end = Text.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            i = end < 0 ? size : end;
        }
    }
    return deepest;
}

// The refusals come before Tidy is created, so they have nothing to release. A text that is too
// large is not scanned for nesting, and its Depth stays 0.
THtmlCheckResult CheckHtmlWithin(const QString& Text, const THtmlCheckLimits& Limits,
                                 const std::atomic<bool>* Stop) {
    THtmlCheckResult result;
    // Must outlive the parse, because the state only points to it.
    const QByteArray bytes = Text.toUtf8();
    result.Bytes = bytes.size();
    if (result.Bytes > Limits.MaxBytes) {
        result.Verdict = THtmlCheckResult::TooLarge;
        return result;
    }
    result.Depth = HtmlNestingDepth(Text);
    if (result.Depth > Limits.MaxDepth) {
        result.Verdict = THtmlCheckResult::TooDeep;
        return result;
    }
    TCheckState state{&result, &Limits, Stop, &bytes};
    TidyDoc doc = tidyCreate();
    TidyBuffer errors;
    tidyBufInit(&errors);
    // Whatever Tidy would print goes into a buffer that is thrown away.
    tidySetErrorBuffer(doc, &errors);
    // Set before the callback is installed, since CollectMessage finds its state through the
    // document.
    tidySetAppData(doc, &state);
    tidySetMessageCallback(doc, CollectMessage);
    tidySetInCharEncoding(doc, "utf8");
    tidyOptSetBool(doc, TidyShowWarnings, yes);
    tidyOptSetInt(doc, TidyShowErrors, 1000);
    tidyOptSetBool(doc, TidyQuiet, yes);
    TidyInputSource source;
    tidyInitSource(&source, &state, GetByte, UngetByte, AtEnd);
    tidyParseSource(doc, &source);
    // Ended is looked at before each further pass, because the pass before it may have filled the
    // list.
    if (!state.Ended)
        tidyCleanAndRepair(doc);
    if (!state.Ended)
        tidyRunDiagnostics(doc);
    tidyBufFree(&errors);
    tidyRelease(doc);
    return result;
}

// The verdict is dropped, so a text refused for its size or depth gives an empty list just as a
// faultless one does.
QList<THtmlProblem> CheckHtml(const QString& Text) {
    return CheckHtmlWithin(Text).Problems;
}

QString HtmlProblemText(const THtmlProblem& Problem) {
    const QString kind =
        Problem.Kind == THtmlProblem::Error ? QStringLiteral("Hiba") : QStringLiteral("Figyelmeztetés");
    if (Problem.Line <= 0)
        return kind + QStringLiteral(": ") + Problem.Message;
    // Kind and message go in with one two-string arg, so a "%1" or "%3" within Tidy's message is
    // not taken for a placeholder.
    return QStringLiteral("%1. sor, %2. oszlop \u2013 %3: %4")
        .arg(Problem.Line)
        .arg(Problem.Column)
        .arg(kind, Problem.Message);
}

// Limits must be those the check ran with, as the result does not carry them.
QString HtmlCheckVerdictText(const THtmlCheckResult& Result, const THtmlCheckLimits& Limits) {
    const QLocale hu(QLocale::Hungarian);
    switch (Result.Verdict) {
    case THtmlCheckResult::Done:
        return QString();
    case THtmlCheckResult::TooLarge:
        // SI units match a limit set in powers of ten: 5 000 000 bytes read as "5,0 MB".
        return QStringLiteral("A szöveg túl nagy az ellenőrzéshez (%1; legfeljebb %2 ellenőrizhető).")
            .arg(hu.formattedDataSize(Result.Bytes, 1, QLocale::DataSizeSIFormat),
                 hu.formattedDataSize(Limits.MaxBytes, 1, QLocale::DataSizeSIFormat));
    case THtmlCheckResult::TooDeep:
        return QStringLiteral("Az elemek túl mélyen ágyazódnak egymásba (%1 szint; legfeljebb %2 "
                              "ellenőrizhető), ezért az ellenőrzés nem indult el.")
            .arg(Result.Depth)
            .arg(Limits.MaxDepth);
    case THtmlCheckResult::TooMany:
        return QStringLiteral("Az ellenőrzés %1 problémánál abbamaradt; a szöveg további részét nem "
                              "vizsgálta.")
            .arg(Limits.MaxProblems);
    case THtmlCheckResult::Stopped:
        return QStringLiteral("Az ellenőrzés megszakítva.");
    }
    return QString();
}

// What the thread and the task share: the thread may outlive the task.
struct THtmlCheckTask::TRun {
    // The one member both threads touch while the check runs, hence atomic. Text and Limits are
    // filled before the thread starts, and Result is read after it has finished.
    std::atomic<bool> Stop{false};
    QString Text;
    THtmlCheckLimits Limits;
    THtmlCheckResult Result;
};

THtmlCheckTask::THtmlCheckTask(QObject* Parent) : QObject(Parent) {
    qRegisterMetaType<THtmlCheckResult>();
}

// Does not wait for the thread: the run it works on is kept alive by the thread's own share.
THtmlCheckTask::~THtmlCheckTask() {
    Stop();
}

void THtmlCheckTask::Start(const QString& Text, const THtmlCheckLimits& Limits) {
    Stop();
    auto run = std::make_shared<TRun>();
    run->Text = Text;
    run->Limits = Limits;
    FRunning = run;
    QThread* thread =
        QThread::create([run] { run->Result = CheckHtmlWithin(run->Text, run->Limits, &run->Stop); });
    // Takes effect only when set before start().
    thread->setStackSize(CheckStackBytes);
    thread->setObjectName(QStringLiteral("HTML ellenőrzése"));
    // Reported on this object's thread, and only while this run is still the one wanted.
    connect(thread, &QThread::finished, this, [this, run] {
        // A replaced run may finish late: when B was started after A, FRunning holds B and A's
        // result is dropped here.
        if (FRunning != run)
            return;
        // Cleared before the signal, so a slot sees Running() as false and may call Start again.
        FRunning.reset();
        emit Finished(run->Result);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

// Raises the flag and lets go of the run at once. Running() is false from here on, even while the
// thread is still winding up.
void THtmlCheckTask::Stop() {
    if (FRunning)
        FRunning->Stop = true;
    FRunning.reset();
}
