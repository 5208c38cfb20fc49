#pragma once
#include <QObject>

// Quoted-printable lines, encoded words, display names, MIME parameters and header folding.
class TestMimeText : public QObject {
    Q_OBJECT
private slots:
    void quotedPrintable_data();
    void quotedPrintable();
    void encodedWordsSplitWholeCharacters();
    void unstructuredValue_data();
    void unstructuredValue();
    void displayName_data();
    void displayName();
    void mimeParameter_data();
    void mimeParameter();
    void folding_data();
    void folding();
    void longSubjectFoldsBackToItself();
};
