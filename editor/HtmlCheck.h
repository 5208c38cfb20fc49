#pragma once
// The editor's "HTML ellenőrzése": HTML Tidy reads the text and reports its warnings and errors
// with their places; the text itself is never changed. Tidy recurses once per nesting level and
// takes long on huge texts: a pre-scan refuses what would overflow its stack, the size and the
// number of findings are limited, and the check runs on a thread of its own that can be stopped.

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

struct THtmlProblem {
    enum TKind { Warning, Error };
    int Line = 0;   // from 1; 0 when the report concerns the whole document
    int Column = 0; // from 1
    TKind Kind = Warning;
    QString Message; // Tidy's own words (English)
};

struct THtmlCheckLimits {
    // Bytes of UTF-8 Tidy is given at most.
    qsizetype MaxBytes = 5 * 1000 * 1000;
    // Elements open inside each other at most (the pre-scan's count).
    int MaxDepth = 2000;
    // Findings kept; at this many the check ends.
    int MaxProblems = 1000;
};

struct THtmlCheckResult {
    enum TVerdict {
        Done,
        TooLarge, // not checked: the text is above MaxBytes
        TooDeep,  // not checked: nested deeper than MaxDepth
        TooMany,  // ended at MaxProblems findings
        Stopped,  // stopped by the user
    };
    TVerdict Verdict = Done;
    QList<THtmlProblem> Problems;
    qsizetype Bytes = 0; // the text's size in UTF-8
    int Depth = 0;       // the deepest nesting the pre-scan found
};

// The deepest nesting of elements in Text, as a quick scan sees it: comments, declarations and
// the contents of script, style, textarea and title skipped; empty elements and those whose end
// is implied (p, li, td, ...) not counted.
int HtmlNestingDepth(const QString& Text);

// Tidy's findings for Text, in the order Tidy reports them, within Limits; Stop (when given)
// ends the check early when it turns true, from any thread.
THtmlCheckResult CheckHtmlWithin(const QString& Text, const THtmlCheckLimits& Limits = {},
                                 const std::atomic<bool>* Stop = nullptr);

// The findings alone, within the default limits.
QList<THtmlProblem> CheckHtml(const QString& Text);

// "12. sor, 5. oszlop – Hiba: ..." for the list of findings.
QString HtmlProblemText(const THtmlProblem& Problem);

// What the list says about a check that did not run to its end; empty for Done.
QString HtmlCheckVerdictText(const THtmlCheckResult& Result, const THtmlCheckLimits& Limits = {});

// One check at a time on a thread of its own (with room on its stack for Tidy's recursion).
// Finished comes on the owner's thread; a stopped or replaced check never reports.
class THtmlCheckTask : public QObject {
    Q_OBJECT
public:
    explicit THtmlCheckTask(QObject* Parent = nullptr);
    ~THtmlCheckTask() override;

    void Start(const QString& Text, const THtmlCheckLimits& Limits = {});
    // The running check ends as soon as Tidy lets it; Finished does not come for it.
    void Stop();
    bool Running() const { return FRunning != nullptr; }

signals:
    void Finished(const THtmlCheckResult& Result);

private:
    struct TRun;
    std::shared_ptr<TRun> FRunning;
};
