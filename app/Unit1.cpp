#include "Unit1.h"

#include "ui_Unit1.h"

#include "browser/WebBrowser.h"
#include "editor/Unit6.h"
#include "mail/Drafts.h"
#include "mail/MailSettings.h"
#include "mail/MailtoLink.h"
#include "mail/PasswordStore.h"
#include "mail/SendFailures.h"
#include "mail/Unit2.h"
#include "platform/core/CodePage.h"
#include "platform/core/Shell.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Accessibility.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {
void WhiteBackground(QWidget* W) {
    QPalette palette = W->palette();
    palette.setColor(QPalette::Window, Qt::white);
    W->setPalette(palette);
    W->setAutoFillBackground(true);
}
} // namespace

// Leaves a window shortcut's key to an editable field of the window that has the keyboard.
class TEditableFieldKeys : public QObject {
public:
    TEditableFieldKeys(QWidget* Window, QAction* Action)
        : QObject(Window), FWindow(Window), FAction(Action) {}

protected:
    // Sees every object of the program, among them the engine's own items, whose type
    // information the library keeps to itself: the undefined-behaviour checker would take them
    // for objects of a wrong type.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::ShortcutOverride || !Watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(Event);
        auto* widget = static_cast<QWidget*>(Watched);
        // The engine turns input methods on while a page's editable field has the keyboard.
        const bool editable = widget->testAttribute(Qt::WA_InputMethodEnabled) ||
                              (widget->inputMethodHints() & Qt::ImhHiddenText);
        if (editable && widget->window() == FWindow &&
            FAction->shortcut().matches(QKeySequence(key->keyCombination())) == QKeySequence::ExactMatch) {
            Event->accept();
            return true;
        }
        return false;
    }

private:
    QWidget* FWindow;
    QAction* FAction;
};

TForm1::TForm1(QWidget* Parent, TMailSession* MailSession)
    : QMainWindow(Parent), ui(std::make_unique<Ui::TForm1>()),
      FOwnMailSession(MailSession ? nullptr
                                  : std::make_unique<TMailSession>(std::make_unique<TKeychainStore>())),
      FMailSession(MailSession ? MailSession : FOwnMailSession.get()) {
    UseComboBoxNames();
    ui->setupUi(this);
    NameComboBoxLists(this);
    move(202, 123);
    WhiteBackground(ui->ToolBar1);
    WhiteBackground(ui->ToolBar2);
    WhiteBackground(ui->StatusBar1);
    ui->ListBox1->hide();
    SetButtonIcons();
    // Keys reach the box (the edit's focus proxy); mouse clicks reach its edit.
    ui->ComboBox1->installEventFilter(this);
    ui->ComboBox1->lineEdit()->installEventFilter(this);
    // The edit is what takes the focus: it carries the box's name, not the address it holds.
    ui->ComboBox1->lineEdit()->setAccessibleName(ui->ComboBox1->accessibleName());
    ui->ListBox1->installEventFilter(this);
    // Back and forward wait until there is somewhere to go; adding a favorite until a page is shown.
    for (QWidget* b : {static_cast<QWidget*>(ui->SpeedButton1), static_cast<QWidget*>(ui->SpeedButton2)})
        b->setEnabled(false);
    ui->Vissza1->setEnabled(false);
    ui->Elore1->setEnabled(false);
    EnableAddFavorite();
    FNoticeTimer = new QTimer(this);
    FNoticeTimer->setSingleShot(true);
    connect(FNoticeTimer, &QTimer::timeout, this, [this] {
        FNoticeText.clear();
        ShowStatusText();
    });
    // Ctrl+D belongs to an editable field that has the keyboard (a page's text field, the address box).
    FShortcutKeeper = new TEditableFieldKeys(this, ui->Hozzadsakedvencekhez1);
    qApp->installEventFilter(FShortcutKeeper);
    ConnectHandlers();
    AddDraftsMenu();
    AddShortcuts();
    // The window starts with the keyboard on the page.
    ui->WebBrowser1->setFocus(Qt::OtherFocusReason);
    // mailto: links of every page, and mailto: addresses typed, open a composer.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "MailtoRequested");
}

TForm1::~TForm1() {
    qApp->removeEventFilter(FShortcutKeeper);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    // The composers go before the mail session they use.
    for (const QPointer<TForm2>& composer : std::as_const(FComposers))
        delete composer;
}

void TForm1::SetButtonIcons() {
    struct Picture {
        QToolButton* button;
        const char* theme;
        QStyle::StandardPixmap standard;
    };
    const Picture pictures[] = {
        {ui->SpeedButton1, "go-previous", QStyle::SP_ArrowBack},
        {ui->SpeedButton2, "go-next", QStyle::SP_ArrowForward},
        {ui->SpeedButton7, "view-refresh", QStyle::SP_BrowserReload},
        {ui->SpeedButton3, "process-stop", QStyle::SP_BrowserStop},
        {ui->SpeedButton4, "go-home", QStyle::SP_DirHomeIcon},
        {ui->SpeedButton5, "user-bookmarks", QStyle::SP_FileDialogDetailedView},
    };
    for (const Picture& p : pictures)
        p.button->setIcon(QIcon::fromTheme(p.theme, style()->standardIcon(p.standard)));
}

void TForm1::ConnectHandlers() {
    GuardedConnect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    GuardedConnect(ui->SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    GuardedConnect(ui->SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    GuardedConnect(ui->SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    GuardedConnect(ui->SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    GuardedConnect(ui->SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    GuardedConnect(ui->SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    // A click on an entry goes there, and so does Enter (eventFilter); the arrow keys only move
    // through the list, so that a keyboard user can reach an entry without loading the others.
    GuardedConnect(ui->ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    // An entry is removed by Delete or from its context menu.
    ui->ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    GuardedConnect(ui->ListBox1, &QListWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
        QListWidgetItem* item = ui->ListBox1->itemAt(Pos);
        if (!item)
            return;
        auto* menu = new QMenu(ui->ListBox1);
        menu->setObjectName(QStringLiteral("FavoritesMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* remove = menu->addAction(QStringLiteral("&Törlés a kedvencek közül"));
        remove->setObjectName(QStringLiteral("RemoveFavorite1"));
        const QPersistentModelIndex index = ui->ListBox1->indexFromItem(item);
        GuardedConnect(remove, &QAction::triggered, this, [this, index] {
            if (index.isValid())
                RemoveFavorite(index.row());
        });
        menu->popup(ui->ListBox1->viewport()->mapToGlobal(Pos));
    });
    GuardedConnect(ui->jhtmlksztse1, &QAction::triggered, this, [this] { jhtmlksztse1Click(); });
    GuardedConnect(ui->Htmlbetltse1, &QAction::triggered, this, [this] { Htmlbetltse1Click(); });
    GuardedConnect(ui->jlevlrsa1, &QAction::triggered, this, [this] { jlevlrsa1Click(); });
    GuardedConnect(ui->Levelekfogadsa1, &QAction::triggered, this, [this] { Levelekfogadsa1Click(); });
    GuardedConnect(ui->Levelezesibeallitasok1, &QAction::triggered, this,
                   [this] { Levelezesibeallitasok1Click(); });
    GuardedConnect(ui->frissts1, &QAction::triggered, this, [this] { frissts1Click(); });
    GuardedConnect(ui->Stop1, &QAction::triggered, this, [this] { Stop1Click(); });
    GuardedConnect(ui->Keress1, &QAction::triggered, this, [this] { Keress1Click(); });
    GuardedConnect(ui->Kedvencekinportlsaiebl1, &QAction::triggered, this,
                   [this] { Kedvencekinportlsaiebl1Click(); });
    GuardedConnect(ui->Hozzadsakedvencekhez1, &QAction::triggered, this,
                   [this] { Hozzadsakedvencekhez1Click(); });
    GuardedConnect(ui->Kilps1, &QAction::triggered, this, [this] { Kilps1Click(); });
    // Menu items for the tool bar's commands, which keys reach where the bar's buttons do not.
    connect(ui->Vissza1, &QAction::triggered, ui->SpeedButton1, &QToolButton::click);
    connect(ui->Elore1, &QAction::triggered, ui->SpeedButton2, &QToolButton::click);
    connect(ui->Kezdolap1, &QAction::triggered, ui->SpeedButton4, &QToolButton::click);
    connect(ui->Kedvencek1, &QAction::triggered, ui->SpeedButton5, &QToolButton::click);
    connect(ui->SpeedButton5, &QToolButton::clicked, this,
            [this] { ui->Kedvencek1->setChecked(!ui->ListBox1->isHidden()); });

    GuardedConnect(ui->WebBrowser1, &TWebBrowser::StatusTextChange, this,
                   std::bind_front(&TForm1::WebBrowser1StatusTextChange, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::ProgressChange, this,
                   std::bind_front(&TForm1::WebBrowser1ProgressChange, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::CommandStateChange, this,
                   std::bind_front(&TForm1::WebBrowser1CommandStateChange, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::DownloadBegin, this,
                   std::bind_front(&TForm1::WebBrowser1DownloadBegin, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::TitleChange, this,
                   std::bind_front(&TForm1::WebBrowser1TitleChange, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::NewWindow2, this,
                   std::bind_front(&TForm1::WebBrowser1NewWindow2, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::NavigateComplete2, this,
                   std::bind_front(&TForm1::WebBrowser1NavigateComplete2, this));
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::ZoomChange, this, [this](TObject*, int Percent) {
        FZoomText = Percent == 100 ? QString() : QStringLiteral("Nagyítás: %1%").arg(Percent);
        ShowStatusText();
    });
    GuardedConnect(ui->WebBrowser1, &TWebBrowser::IconChange, this,
                   [this](TObject*, const QIcon& Icon) { setWindowIcon(Icon); });
}

// Keys a browser user expects; each does what its button does.
void TForm1::AddShortcuts() {
    auto key = [this](QKeySequence Sequence, auto Action) {
        auto* shortcut = new QShortcut(Sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, Action);
    };
    // The buttons' own keys are on their menu items.
    OpenMenuBarWithF10(this, ui->MainMenu1);
    key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        ui->ComboBox1->setFocus(Qt::ShortcutFocusReason);
        ui->ComboBox1->lineEdit()->selectAll();
    });
}

std::string TForm1::HistoryFileName() const {
    return StateFilePath(HistoryFile, TStateKind::Data);
}

std::string TForm1::FavoritesFileName() const {
    return StateFilePath(FavoritesFile, TStateKind::Data);
}

// ---- window events ----

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (FShown)
        return;
    FShown = true;
    Guarded([this] { FormShow(); });
    // Lays the bar out again so that the square gauge fits beside the buttons.
    Guarded([this] { FormResize(); });
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    Guarded([this] { FormResize(); });
}

void TForm1::closeEvent(QCloseEvent* Event) {
    bool close = false;
    Guarded([&] { close = FormClose(); });
    if (close) {
        Event->accept();
        emit Closed();
    } else {
        Event->ignore();
    }
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ui->ListBox1 && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(Event)->modifiers() == Qt::NoModifier) {
        Guarded([this] { RemoveFavorite(ui->ListBox1->currentRow()); });
        return true;
    }
    if (Watched == ui->ComboBox1 && Event->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(Event)->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            char key = 13;
            Guarded([&] { ComboBox1KeyPress(key); });
        }
    } else if (Watched == ui->ComboBox1->lineEdit() && Event->type() == QEvent::MouseButtonDblClick) {
        Guarded([this] { ComboBox1DblClick(); });
    } else if (Watched == ui->ListBox1 && Event->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(Event)->key();
        if ((k == Qt::Key_Return || k == Qt::Key_Enter) && ui->ListBox1->currentItem()) {
            Guarded([this] { ListBox1Click(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::FormShow() {
    // A first start has no history yet; the close writes it.
    FHistory.LoadFromFileIfPresent(HistoryFileName());
    ui->ComboBox1->clear();
    for (const std::string& entry : FHistory.Entries())
        ui->ComboBox1->addItem(FromCodePage(entry));
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox1->setEditText(QString());
    FButtonHeight = ui->ToolBar1->height();
    ui->Gauge1->resize(ui->Gauge1->width(), FButtonHeight);
    ui->Gauge1->resize(ui->Gauge1->height(), ui->Gauge1->height());
    LayoutBars();
    if (StartAddress.isEmpty())
        ui->WebBrowser1->GoHome();
    else
        ui->WebBrowser1->Navigate(StartAddress);
}

void TForm1::FormResize() {
    FButtonHeight = ui->ToolBar1->height();
    ui->ComboBox1->resize(ui->ToolBar2->width() - ui->SpeedButton6->width(), ui->ComboBox1->height());
    const auto controls = ui->ToolBar1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
    // Rounded to nearest, a half going to the even neighbour.
    const double share =
        static_cast<double>(ui->ToolBar1->width() - ui->Gauge1->width()) / static_cast<double>(controls - 1);
    const int width = std::max(0, static_cast<int>(std::nearbyint(share)));
    for (QToolButton* b : {ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButton3, ui->SpeedButton4,
                           ui->SpeedButton5, ui->SpeedButton7})
        b->resize(width, b->height());
    ui->StatusPanel0->resize(ui->StatusBar1->width() - ui->StatusPanel1->width(), ui->StatusPanel0->height());
    LayoutBars();
}

// Places the bars' controls left to right, as a tool bar and a status bar do.
void TForm1::LayoutBars() {
    int x = 0;
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButton7,
                                         ui->SpeedButton3, ui->SpeedButton4, ui->SpeedButton5, ui->Gauge1}) {
        w->setGeometry(x, 0, w->width(), FButtonHeight);
        x += w->width();
    }
    const int comboHeight = std::min(ui->ComboBox1->sizeHint().height(), ui->ToolBar2->height());
    ui->ComboBox1->setGeometry(0, (ui->ToolBar2->height() - comboHeight) / 2, ui->ComboBox1->width(),
                               comboHeight);
    ui->SpeedButton6->setGeometry(ui->ComboBox1->width(), (ui->ToolBar2->height() - 21) / 2,
                                  ui->SpeedButton6->width(), 21);
    ui->StatusPanel0->setGeometry(0, 0, ui->StatusPanel0->width(), ui->StatusBar1->height());
    ui->StatusPanel1->setGeometry(ui->StatusPanel0->width(), 0, ui->StatusPanel1->width(),
                                  ui->StatusBar1->height());
}

bool TForm1::FormClose() {
    if (!WindowsAgreeToEnd())
        return false;
    if (SaveStateFiles())
        return true;
    return CurrentDialogs().ConfirmDefaultNo(this, FromCodePage(Application->Title),
                                             QStringLiteral("Kilépés mentés nélkül?"));
}

bool TForm1::SaveStateFiles() {
    bool saved = Guarded([this] { FHistory.SaveToFile(HistoryFileName()); });
    if (!ui->ListBox1->isHidden())
        saved = Guarded([this] { FFavorites.SaveToFile(FavoritesFileName()); }) && saved;
    return saved;
}

bool TForm1::WindowsAgreeToEnd() {
    for (const QPointer<TForm6>& editor : std::as_const(FEditors))
        if (editor && !editor->QueryEnd())
            return false;
    // A draft that cannot be written has been reported; the program keeps running.
    for (const QPointer<TForm2>& composer : std::as_const(FComposers)) {
        bool agreed = false;
        if (composer && (!Guarded([&] { agreed = composer->QueryEnd(); }) || !agreed))
            return false;
    }
    return true;
}

void TForm1::AddDraftsMenu() {
    auto* drafts = new QMenu(QStringLiteral("&Piszkozatok"), ui->Levelezs1);
    drafts->setObjectName(QStringLiteral("Piszkozatok1"));
    ui->Levelezs1->insertMenu(ui->Levelekfogadsa1, drafts);
    // Read when opened, so drafts saved by any composer show up.
    GuardedConnect(drafts, &QMenu::aboutToShow, this, [this, drafts] { FillDraftsMenu(drafts); });
}

void TForm1::FillDraftsMenu(QMenu* Menu) {
    Menu->clear();
    const QList<TDraftFile> drafts = TDrafts::List();
    if (drafts.isEmpty()) {
        Menu->addAction(QStringLiteral("(nincs piszkozat)"))->setEnabled(false);
        return;
    }
    int n = 0;
    for (const TDraftFile& draft : drafts) {
        ++n;
        const QString prefix = n < 10 ? QStringLiteral("&%1 ").arg(n) : QString();
        QAction* action = Menu->addAction(prefix + TDrafts::Title(draft));
        action->setData(draft.Path);
        GuardedConnect(action, &QAction::triggered, this, [this, path = draft.Path] { OpenDraft(path); });
    }
}

TForm2* TForm1::OpenDraft(const QString& Path) {
    // A draft already open in a composer is brought forward rather than opened twice.
    for (const QPointer<TForm2>& composer : std::as_const(FComposers))
        if (composer && composer->DraftFile() == Path) {
            composer->raise();
            composer->activateWindow();
            return composer;
        }
    TForm2* form = OpenComposer();
    form->LoadDraft(Path);
    return form;
}

// ---- buttons and menu ----

void TForm1::SpeedButton1Click() {
    ui->WebBrowser1->GoBack();
}

void TForm1::SpeedButton2Click() {
    ui->WebBrowser1->GoForward();
}

void TForm1::SpeedButton3Click() {
    ui->WebBrowser1->Stop();
}

void TForm1::SpeedButton4Click() {
    ui->WebBrowser1->GoHome();
}

void TForm1::SpeedButton7Click() {
    ui->WebBrowser1->Refresh();
}

void TForm1::SpeedButton6Click() {
    const QString typed = ui->ComboBox1->currentText();
    ui->WebBrowser1->Navigate(typed);
    // Removing an entry may move the box's current item; the box keeps its text.
    const QString text = ui->ComboBox1->currentText();
    const int removed = FHistory.Go(ToCodePage(typed), ToCodePage(text));
    if (removed >= 0)
        ui->ComboBox1->removeItem(removed);
    ui->ComboBox1->addItem(FromCodePage(FHistory.Entries().back()));
    ui->ComboBox1->setEditText(text);
}

void TForm1::ComboBox1KeyPress(char& Key) {
    if (Key == 13)
        SpeedButton6Click();
}

void TForm1::ComboBox1DblClick() {
    ui->WebBrowser1->Navigate(ui->ComboBox1->currentText());
}

void TForm1::jhtmlksztse1Click() {
    // A further editor each time; each goes with the main window, after its question.
    FEditors.removeAll(nullptr);
    FEditors.append(CreateForm6(this));
}

void TForm1::jlevlrsa1Click() {
    OpenComposer();
}

TForm2* TForm1::OpenComposer(const TMailtoLink* Link) {
    auto* form = new TForm2(*FMailSession);
    // It goes with the main window, without its own close handling (its question came before).
    connect(this, &QObject::destroyed, form, [form] { delete form; });
    FComposers.removeAll(nullptr);
    FComposers.append(form);
    connect(form, &TForm2::MailSent, this, [this](const QString& Recipient) { ShowMailSent(Recipient); });
    if (Link)
        form->FillFrom(*Link);
    ActivateNewWindow(form);
    return form;
}

void TForm1::Levelezesibeallitasok1Click() {
    ShowMailSettings(this, *FMailSession);
}

void TForm1::Htmlbetltse1Click() {
    const auto file = CurrentDialogs().OpenFile(this, "HTML|*.html; *.htm", QString());
    if (file)
        ui->WebBrowser1->Navigate(*file);
}

void TForm1::Levelekfogadsa1Click() {
    const std::string program = ApplicationDirectory() + "level/level";
    const QFileInfo file(FromCodePage(program));
    if (!file.isFile() || !file.isExecutable()) {
        CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                 QStringLiteral("A levelezőprogram nem található:\n%1").arg(file.filePath()),
                                 TMsgIcon::Warning);
        return;
    }
    if (!StartProgramDetached(program))
        CurrentDialogs().Message(
            this, FromCodePage(Application->Title),
            QStringLiteral("A levelezőprogram nem indítható el:\n%1").arg(file.filePath()),
            TMsgIcon::Warning);
}

void TForm1::frissts1Click() {
    ui->SpeedButton7->click();
}

void TForm1::Stop1Click() {
    ui->SpeedButton3->click();
}

void TForm1::Keress1Click() {
    ui->WebBrowser1->GoSearch();
}

void TForm1::Kilps1Click() {
    if (!WindowsAgreeToEnd())
        return;
    // A file that cannot be written has been reported; the program ends all the same.
    SaveStateFiles();
    emit TerminateRequested();
}

// ---- favorites ----

void TForm1::SpeedButton5Click() {
    if (ui->ListBox1->isHidden()) {
        // A new profile has no kedv.list yet: an empty panel, the file made at the first write.
        FFavorites.LoadFromFileIfPresent(FavoritesFileName());
        ShowFavorites();
        ui->ListBox1->show();
        // Opened by its key or by the button, the list is where the user goes next.
        ui->ListBox1->setFocus(Qt::OtherFocusReason);
    } else {
        if (ui->ListBox1->hasFocus())
            ui->WebBrowser1->setFocus(Qt::OtherFocusReason);
        ui->ListBox1->hide();
        FFavorites.SaveToFile(FavoritesFileName());
    }
}

// Fills the panel from the list.
void TForm1::ShowFavorites() {
    ui->ListBox1->clear();
    for (const std::string& entry : FFavorites.Entries())
        AddFavoriteItem(FromCodePage(entry));
}

// A long address does not fit the panel: the whole of it is in the tooltip.
void TForm1::AddFavoriteItem(const QString& Address) {
    auto* item = new QListWidgetItem(Address, ui->ListBox1);
    item->setToolTip(Address);
}

void TForm1::RemoveFavorite(int Row) {
    if (Row < 0 || Row >= ui->ListBox1->count())
        return;
    delete ui->ListBox1->takeItem(Row);
    FFavorites.Remove(Row);
    FFavorites.SaveToFile(FavoritesFileName());
}

void TForm1::EnableAddFavorite() {
    ui->Hozzadsakedvencekhez1->setEnabled(!CurrentUrl.isEmpty());
}

void TForm1::ListBox1Click() {
    if (QListWidgetItem* item = ui->ListBox1->currentItem())
        ui->WebBrowser1->Navigate(item->text());
}

void TForm1::Kedvencekinportlsaiebl1Click() {
    const std::string folder = FavoritesFolder();
    if (folder.empty())
        return;
    const std::vector<std::string> urls = TFavoritesList::CollectFavoriteUrls(folder);
    if (urls.empty())
        return;
    // Into the file as well, so that showing the panel keeps them.
    TFavoritesList::AppendToFile(FavoritesFileName(), urls);
    FFavorites.AddAll(urls);
    for (const std::string& url : urls)
        AddFavoriteItem(FromCodePage(url));
}

void TForm1::Hozzadsakedvencekhez1Click() {
    if (ui->ListBox1->isHidden()) {
        // The panel's list is read when it is shown: the file alone takes the page.
        TFavoritesList::AppendToFile(FavoritesFileName(), {ToCodePage(CurrentUrl)});
    } else {
        FFavorites.Add(ToCodePage(CurrentUrl));
        AddFavoriteItem(CurrentUrl);
        FFavorites.SaveToFile(FavoritesFileName());
    }
    CurrentDialogs().Message(this, FromCodePage(Application->Title),
                             "A " + CurrentUrl + " című weblap felvétele a kedvencek listájára sikerült!",
                             TMsgIcon::None);
}

// ---- browser events ----

void TForm1::WebBrowser1StatusTextChange(TObject*, const QString& Text) {
    LastStatusText = Text;
    ShowStatusText();
}

// The zoom shows while it is not 100% and no other status text is there.
void TForm1::ShowStatusText() {
    if (!FNoticeText.isEmpty() && LastStatusText.isEmpty())
        ui->StatusPanel0->setText(FNoticeText);
    else
        ui->StatusPanel0->setText(LastStatusText.isEmpty() ? FZoomText : LastStatusText);
}

void TForm1::ShowMailSent(const QString& Recipient) {
    FNoticeText = QStringLiteral("A levél elküldve: ") + PrintableText(Recipient);
    FNoticeTimer->start(8000);
    ShowStatusText();
}

void TForm1::MailtoRequested(const QUrl& Url) {
    Guarded([&] {
        if (const auto link = TMailtoLink::Parse(Url.toString(QUrl::FullyEncoded))) {
            OpenComposer(&*link);
        }
    });
}

void TForm1::WebBrowser1ProgressChange(TObject*, int Progress, int ProgressMax) {
    ui->StatusPanel1->setText(QString("Letöltve: %1 / %2").arg(Progress).arg(ProgressMax));
    ui->Gauge1->SetMaxValue(ProgressMax);
    ui->Gauge1->SetProgress(Progress);
}

void TForm1::WebBrowser1CommandStateChange(TObject*, int Command, bool Enable) {
    if (Command == 1) {
        ui->SpeedButton2->setEnabled(Enable);
        ui->Elore1->setEnabled(Enable);
    } else if (Command == 2) {
        ui->SpeedButton1->setEnabled(Enable);
        ui->Vissza1->setEnabled(Enable);
    }
}

void TForm1::WebBrowser1DownloadBegin(TObject*) {
    ui->SpeedButton1->setEnabled(false);
    ui->SpeedButton2->setEnabled(false);
    ui->Vissza1->setEnabled(false);
    ui->Elore1->setEnabled(false);
}

void TForm1::WebBrowser1TitleChange(TObject*, const QString& Text) {
    setWindowTitle(Text + " - WEB");
}

// No second window: this one goes where the page asked; a request without an address does nothing.
void TForm1::WebBrowser1NewWindow2(TObject*, bool& Cancel) {
    Cancel = true;
    const QUrl url = ui->WebBrowser1->NewWindowURL();
    if (!url.isEmpty())
        ui->WebBrowser1->Navigate(url.toString(QUrl::FullyEncoded));
}

void TForm1::WebBrowser1NavigateComplete2(TObject*, const QString& URL) {
    // The start page's own address is the program's business, never the user's.
    const QString shown = QUrl(URL) == TWebBrowser::HomeUrl() ? QString() : URL;
    ui->ComboBox1->setEditText(shown);
    CurrentUrl = shown;
    EnableAddFavorite();
}
