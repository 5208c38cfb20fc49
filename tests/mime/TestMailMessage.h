/*
 * Declares a Qt Test class whose private slots the test runner calls by itself; a slot ending in
 * _data fills the table for the slot of the same name without that ending, which then runs once
 * per row.
 */
#pragma once
#include <QObject>

class TestMailMessage : public QObject {
    Q_OBJECT
private slots:
    void pythonTestMessagesReadAlike();
    void hungarianText_data();
    void hungarianText();
    void lookAlikeSenderShowsAddress_data();
    void lookAlikeSenderShowsAddress();
    void attachmentsNamesSizesAndContentIds();
    void attachedMessageAndForwardBytes();
    void deepNestingStopsAtTheLimit();
    void hostileInputParsesWithoutCrash_data();
    void hostileInputParsesWithoutCrash();
    void partStreamsToAFile();
    void safeAttachmentName_data();
    void safeAttachmentName();
    void listFieldsDecodeAsAParsedHeader_data();
    void listFieldsDecodeAsAParsedHeader();
    void quickHeaderDecodeAgreesWithGMime();
    void missingFileIsTyped();
    void savedAttachmentsNeverReplaceOrFollowLinks();
};
