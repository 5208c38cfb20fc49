/*
 * Tests the editor window through Qt Test, which finds the private slots by name and so needs
 * Q_OBJECT. initTestCase and cleanupTestCase run once around the whole class, init and cleanup
 * around each test, and again for each row that a _data slot supplies. Two temporary folders and
 * the saved environment are the state kept between these slots.
 */
#pragma once
#include <QList>
#include <QObject>
#include <QPair>
#include <QTemporaryDir>
#include <memory>

class TestEditor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void creationWritesTemplateAndShowsIt();
    void layoutAndMenu();
    void pageSwitchesWriteAndRefresh();
    void openConvertsLineEndsAndMovesPreview_data();
    void openConvertsLineEndsAndMovesPreview();
    void previewBesideFileWithUnusualName();
    void closeQuestionAfterOpen_data();
    void closeQuestionAfterOpen();
    void unsavedTextKeptOnCancelAndEsc_data();
    void unsavedTextKeptOnCancelAndEsc();
    void saveWritesFileForm();
    void keepsBytesItDidNotChange_data();
    void keepsBytesItDidNotChange();
    void unencodableLetterIsRefused();
    void saveFailureKeepsUnsaved_data();
    void saveFailureKeepsUnsaved();
    void openFailureKeepsText_data();
    void openFailureKeepsText();
    void failedSaveOnCloseKeepsWindow();
    void plantedPreviewLinkIsNeverFollowed();
    void previewText_data();
    void previewText();
    void shortcutsOnThePreviewPage();
    void previewFolderIsPrivate_data();
    void previewFolderIsPrivate();
    void previewFolderInTemporaryFolder();
    void capacity();
    void largePageLoads();
    void twoEditorsKeepTheirOwnState();
    void newWindowIsRefused();
    void destroyedWithOwnerWithoutQuestion();
    void highlighting_data();
    void highlighting();

private:
    // Removes its folder from disk when reset or destroyed, so nothing may still need a path
    // inside it by then.
    std::unique_ptr<QTemporaryDir> FRoot;
    // The environment as it was before this class pointed it into FRoot.
    QList<QPair<QByteArray, QByteArray>> FSavedEnvironment;
    std::unique_ptr<QTemporaryDir> FWork;
};
