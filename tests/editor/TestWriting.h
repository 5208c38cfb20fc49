/*
 * Declares a Qt Test class: the runner calls the private slots by name, initTestCase before the
 * tests and cleanupTestCase after them, and each slot ending in _data ahead of its namesake to
 * fill the rows it runs over.
 */
#pragma once
#include <QObject>
#include <QTemporaryDir>
#include <memory>

// Spelling, find and replace, and the HTML check of the editor.
class TestWriting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void dictionaryFoundAndSuggests();
    void words_data();
    void words();
    void chooseLanguage_data();
    void chooseLanguage();
    void personalWordList();
    void editorMarksTextOutsideTags_data();
    void editorMarksTextOutsideTags();
    void editorContextMenuSuggestsAndAdds();
    void spellingMarksWhatComesIntoView_data();
    void spellingMarksWhatComesIntoView();
    void search_data();
    void search();
    void findAndReplaceBar();
    void tidyGivesLineNumbers();
    void htmlCheckPanelMovesCursor();
    void editMenuUndoRedoSaveAs();
    void nestingDepth_data();
    void nestingDepth();
    void htmlCheckLimits();
    void htmlCheckKeepsTheWindowAlive();
    void runawayExpressionGivesUp();

private:
    // QTemporaryDir removes its directory when destroyed, unless told otherwise.
    std::unique_ptr<QTemporaryDir> FState;
};
