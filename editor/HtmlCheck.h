#pragma once
// The editor's "HTML ellenőrzése": HTML Tidy reads the text and reports its warnings and errors
// with their places; the text itself is never changed.

#include <QList>
#include <QString>

struct THtmlProblem {
    enum TKind { Warning, Error };
    int Line = 0;   // from 1; 0 when the report concerns the whole document
    int Column = 0; // from 1
    TKind Kind = Warning;
    QString Message; // Tidy's own words (English)
};

// Tidy's findings for Text, in the order Tidy reports them.
QList<THtmlProblem> CheckHtml(const QString& Text);

// "12. sor, 5. oszlop – Hiba: ..." for the list of findings.
QString HtmlProblemText(const THtmlProblem& Problem);
