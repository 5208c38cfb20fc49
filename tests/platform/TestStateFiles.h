/*
 * Declares the state file tests, with init and cleanup run by Qt Test around every test row.
 */
#pragma once
#include <QObject>
#include <QTemporaryDir>
#include <memory>

class TestStateFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void besideAWritableProgramFolder_data();
    void besideAWritableProgramFolder();
    void inTheUserFoldersOtherwise_data();
    void inTheUserFoldersOtherwise();
    void placedEmptyOnlyWhenMissing();
    void aFolderInTheWayIsReportedByTheFileError();
    void privateWhateverTheUmask_data();
    void privateWhateverTheUmask();
    void privateFolderRefusesLinksAndOthersFolders();
    void familyFolder_data();
    void familyFolder();
    void aMemberProgramFindsTheMainProgramsFiles();

private:
    /* Root of one test's files; cleanup frees it, which deletes the folder. */
    std::unique_ptr<QTemporaryDir> FHome;
    /* Environment values saved by init for cleanup to put back. */
    QByteArray FOldData, FOldConfig;
};
