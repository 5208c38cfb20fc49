#pragma once
// The browser window: tool bars, address box with its history, favorites panel, status bar
// and the main menu around the embedded browser control.

#include "app/AddressHistory.h"
#include "app/Favorites.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QTimer;
class TForm2;
class TForm6;
class TMailSession;
class TObject;
struct TMailtoLink;

namespace Ui {
class TForm1;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // MailSession: the program's mail session, handed to every composer and settings window; it
    // outlives the window. None: the window makes one of its own over the desktop's secret store.
    explicit TForm1(QWidget* Parent = nullptr, TMailSession* MailSession = nullptr);
    ~TForm1() override;

    TMailSession& MailSession() const { return *FMailSession; }

    // The history and the favorites, by name; where they are kept, StateFilePath decides.
    static constexpr const char* HistoryFile = "list.l";
    static constexpr const char* FavoritesFile = "kedv.list";

    // The address of the last completed navigation.
    QString CurrentUrl;
    // The last status text the browser reported.
    QString LastStatusText;
    // What the show opens in place of the home page (the command line's address); empty: home.
    QString StartAddress;

    // Handlers; each runs inside the handler guard when an event fires it.
    void FormShow();
    void FormResize();
    // Each editor with unsaved text and each composer with unsent text asks first; then the history (and,
    // with the panel shown, the favorites) is written. False keeps the window open: an editor's save was
    // cancelled, or a file could not be written and the user chose to stay.
    bool FormClose();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void ComboBox1KeyPress(char& Key);
    void ComboBox1DblClick();
    void ListBox1Click();
    void jhtmlksztse1Click();
    void Htmlbetltse1Click();
    void jlevlrsa1Click();
    void Levelekfogadsa1Click();
    void Levelezesibeallitasok1Click();
    void frissts1Click();
    void Stop1Click();
    void Keress1Click();
    void Kedvencekinportlsaiebl1Click();
    void Hozzadsakedvencekhez1Click();
    void Kilps1Click();

    void WebBrowser1StatusTextChange(TObject* Sender, const QString& Text);
    void WebBrowser1ProgressChange(TObject* Sender, int Progress, int ProgressMax);
    void WebBrowser1CommandStateChange(TObject* Sender, int Command, bool Enable);
    void WebBrowser1DownloadBegin(TObject* Sender);
    void WebBrowser1TitleChange(TObject* Sender, const QString& Text);
    void WebBrowser1NewWindow2(TObject* Sender, bool& Cancel);
    void WebBrowser1NavigateComplete2(TObject* Sender, const QString& URL);

    // A new composer, filled from Link when there is one, shown without blocking; it goes with
    // this window.
    TForm2* OpenComposer(const TMailtoLink* Link = nullptr);
    // A composer with a saved draft ("Levelezés" / "Piszkozatok"); one that has it open already
    // comes forward instead.
    TForm2* OpenDraft(const QString& Path);

    // The height of ToolBar1's buttons and gauge.
    int ToolBar1ButtonHeight() const { return FButtonHeight; }

public slots:
    // A mailto: address from a page or the address box: a new composer filled from it.
    void MailtoRequested(const QUrl& Url);

signals:
    // The window was closed through its close box and the history is saved.
    void Closed();
    // "Kilépés": the program ends, after the editors' and composers' questions and the state
    // files' writing.
    void TerminateRequested();

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ConnectHandlers();
    void AddShortcuts();
    void SetButtonIcons();
    void LayoutBars();
    void ShowFavorites();
    void AddFavoriteItem(const QString& Address);
    // Removes the favorite at Row from the panel and from kedv.list.
    void RemoveFavorite(int Row);
    // "Hozzáadás a kedvencekhez" is there while a page is shown.
    void EnableAddFavorite();
    // The mail went: the status bar says so for a few seconds.
    void ShowMailSent(const QString& Recipient);
    // Writes list.l and, with the panel shown, kedv.list; reports each failure. True when
    // everything was written.
    bool SaveStateFiles();
    // Asks each editor with unsaved text and each composer with unsent text; false when one
    // keeps the program running.
    bool WindowsAgreeToEnd();
    void AddDraftsMenu();
    void FillDraftsMenu(QMenu* Menu);
    void ShowStatusText();
    std::string HistoryFileName() const;
    std::string FavoritesFileName() const;

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<TMailSession> FOwnMailSession;
    TMailSession* FMailSession;
    TAddressHistory FHistory;
    TFavoritesList FFavorites;
    QList<QPointer<TForm6>> FEditors;
    QList<QPointer<TForm2>> FComposers;
    QString FZoomText;
    QString FNoticeText;
    QTimer* FNoticeTimer = nullptr;
    QObject* FShortcutKeeper = nullptr;
    int FButtonHeight = 47;
    bool FShown = false;
};
