/*
 * Declares Qt Test slots, which the test runner finds through the meta-object and calls by itself.
 * A slot ending in _data fills the table of rows for the test of the same name, which then runs
 * once per row.
 */
#pragma once
// The response reader, folder names and UID sets, on bytes in memory.

#include <QObject>

class TestImapReader : public QObject {
    Q_OBJECT
private slots:
    void parsesResponses_data();
    void parsesResponses();
    void literalsWhereStringsStand();
    void fetchListWithDovecotsLiterals();
    void limitsAreTypedFailures_data();
    void limitsAreTypedFailures();
    void malformedInputIsProtocolFailure_data();
    void malformedInputIsProtocolFailure();
    void streamsBodyLiteralInPieces();
    void mailboxNames_data();
    void mailboxNames();
    void foreignMailboxNamesStayPrintable_data();
    void foreignMailboxNamesStayPrintable();
    void uidSetsSplitBelowLimit();
    void printableText_data();
    void printableText();
};
