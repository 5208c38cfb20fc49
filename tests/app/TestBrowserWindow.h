/*
 * Qt Test cases that exercise a TForm1 window, from its history and favorites to page loading and
 * closing. The test runner finds the private slots through the meta-object and calls them in
 * declaration order, while the helpers below them stay ordinary methods that it does not run. The
 * cases share the folder behind FRoot, which this object refers to but does not own.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

class TForm1;

class TestBrowserWindow : public QObject {
    Q_OBJECT
public:
    TestBrowserWindow();

private slots:
    // Qt Test runs init before and cleanup after each test function, and again for every row of a
    // data-driven one.
    void init();
    void cleanup();

    // Qt Test pairs a _data slot with its test by name alone, so rename both together.
    void historyRules_data();
    void historyRules();
    void rejectedAddressLeavesHistory();
    void missingHistoryFile();
    void unreadableHistoryFile();
    void unwritableHistoryKeepsWindowOpen();
    void quitWritesTheStateFiles();
    void favoriteAddedThenCloseBox();
    void historyBytesThroughTheWindow();
    void editorsAskWhenTheProgramEnds_data();
    void editorsAskWhenTheProgramEnds();
    void composersAskAndDraftsReopen();
    void menuOpensFurtherWindows();

    void titleProgressAndBackForward();
    void statusTextAndNewWindowLink();
    void persistentProfile();
    void keysAndToolTips();
    void loadHtmlFile();
    void mailReader();

    void favoritesPanel();
    void favoritesMissingOrUnwritable();
    void favoritesScan();
    void ctrlDInAPageField();

    void resizeRule_data();
    void resizeRule();
    void gaugeWithNegativeMaximum();

    void newWindowGoesWhereThePageAsked();
    void pageWindowsKeepThePageRules();
    void wordsGoToTheSearchPage();
    void startPageAddressHidden();
    void mailtoOpensComposer();
    void credentialsNeverReachTheHistory();
    void killedPageThenF5();
    void zoomInTheStatusBar();
    void pageIconIsTheWindowIcon();

private:
    // The caller owns the window, and it is destroyed with the returned pointer; code that drops
    // the pointer needs the full TForm1 definition.
    std::unique_ptr<TForm1> ShowForm(bool WaitForHome = true);
    QString Page(const QString& Name) const;
    QString PageUrl(const QString& Name) const;
    void WriteFile(const QString& Name, const QByteArray& Bytes) const;
    QByteArray ReadFile(const QString& Name) const;

    // The user's folders of the run; they go only after the application, whose browser profile
    // writes its cache until it ends.
    QTemporaryDir& FRoot;
    // Declared after FRoot, so the reference is already bound when these strings are initialised.
    QString FAppDir;
    QString FPages;
};
