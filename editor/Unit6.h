#pragma once
// The HTML editor window: the source text on one page, its rendering on the other, the
// preview going through the file temp.html in the window's preview folder.

#include "editor/SourceCodec.h"

#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>

class QAction;
class QDockWidget;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class TFindReplaceBar;
class THtmlCheckTask;
struct THtmlCheckResult;
class TObject;

namespace Ui {
class TForm6;
}

// The text a new editor starts with: nine lines, each followed by CR LF.
inline constexpr const char Form6Template[] = "<HTML>\r\n"
                                              "<HEAD>\r\n"
                                              "<TITLE> Nev nelkuli </TITLE>\r\n"
                                              "</HEAD>\r\n"
                                              "<BODY>\r\n"
                                              "\r\n"
                                              "\r\n"
                                              "</BODY>\r\n"
                                              "</HTML>\r\n";

class TForm6 : public QMainWindow {
    Q_OBJECT
public:
    // A separate top-level window that releases itself when closed. When Owner is given the
    // window is destroyed with it, without the close steps (as at the end of the program).
    explicit TForm6(QObject* Owner = nullptr);
    ~TForm6() override;

    static constexpr const char* Caption = "Új HTML fájl készítése";
    static constexpr const char* SaveFilter = "HTML|*.htm;*.html;*.php;";
    static constexpr const char* OpenFilter = "HTML|*.htm;*.html|PHP|*.php;*.php3";

    // The folder the preview stands for: first the user's private preview folder, after
    // "Megnyitás" the folder of the opened file, whose relative links the preview follows.
    QString PreviewDir;
    // The source text changed since creation or since the last save.
    bool Unsaved = false;

    // The preview file temp.html: always in a folder of this window's own inside the user's
    // private preview folder, never beside the user's file; removed with the window.
    QString PreviewFile() const;

    // The private preview folder of the user: under $XDG_RUNTIME_DIR when that is a folder,
    // otherwise in the system's temporary folder, with the user's id in its name.
    static QString PrivatePreviewDir();

    // Handlers.
    void FormCreate();
    void TabbedNotebook1Change(int NewTab, bool& AllowChange);
    void WebBrowser1TitleChange(TObject* Sender, const QString& Text);
    void WebBrowser1NewWindow2(TObject* Sender, bool& Cancel);
    void Memo1Change();
    void Ments1Click();
    void Megnyits1Click();
    void Kilps1Click();
    // False keeps the window open (see QueryEnd).
    bool FormClose();

    // The writing tools around the window's form: the "Szerkesztés" menu (undo, redo, find,
    // replace, "HTML ellenőrzése"), "Mentés másként...", the find bar and the check's panel.
    void MentesMaskent1Click();
    void HtmlEllenorzese1Click();
    // The check's own "Megszakítás" button.
    void HtmlCheckStopClick();
    void HtmlCheckFinished(const THtmlCheckResult& Result);
    // A double click on a finding: the source page, the cursor at its line and column.
    void HtmlProblemsDoubleClick(QListWidgetItem* Item);
    TFindReplaceBar* FindBar() const { return FFindBar; }
    QListWidget* HtmlProblems() const { return FHtmlProblems; }
    QPushButton* HtmlCheckStop() const { return FHtmlCheckStop; }
    bool HtmlCheckRunning() const;
    QDockWidget* HtmlCheckPanel() const { return FHtmlCheckPanel; }

    // Before the text is let go (the window's close, the end of the program, "Megnyitás"): with
    // unsaved text, asks "Még nem mentett!" with Igen / Nem / Mégse (Esc); Igen saves. False keeps
    // the text: Mégse, or a cancelled save dialog. A failed write raises.
    bool QueryEnd();
    // The file last opened or saved; empty for a new text.
    QString DocumentFile() const { return FDocumentFile; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    // The source text in its file form: 8-bit, CR LF between lines, nothing added.
    std::string SourceBytes() const;
    void WritePreview();
    // False when the save dialog was cancelled.
    bool Save();
    // The caption: the page's title, and the file's name once there is one.
    void ShowCaption();
    // The folder the file dialogs start in: the document's.
    QString DocumentFolder() const;
    // The HTML check's list again, while its panel is shown.
    void RefreshHtmlCheck();
    void LoadSource(const QString& FileName);
    void AddWritingTools();

    std::unique_ptr<Ui::TForm6> ui;
    QString FPrivateDir;
    // This window's folder inside FPrivateDir, made at the first preview.
    QString FPreviewFolder;
    QString FDocumentFile;
    QString FPageTitle;
    class QTimer* FHtmlCheckTimer = nullptr;
    // The encoding of the file last opened, the one it is saved in.
    TSourceEncoding FEncoding = TSourceEncoding::CodePage;
    TFindReplaceBar* FFindBar = nullptr;
    QDockWidget* FHtmlCheckPanel = nullptr;
    QListWidget* FHtmlProblems = nullptr;
    QPushButton* FHtmlCheckStop = nullptr;
    THtmlCheckTask* FHtmlCheck = nullptr;
};

// Source as the preview shows it from another folder: a <base href> to Folder right after a
// leading document type or XML declaration, so that relative links and pictures resolve there;
// unchanged when the page names its own base.
QString PreviewText(const QString& Source, const QString& Folder);

// Creates a new editor window and shows it (the menu item "Új html készítése").
TForm6* CreateForm6(QObject* Owner = nullptr);
