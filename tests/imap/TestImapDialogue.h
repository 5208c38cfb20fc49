/*
 * Declares the Qt Test class whose private slots are run as test cases, found through the
 * meta-object and not through a list kept by hand. A slot ending in _data is not a test: it runs
 * first and fills the table for the slot of the same name, which is then called once for each row.
 */
#pragma once
// TZenkIMAP against a scripted peer: the dialogue, the security rules and hostile servers.

#include <QObject>

class TestImapDialogue : public QObject {
    Q_OBJECT
private slots:
    // The dialogue.
    void preauthGreetingEnablesCondstore();
    void fetchResultsArriveOneMessageAtATime();
    void fetchListDecodesItems();
    // The name must match the next slot exactly, as Qt Test pairs the two by name.
    void searchReadsSearchAndEsearch_data();
    void searchReadsSearchAndEsearch();
    void longUidSetsAreSplit();
    void moveWithoutMoveCopiesStoresAndExpunges();
    void appendWaitsForGoAheadAndSendsBytes();
    void fetchPartStreamsToTarget();
    void refusalsAreTypedAndPrintable_data();
    void refusalsAreTypedAndPrintable();
    void alertsAreReportedPrintable();
    void idleEndsByHandlerOrByTime();
    void idleNoticesClosedConnection();
    void idleInStepsNeverWaits();
    void idleInStepsEnds_data();
    void idleInStepsEnds();
    void readBytesReadsExactlyOrWhatCameBeforeClose();
    // Security.
    void loginNeverSentInPlainText();
    void startTlsRequiredButNotOffered();
    void preauthBeforeStartTlsEndsConnection();
    void bytesAfterStartTlsOkEndConnection();
    void startTlsAsksCapabilitiesAgainAndLogsIn();
    void loginDisabledIsHonoured();
    void implicitTlsChecksCertificate_data();
    void implicitTlsChecksCertificate();
    void answerBeforeABrokenRecordIsRead();
    // Hostile servers.
    void hostileFetch_data();
    void hostileFetch();
    void expungeInsideFetchIsReported();
};
