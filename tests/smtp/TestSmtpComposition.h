/*
 * Declares a Qt Test class whose private slots are run by the framework in declaration order. A
 * slot ending in _data runs before the slot of the same base name and fills the rows over which
 * that slot is repeated. A new test needs its declaration here and a body, not an entry in a list.
 */
#pragma once
// The mail text: header lines, boundary, text and attachment parts.

#include <QObject>

class TestSmtpComposition : public QObject {
    Q_OBJECT
private slots:
    void headerLinesInOrder();

    void addressForms_data();
    void addressForms();

    void textTransferEncoding_data();
    void textTransferEncoding();

    void attachmentPartHeaders_data();
    void attachmentPartHeaders();

    void uuencodedPart();

    void attachedMessageForms_data();
    void attachedMessageForms();

    void messageIdPerMessage();

    void shortenedHeader();

    void subTypes_data();
    void subTypes();

    void boundaryForm();

    void dotStuffing();

    void attachmentParts();

    void uuencodedLinesStuffed();

    void colonAndBackslashStayInTheName();

    void missingAttachment();

    void folderAsAttachment();

    void largeAttachmentStreams_data();
    void largeAttachmentStreams();

    void attachmentShrunkBeforeSending();

    void destroyedWhileTheEncoderWaits();
    void stalledFileNeverHoldsTheReader();
    void encoderThreadThatCannotStart();
    void restartNeverJoinsAStuckEncoder();
};
