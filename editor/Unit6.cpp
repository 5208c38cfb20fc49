/*
 * Runs the HTML editor window: a source page, a browser page that previews it, and menu commands
 * for files, searching and checking. The text lives in Memo1, and FEncoding remembers how its file
 * was read, so that saving writes it the same way. A page switch writes the text to a private
 * temp.html and sends the browser there. Unsaved, set by each change of the text, makes QueryEnd
 * ask before opening another file or closing. The HTML check reports back through a signal, and
 * its rows carry the positions to jump to. Most handlers are connected through GuardedConnect, and
 * the steps throw on failure.
 */
#include "Unit6.h"

#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "editor/FindReplaceBar.h"
#include "editor/HtmlCheck.h"
#include "editor/HtmlMemo.h"
#include "editor/SourceCodec.h"
#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/SpellChecker.h"
#include "platform/gui/Spelling.h"
#include "ui_Unit6.h"

#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {
// Bytes as the new file Path: an entry of that name (a file, a link) is removed first and the
// file made anew, so that nothing is written through a link or into a file of another.
bool WriteNewFile(const QString& Path, const std::string& Bytes) {
    const QByteArray path = QFile::encodeName(Path);
    // Having nothing to remove is fine. Any other failure stops here, since the old entry would
    // still be in the way.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return false;
    // If an entry of this name appears again after the unlink, O_EXCL makes the open fail instead
    // of using it. Only the owner may read or write the new file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what is done. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only on closing, so the result of close counts too.
    return ::close(fd) == 0;
}
} // namespace

// The preview file lies in another folder than the document, so relative links would lead nowhere.
// A base element pointing at Folder makes them resolve as they would from the document itself. A
// source that already has a base with an href is returned unchanged.
QString PreviewText(const QString& Source, const QString& Folder) {
    static const QRegularExpression ownBase(QStringLiteral("<base\\b[^>]*\\bhref"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (Source.contains(ownBase))
        return Source;
    static const QRegularExpression lead(
        QStringLiteral("^\\x{feff}?\\s*(<\\?xml[^>]*>\\s*)?(<!doctype[^>]*>)?"),
        QRegularExpression::CaseInsensitiveOption);
    // Every part of the expression is optional, so it always matches, at worst with length 0. For
    // "<!DOCTYPE html><html>" the position is 15: the base goes after the doctype, because a tag
    // before it would put the browser in quirks mode.
    const qsizetype at = lead.match(Source).capturedEnd();
    QString href = QUrl::fromLocalFile(QDir(Folder).absolutePath() + u'/').toString(QUrl::FullyEncoded);
    href.replace(u'&', QStringLiteral("&amp;"));
    return Source.left(at) + QStringLiteral("<base href=\"%1\">").arg(href) + Source.mid(at);
}

TForm6::TForm6(QObject* Owner) : QMainWindow(nullptr), ui(new Ui::TForm6) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Owned, not parented: the editor stays an independent window beside its owner.
    if (Owner)
        connect(Owner, &QObject::destroyed, this, [this] { delete this; });
    ui->setupUi(this);
    move(201, 184);
    OpenMenuBarWithF10(this, ui->MainMenu1);
    // The page tabs by name, for those who cannot see them.
    ui->TabbedNotebook1->tabBar()->setAccessibleName(ui->TabbedNotebook1->accessibleName());

    // The template is the text box's initial content, not a change.
    ui->Memo1->SetText(QString::fromLatin1(Form6Template));
    ui->Memo1->setFocus();

    GuardedConnect(ui->WebBrowser1, &TWebBrowser::TitleChange, this,
                   std::bind_front(&TForm6::WebBrowser1TitleChange, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::NewWindow2, this,
                   std::bind_front(&TForm6::WebBrowser1NewWindow2, this));
    // Connected only after the template has been set, so that filling the box does not count as a
    // change by the user.
    GuardedConnect(ui->Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
    // The signal comes when the page has already changed, so allowChange only fills the handler's
    // parameter and its value is not read afterwards.
    GuardedConnect(ui->TabbedNotebook1, &QTabWidget::currentChanged, this, [this](int Index) {
        bool allowChange = true;
        TabbedNotebook1Change(Index, allowChange);
    });
    GuardedConnect(ui->Ments1, &QAction::triggered, this, [this] { Ments1Click(); });
    GuardedConnect(ui->Megnyits1, &QAction::triggered, this, [this] { Megnyits1Click(); });
    GuardedConnect(ui->Kilps1, &QAction::triggered, this, [this] { Kilps1Click(); });
    AddWritingTools();

    // A window whose creation steps failed still opens.
    Guarded([this] { FormCreate(); });
}

TForm6::~TForm6() {
    // The file goes first, because rmdir removes only an empty folder. FPrivateDir itself stays,
    // since other windows may have their folders in it.
    if (!FPreviewFolder.isEmpty()) {
        QFile::remove(PreviewFile());
        QDir().rmdir(FPreviewFolder);
    }
}

QString TForm6::PreviewFile() const {
    // Until WritePreview has made this window's folder, the path lies in FPrivateDir. It then
    // serves to name the file in error messages.
    return (FPreviewFolder.isEmpty() ? FPrivateDir : FPreviewFolder) + QStringLiteral("/temp.html");
}

// The caller gets a pointer it does not own: the window deletes itself on closing, or when Owner
// is destroyed.
TForm6* CreateForm6(QObject* Owner) {
    auto* form = new TForm6(Owner);
    ActivateNewWindow(form);
    return form;
}

QString TForm6::PrivatePreviewDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The variable counts only when it names an existing folder by an absolute path. Otherwise the
    // temporary folder is used, with the user's number in the name so that users do not share one
    // folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + "/web-editor";
    return QDir::cleanPath(QDir::tempPath()) + "/web-editor-" + QString::number(::geteuid());
}

std::string TForm6::SourceBytes() const {
    return EncodeSource(ui->Memo1->Text(), FEncoding);
}

void TForm6::WritePreview() {
    // A shared temporary folder could hold another user's link named temp.html; the folder of
    // the user's file could too. The preview lives in a folder only this user can enter.
    if (FPreviewFolder.isEmpty()) {
        if (!MakePrivateFolder(FPrivateDir))
            throw EFCreateError::ForFile(ToCodePage(PreviewFile()));
        // mkdtemp replaces the X characters in this buffer with the name it has made, so the path
        // is read back from it afterwards. Each window gets a folder of its own, and two windows
        // do not overwrite each other's temp.html. FPreviewFolder is set only on success, so that
        // a failed attempt is repeated at the next preview.
        QByteArray folder = QFile::encodeName(FPrivateDir + QStringLiteral("/ablak-XXXXXX"));
        if (!::mkdtemp(folder.data()))
            throw EFCreateError::ForFile(ToCodePage(PreviewFile()));
        FPreviewFolder = QFile::decodeName(folder);
    }
    // PreviewDir equals FPrivateDir until a file is opened; until then there is no document folder
    // for links to refer to. The base element goes only into the preview, never into the text that
    // SourceBytes saves.
    const QString text =
        PreviewDir == FPrivateDir ? ui->Memo1->Text() : PreviewText(ui->Memo1->Text(), PreviewDir);
    // The page's pictures and styles come from the folder it stands for.
    if (auto* page = qobject_cast<TWebPage*>(ui->WebBrowser1->Page()))
        page->SetOwnFolder(PreviewDir);
    // The preview shows what cannot be saved in the file's encoding as character references.
    if (!WriteNewFile(PreviewFile(), EncodeSource(text, FEncoding, true)))
        throw EFCreateError::ForFile(ToCodePage(PreviewFile()));
}

// False means only that the dialog was cancelled; a failure leaves as an exception. QueryEnd
// relies on both to keep the window open.
bool TForm6::Save() {
    const std::optional<QString> chosen =
        CurrentDialogs().SaveFile(this, QString::fromLatin1(SaveFilter), DocumentFolder());
    if (!chosen)
        return false;
    QString name = *chosen;
    // A name typed without an extension is an HTML file, as the dialog's filter says.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".html");
    // SourceBytes runs before SaveFileWhole is entered, so a character that the encoding cannot
    // hold raises its exception before the target file is touched. The lines below are reached
    // only after a successful write, so on failure the text still counts as unsaved.
    SaveFileWhole(ToCodePage(name), SourceBytes(), TFileMode::Kept);
    Unsaved = false;
    FDocumentFile = QFileInfo(name).absoluteFilePath();
    ShowCaption();
    return true;
}

bool TForm6::QueryEnd() {
    if (!Unsaved)
        return true;
    switch (AskToKeepWork(this, QStringLiteral("Confirm"),
                          QStringLiteral("Még nem mentett!") + u'\r' +
                              QStringLiteral("Elmenti a változásokat?"))) {
    case TAnswer::Yes:
        // A cancelled save dialog gives false here, which stops the closing or opening that asked.
        return Save();
    case TAnswer::No:
        return true;
    case TAnswer::Cancel:
        break;
    }
    return false;
}

// Empty until a file has been opened or saved.
QString TForm6::DocumentFolder() const {
    return FDocumentFile.isEmpty() ? QString() : QFileInfo(FDocumentFile).absolutePath();
}

void TForm6::ShowCaption() {
    QString caption = QString::fromUtf8(Caption) + " - " + FPageTitle;
    if (!FDocumentFile.isEmpty())
        caption = QFileInfo(FDocumentFile).fileName() + " - " + caption;
    setWindowTitle(caption);
}

void TForm6::LoadSource(const QString& FileName) {
    TFileStream file(ToCodePage(FileName), fmOpenRead | fmShareDenyWrite);
    // Each character of the text takes at most three bytes of the file.
    const qint64 limit = 3 * static_cast<qint64>(ui->Memo1->MaxLength);
    // The size is checked before decoding, so a file that is too large leaves the text and
    // FEncoding as they were.
    const std::string bytes = ReadToEnd(file, static_cast<size_t>(limit));
    if (static_cast<qint64>(bytes.size()) > limit)
        throw Exception(TextExceedsMemoCapacity);
    const TDecodedSource source = DecodeSource(bytes);
    ui->Memo1->SetText(source.Text);
    FEncoding = source.Encoding;
}

void TForm6::AddWritingTools() {
    // "Mentés másként..." after "Mentés"; "Mentés" itself asks for the name every time already.
    auto* saveAs = new QAction(QStringLiteral("Mentés má&sként..."), this);
    saveAs->setObjectName(QStringLiteral("MentesMaskent1"));
    saveAs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    // insertAction puts the new entry before the given one, so it lands directly above Megnyits1.
    ui->Fjl1->insertAction(ui->Megnyits1, saveAs);
    GuardedConnect(saveAs, &QAction::triggered, this, [this] { MentesMaskent1Click(); });

    FFindBar = new TFindReplaceBar(ui->Memo1, ui->TabPage1);
    ui->TabPage1Layout->addWidget(FFindBar);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Szerkesztés"));
    edit->setObjectName(QStringLiteral("Szerkesztes1"));
    // Adds one entry to the edit menu with its object name and shortcut, and runs its handler
    // under GuardedConnect.
    auto add = [this, edit](const QString& Text, const char* Name, const QKeySequence& Key, auto Handler) {
        auto* action = edit->addAction(Text);
        action->setObjectName(QString::fromLatin1(Name));
        action->setShortcut(Key);
        GuardedConnect(action, &QAction::triggered, this, Handler);
        return action;
    };
    QAction* undo = add(QStringLiteral("&Visszavonás"), "Visszavonas1", QKeySequence::Undo,
                        [this] { ui->Memo1->undo(); });
    QAction* redo = add(QStringLiteral("&Mégis"), "Megis1", QKeySequence(QStringLiteral("Ctrl+Y")),
                        [this] { ui->Memo1->redo(); });
    // The signals below report only changes, so the state at the start has to be set by hand:
    // there is nothing to undo or redo yet.
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(ui->Memo1, &QPlainTextEdit::undoAvailable, undo, &QAction::setEnabled);
    connect(ui->Memo1, &QPlainTextEdit::redoAvailable, redo, &QAction::setEnabled);
    edit->addSeparator();
    // The search commands can be called from the preview page too, so the source page is brought
    // forward first. Such a switch also rewrites the preview through TabbedNotebook1Change.
    add(QStringLiteral("&Keresés..."), "Kereses1", QKeySequence::Find, [this] {
        ui->TabbedNotebook1->setCurrentIndex(0);
        FFindBar->OpenFind();
    });
    add(QStringLiteral("&Csere..."), "Csere1", QKeySequence(QStringLiteral("Ctrl+H")), [this] {
        ui->TabbedNotebook1->setCurrentIndex(0);
        FFindBar->OpenReplace();
    });
    add(QStringLiteral("Kö&vetkező találat"), "KovetkezoTalalat1", QKeySequence::FindNext, [this] {
        ui->TabbedNotebook1->setCurrentIndex(0);
        FFindBar->FindNext();
    });
    add(QStringLiteral("&Előző találat"), "ElozoTalalat1", QKeySequence::FindPrevious, [this] {
        ui->TabbedNotebook1->setCurrentIndex(0);
        FFindBar->FindPrevious();
    });
    edit->addSeparator();
    add(QStringLiteral("&HTML ellenőrzése"), "HtmlEllenorzese1", QKeySequence(QStringLiteral("F7")),
        [this] { HtmlEllenorzese1Click(); });

    FHtmlCheckPanel = new QDockWidget(QStringLiteral("HTML ellenőrzése"), this);
    FHtmlCheckPanel->setObjectName(QStringLiteral("HtmlCheckPanel"));
    FHtmlCheckPanel->setAccessibleName(QStringLiteral("HTML ellenőrzése"));
    FHtmlCheckPanel->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    auto* panel = new QWidget(FHtmlCheckPanel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    FHtmlProblems = new QListWidget(panel);
    FHtmlProblems->setObjectName(QStringLiteral("HtmlProblems"));
    FHtmlProblems->setAccessibleName(QStringLiteral("Az HTML ellenőrzésének eredménye"));
    FHtmlProblems->setToolTip(QStringLiteral("Dupla kattintás vagy Enter: ugrás a sorra"));
    panelLayout->addWidget(FHtmlProblems);
    // The check runs beside the window; a long one can be stopped.
    FHtmlCheckStop = new QPushButton(QStringLiteral("Megszakítás"), panel);
    FHtmlCheckStop->setObjectName(QStringLiteral("HtmlCheckStop"));
    FHtmlCheckStop->setEnabled(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(FHtmlCheckStop);
    panelLayout->addLayout(buttons);
    FHtmlCheckPanel->setWidget(panel);
    FHtmlCheck = new THtmlCheckTask(this);
    GuardedConnect(FHtmlCheck, &THtmlCheckTask::Finished, this,
                   [this](const THtmlCheckResult& Result) { HtmlCheckFinished(Result); });
    GuardedConnect(FHtmlCheckStop, &QPushButton::clicked, this, [this] { HtmlCheckStopClick(); });
    addDockWidget(Qt::BottomDockWidgetArea, FHtmlCheckPanel);
    FHtmlCheckPanel->hide();
    GuardedConnect(FHtmlProblems, &QListWidget::itemActivated, this,
                   [this](QListWidgetItem* Item) { HtmlProblemsDoubleClick(Item); });
    // While the list is shown it follows the text, a moment after the typing stops.
    FHtmlCheckTimer = new QTimer(this);
    FHtmlCheckTimer->setSingleShot(true);
    FHtmlCheckTimer->setInterval(700);
    // The panel may have been closed during the wait. RefreshHtmlCheck shows it, so without this
    // test it would open again by itself.
    GuardedConnect(FHtmlCheckTimer, &QTimer::timeout, this, [this] {
        if (FHtmlCheckPanel->isVisible())
            RefreshHtmlCheck();
    });
    // start on a running timer begins the wait anew: with keys at 0, 300 and 600 ms the check runs
    // once, at 1300 ms.
    connect(ui->Memo1, &QPlainTextEdit::textChanged, FHtmlCheckTimer, [this] {
        if (FHtmlCheckPanel->isVisible())
            FHtmlCheckTimer->start();
    });

    // The text outside tags is checked as it is typed.
    TSpellChecker& checker = TSpellChecker::Program();
    ui->Memo1->Highlighter()->SetSpellChecker(&checker);
    TSpelling::Attach(ui->Memo1, checker, false);
}

void TForm6::MentesMaskent1Click() {
    Save();
}

void TForm6::HtmlEllenorzese1Click() {
    RefreshHtmlCheck();
    FHtmlCheckPanel->show();
    FHtmlCheckPanel->raise();
    FHtmlProblems->setCurrentRow(0);
}

void TForm6::RefreshHtmlCheck() {
    // The placeholder row carries no line number, so activating it does nothing in
    // HtmlProblemsDoubleClick. The check gets the text as it is now; positions in its result refer
    // to that state, not to later typing.
    FHtmlProblems->clear();
    new QListWidgetItem(QStringLiteral("Ellenőrzés folyamatban…"), FHtmlProblems);
    FHtmlCheckStop->setEnabled(true);
    FHtmlCheckPanel->show();
    FHtmlCheckPanel->raise();
    FHtmlCheck->Start(ui->Memo1->toPlainText());
}

bool TForm6::HtmlCheckRunning() const {
    return FHtmlCheck->Running();
}

void TForm6::HtmlCheckStopClick() {
    FHtmlCheck->Stop();
    FHtmlCheckStop->setEnabled(false);
    FHtmlProblems->clear();
    new QListWidgetItem(QStringLiteral("Az ellenőrzés megszakítva."), FHtmlProblems);
}

void TForm6::HtmlCheckFinished(const THtmlCheckResult& Result) {
    FHtmlCheckStop->setEnabled(false);
    FHtmlProblems->clear();
    const QString verdict = HtmlCheckVerdictText(Result);
    if (!verdict.isEmpty())
        new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxInformation), verdict, FHtmlProblems);
    const QIcon error = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const THtmlProblem& problem : Result.Problems) {
        auto* item = new QListWidgetItem(HtmlProblemText(problem), FHtmlProblems);
        // Line and column are stored as the check counts them, from 1. The verdict row above has
        // neither, which marks it as a row without a place to jump to.
        item->setData(Qt::UserRole, problem.Line);
        item->setData(Qt::UserRole + 1, problem.Column);
        item->setIcon(problem.Kind == THtmlProblem::Error ? error : warning);
    }
    // The row saying that there are no errors appears only when there is no verdict either, so
    // that it never stands beside one.
    if (Result.Problems.isEmpty() && verdict.isEmpty())
        new QListWidgetItem(QStringLiteral("Nincs hiba és figyelmeztetés."), FHtmlProblems);
}

void TForm6::HtmlProblemsDoubleClick(QListWidgetItem* Item) {
    // A row without stored data gives 0, as does a missing item, and both end here.
    const int line = Item ? Item->data(Qt::UserRole).toInt() : 0;
    if (line <= 0)
        return;
    ui->TabbedNotebook1->setCurrentIndex(0);
    // Blocks are counted from 0, lines from 1. The text may have become shorter since the check,
    // so the block may no longer exist.
    const QTextBlock block = ui->Memo1->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    // length counts the separator at the end of the block, so length - 1 is the position after the
    // last character. In the line "<b>", length is 4 and the column is held to 0 ... 3: a stored
    // column of 10 goes to 3, and 0 goes to 0.
    const int column = qBound(0, Item->data(Qt::UserRole + 1).toInt() - 1, block.length() - 1);
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + column);
    ui->Memo1->setTextCursor(cursor);
    ui->Memo1->ensureCursorVisible();
    ui->Memo1->setFocus();
}

// ---- Handlers ----

void TForm6::FormCreate() {
    // Both start out equal, which is how WritePreview knows that no file has been opened yet.
    PreviewDir = FPrivateDir = PrivatePreviewDir();
    WritePreview();
    ui->WebBrowser1->Navigate(PreviewFile());
    Unsaved = false;
}

void TForm6::TabbedNotebook1Change(int, bool&) {
    // Navigate reads the file from disk, so the current text must be written before it. This
    // happens on a switch in either direction, as the page index is not looked at.
    WritePreview();
    ui->WebBrowser1->Navigate(PreviewFile());
}

void TForm6::WebBrowser1TitleChange(TObject*, const QString& Text) {
    FPageTitle = Text;
    ShowCaption();
}

void TForm6::WebBrowser1NewWindow2(TObject*, bool& Cancel) {
    // Refuses each new window that the previewed page asks for.
    Cancel = true;
}

void TForm6::Memo1Change() {
    Unsaved = true;
}

void TForm6::Ments1Click() {
    Save();
}

void TForm6::Megnyits1Click() {
    // The text in the window is asked about before another takes its place.
    if (!QueryEnd())
        return;
    // The dialog starts in the folder of the current document, or gets an empty folder when there
    // is none.
    const std::optional<QString> name =
        CurrentDialogs().OpenFile(this, QString::fromLatin1(OpenFilter), DocumentFolder());
    if (!name)
        return;
    const QFileInfo chosen(*name);
    PreviewDir = chosen.absolutePath();
    LoadSource(chosen.absoluteFilePath());
    FDocumentFile = chosen.absoluteFilePath();
    ShowCaption();
    // The preview stands for the opened file's folder; it follows at the next page switch.
    WritePreview();
}

void TForm6::Kilps1Click() {
    // close leads to closeEvent, so the menu command asks about unsaved text just as the window's
    // own close button does.
    close();
}

bool TForm6::FormClose() {
    // Mégse, Esc or a cancelled save dialog keep the window with its text.
    return QueryEnd();
}

void TForm6::closeEvent(QCloseEvent* Event) {
    // A failed save keeps the window, and its text, open.
    bool close = false;
    // If FormClose throws, close keeps its initial false and the event is ignored. Accepting the
    // event destroys the window, because WA_DeleteOnClose is set.
    Guarded([&] { close = FormClose(); });
    if (close)
        Event->accept();
    else
        Event->ignore();
}
