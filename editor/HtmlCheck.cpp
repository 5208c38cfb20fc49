#include "editor/HtmlCheck.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

namespace {
Bool TIDY_CALL CollectMessage(TidyMessage Message) {
    auto* problems = static_cast<QList<THtmlProblem>*>(tidyGetAppData(tidyGetMessageDoc(Message)));
    const TidyReportLevel level = tidyGetMessageLevel(Message);
    THtmlProblem problem;
    switch (level) {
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
    problems->append(problem);
    return no;
}
} // namespace

QList<THtmlProblem> CheckHtml(const QString& Text) {
    QList<THtmlProblem> problems;
    TidyDoc doc = tidyCreate();
    TidyBuffer errors;
    tidyBufInit(&errors);
    // Whatever Tidy would print goes into a buffer that is thrown away.
    tidySetErrorBuffer(doc, &errors);
    tidySetAppData(doc, &problems);
    tidySetMessageCallback(doc, CollectMessage);
    tidySetInCharEncoding(doc, "utf8");
    tidyOptSetBool(doc, TidyShowWarnings, yes);
    tidyOptSetInt(doc, TidyShowErrors, 1000);
    tidyOptSetBool(doc, TidyQuiet, yes);
    const QByteArray bytes = Text.toUtf8();
    tidyParseString(doc, bytes.constData());
    tidyCleanAndRepair(doc);
    tidyRunDiagnostics(doc);
    tidyBufFree(&errors);
    tidyRelease(doc);
    return problems;
}

QString HtmlProblemText(const THtmlProblem& Problem) {
    const QString kind =
        Problem.Kind == THtmlProblem::Error ? QStringLiteral("Hiba") : QStringLiteral("Figyelmeztetés");
    if (Problem.Line <= 0)
        return kind + QStringLiteral(": ") + Problem.Message;
    return QStringLiteral("%1. sor, %2. oszlop \u2013 %3: %4")
        .arg(Problem.Line)
        .arg(Problem.Column)
        .arg(kind, Problem.Message);
}
