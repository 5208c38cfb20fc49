#include "Unit1.h"

#include "editor/Unit6.h"
#include "mail/Unit2.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Locale.h"
#include "platform/Shell.h"
#include "platform/StringList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
std::string Local8(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

QString FromLocal8(const std::string& S) {
    return QString::fromLocal8Bit(S);
}

void WhiteBackground(QWidget* W) {
    QPalette palette = W->palette();
    palette.setColor(QPalette::Window, Qt::white);
    W->setPalette(palette);
    W->setAutoFillBackground(true);
}
} // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    setupUi(this);
    move(202, 123);
    WhiteBackground(ToolBar1);
    WhiteBackground(ToolBar2);
    WhiteBackground(StatusBar1);
    ListBox1->hide();
    SetButtonIcons();
    // Keys reach the box (the edit's focus proxy); mouse clicks reach its edit.
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);
    ConnectHandlers();
    AddShortcuts();
}

TForm1::~TForm1() = default;

void TForm1::SetButtonIcons() {
    struct Picture {
        QToolButton* button;
        const char* theme;
        QStyle::StandardPixmap standard;
    };
    const Picture pictures[] = {
        {SpeedButton1, "go-previous", QStyle::SP_ArrowBack},
        {SpeedButton2, "go-next", QStyle::SP_ArrowForward},
        {SpeedButton7, "view-refresh", QStyle::SP_BrowserReload},
        {SpeedButton3, "process-stop", QStyle::SP_BrowserStop},
        {SpeedButton4, "go-home", QStyle::SP_DirHomeIcon},
        {SpeedButton5, "user-bookmarks", QStyle::SP_FileDialogDetailedView},
    };
    for (const Picture& p : pictures)
        p.button->setIcon(QIcon::fromTheme(p.theme, style()->standardIcon(p.standard)));
}

void TForm1::ConnectHandlers() {
    GuardedConnect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    GuardedConnect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    GuardedConnect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    GuardedConnect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    GuardedConnect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    GuardedConnect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    GuardedConnect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    // A selection by keyboard or mouse navigates, and so does a click on the entry already selected.
    GuardedConnect(ListBox1, &QListWidget::currentRowChanged, this, [this](int Row) {
        if (Row < 0 || FFillingFavorites)
            return;
        FSelectedByMouse = QApplication::mouseButtons() != Qt::NoButton;
        ListBox1Click();
    });
    GuardedConnect(ListBox1, &QListWidget::itemClicked, this, [this] {
        if (std::exchange(FSelectedByMouse, false))
            return;
        ListBox1Click();
    });
    GuardedConnect(jhtmlksztse1, &QAction::triggered, this, [this] { jhtmlksztse1Click(); });
    GuardedConnect(Htmlbetltse1, &QAction::triggered, this, [this] { Htmlbetltse1Click(); });
    GuardedConnect(jlevlrsa1, &QAction::triggered, this, [this] { jlevlrsa1Click(); });
    GuardedConnect(Levelekfogadsa1, &QAction::triggered, this, [this] { Levelekfogadsa1Click(); });
    GuardedConnect(frissts1, &QAction::triggered, this, [this] { frissts1Click(); });
    GuardedConnect(Stop1, &QAction::triggered, this, [this] { Stop1Click(); });
    GuardedConnect(Keress1, &QAction::triggered, this, [this] { Keress1Click(); });
    GuardedConnect(Kedvencekinportlsaiebl1, &QAction::triggered, this,
                   [this] { Kedvencekinportlsaiebl1Click(); });
    GuardedConnect(Hozzadsakedvencekhez1, &QAction::triggered, this,
                   [this] { Hozzadsakedvencekhez1Click(); });
    GuardedConnect(Kilps1, &QAction::triggered, this, [this] { Kilps1Click(); });

    // The control runs each of these inside the guard.
    WebBrowser1->OnStatusTextChange = [this](TObject* S, const QString& T) {
        WebBrowser1StatusTextChange(S, T);
    };
    WebBrowser1->OnProgressChange = [this](TObject* S, int P, int M) { WebBrowser1ProgressChange(S, P, M); };
    WebBrowser1->OnCommandStateChange = [this](TObject* S, int C, bool E) {
        WebBrowser1CommandStateChange(S, C, E);
    };
    WebBrowser1->OnDownloadBegin = [this](TObject* S) { WebBrowser1DownloadBegin(S); };
    WebBrowser1->OnTitleChange = [this](TObject* S, const QString& T) { WebBrowser1TitleChange(S, T); };
    WebBrowser1->OnNewWindow2 = [this](TObject* S, bool& Cancel) { WebBrowser1NewWindow2(S, Cancel); };
    WebBrowser1->OnNavigateComplete2 = [this](TObject* S, const QString& U) {
        WebBrowser1NavigateComplete2(S, U);
    };
}

// Keys a browser user expects; each does what its button does.
void TForm1::AddShortcuts() {
    auto key = [this](QKeySequence Sequence, auto Action) {
        auto* shortcut = new QShortcut(Sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, Action);
    };
    key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { SpeedButton1->click(); });
    key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { SpeedButton2->click(); });
    key(QKeySequence(Qt::Key_F5), [this] { SpeedButton7->click(); });
    key(QKeySequence(Qt::Key_Escape), [this] { SpeedButton3->click(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        ComboBox1->setFocus(Qt::ShortcutFocusReason);
        ComboBox1->lineEdit()->selectAll();
    });
}

std::string TForm1::HistoryFileName() const {
    return ApplicationDirectory() + "list.l";
}

std::string TForm1::FavoritesFileName() const {
    return ApplicationDirectory() + "kedv.list";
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
    if (Guarded([this] { FormClose(); })) {
        Event->accept();
        emit Closed();
    } else {
        Event->ignore();
    }
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ComboBox1 && Event->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(Event)->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            char key = 13;
            Guarded([&] { ComboBox1KeyPress(key); });
        }
    } else if (Watched == ComboBox1->lineEdit() && Event->type() == QEvent::MouseButtonDblClick) {
        Guarded([this] { ComboBox1DblClick(); });
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::FormShow() {
    TStringList history;
    history.LoadFromFile(HistoryFileName());
    ComboBox1->clear();
    for (const std::string& entry : history)
        ComboBox1->addItem(FromLocal8(entry));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString());
    FButtonHeight = ToolBar1->height();
    Gauge1->resize(Gauge1->width(), FButtonHeight);
    Gauge1->resize(Gauge1->height(), Gauge1->height());
    LayoutBars();
    WebBrowser1->GoHome();
}

void TForm1::FormResize() {
    FButtonHeight = ToolBar1->height();
    ComboBox1->resize(ToolBar2->width() - SpeedButton6->width(), ComboBox1->height());
    const auto controls = ToolBar1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
    // Rounded to nearest, a half going to the even neighbour.
    const double share =
        static_cast<double>(ToolBar1->width() - Gauge1->width()) / static_cast<double>(controls - 1);
    const int width = std::max(0, static_cast<int>(std::nearbyint(share)));
    for (QToolButton* b :
         {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton7})
        b->resize(width, b->height());
    StatusPanel0->resize(StatusBar1->width() - StatusPanel1->width(), StatusPanel0->height());
    LayoutBars();
}

// Places the bars' controls left to right, as a tool bar and a status bar do.
void TForm1::LayoutBars() {
    int x = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton2, SpeedButton7, SpeedButton3,
                                                      SpeedButton4, SpeedButton5, Gauge1}) {
        w->setGeometry(x, 0, w->width(), FButtonHeight);
        x += w->width();
    }
    const int comboHeight = std::min(ComboBox1->sizeHint().height(), ToolBar2->height());
    ComboBox1->setGeometry(0, (ToolBar2->height() - comboHeight) / 2, ComboBox1->width(), comboHeight);
    SpeedButton6->setGeometry(ComboBox1->width(), (ToolBar2->height() - 21) / 2, SpeedButton6->width(), 21);
    StatusPanel0->setGeometry(0, 0, StatusPanel0->width(), StatusBar1->height());
    StatusPanel1->setGeometry(StatusPanel0->width(), 0, StatusPanel1->width(), StatusBar1->height());
}

void TForm1::FormClose() {
    TStringList history;
    for (int i = 0; i < ComboBox1->count(); ++i)
        history.Add(Local8(ComboBox1->itemText(i)));
    history.SaveToFile(HistoryFileName());
}

// ---- buttons and menu ----

void TForm1::SpeedButton1Click() {
    WebBrowser1->GoBack();
}

void TForm1::SpeedButton2Click() {
    WebBrowser1->GoForward();
}

void TForm1::SpeedButton3Click() {
    WebBrowser1->Stop();
}

void TForm1::SpeedButton4Click() {
    WebBrowser1->GoHome();
}

void TForm1::SpeedButton7Click() {
    WebBrowser1->Refresh();
}

void TForm1::SpeedButton6Click() {
    const QString typed = ComboBox1->currentText();
    WebBrowser1->Navigate(typed);
    // Removing an entry may move the box's current item; the box keeps its text.
    const QString text = ComboBox1->currentText();
    for (int i = 0; i < ComboBox1->count(); ++i) {
        if (AnsiSameText(Local8(ComboBox1->itemText(i)), Local8(text))) {
            ComboBox1->removeItem(i);
            break;
        }
    }
    ComboBox1->addItem(typed);
    ComboBox1->setEditText(text);
}

void TForm1::ComboBox1KeyPress(char& Key) {
    if (Key == 13)
        SpeedButton6Click();
}

void TForm1::ComboBox1DblClick() {
    WebBrowser1->Navigate(ComboBox1->currentText());
}

void TForm1::jhtmlksztse1Click() {
    // A further editor each time; each goes with the main window, without its close handling.
    CreateForm6(this);
}

void TForm1::jlevlrsa1Click() {
    TForm2* form = ShowNewMailComposer();
    connect(this, &QObject::destroyed, form, [form] { delete form; });
}

void TForm1::Htmlbetltse1Click() {
    const auto file = CurrentDialogs().OpenFile(this, "HTML|*.html; *.htm");
    if (file)
        WebBrowser1->Navigate(*file);
}

void TForm1::Levelekfogadsa1Click() {
    // Whether it starts or not, nothing is reported.
    StartProgramDetached(ApplicationDirectory() + "level/level");
}

void TForm1::frissts1Click() {
    SpeedButton7->click();
}

void TForm1::Stop1Click() {
    SpeedButton3->click();
}

void TForm1::Keress1Click() {
    WebBrowser1->GoSearch();
}

void TForm1::Kilps1Click() {
    emit TerminateRequested();
}

// ---- favorites ----

void TForm1::SpeedButton5Click() {
    if (ListBox1->isHidden()) {
        TStringList favorites;
        favorites.LoadFromFile(FavoritesFileName());
        // Refilling moves the selection; that is not the user's choice of an entry.
        FFillingFavorites = true;
        ListBox1->clear();
        for (const std::string& entry : favorites)
            ListBox1->addItem(FromLocal8(entry));
        FFillingFavorites = false;
        ListBox1->show();
        Hozzadsakedvencekhez1->setEnabled(true);
    } else {
        ListBox1->hide();
        TStringList favorites;
        for (int i = 0; i < ListBox1->count(); ++i)
            favorites.Add(Local8(ListBox1->item(i)->text()));
        favorites.SaveToFile(FavoritesFileName());
        Hozzadsakedvencekhez1->setEnabled(false);
    }
}

void TForm1::ListBox1Click() {
    if (QListWidgetItem* item = ListBox1->currentItem())
        WebBrowser1->Navigate(item->text());
}

void TForm1::Kedvencekinportlsaiebl1Click() {
    const std::string folder = FavoritesFolder();
    if (folder.empty())
        return;
    for (const std::string& url : CollectFavoriteUrls(folder))
        ListBox1->addItem(FromLocal8(url));
}

void TForm1::Hozzadsakedvencekhez1Click() {
    ListBox1->addItem(CurrentUrl);
    CurrentDialogs().Message(this, FromLocal8(Application->Title),
                             "A " + CurrentUrl + " című weblap felvétele a kedvencek listájára sikerült!",
                             TMsgIcon::None);
}

std::vector<std::string> TForm1::CollectFavoriteUrls(const std::string& Folder) {
    std::set<QString> visited;
    std::vector<std::string> urls;
    CollectFavoriteUrls(FromLocal8(Folder), visited, urls);
    return urls;
}

void TForm1::CollectFavoriteUrls(const QString& Folder, std::set<QString>& Visited,
                                 std::vector<std::string>& Urls) {
    const QString real = QFileInfo(Folder).canonicalFilePath();
    if (real.isEmpty() || !Visited.insert(real).second)
        return;
    const QString prefix = Folder.endsWith('/') ? Folder : Folder + '/';
    for (const std::string& name : EnumerateDirectory(Local8(Folder), "*.url", TEntryKind::Files))
        Urls.push_back(GetPrivateProfileString("InternetShortcut", "URL", "", Local8(prefix) + name, 2048));
    for (const std::string& name : EnumerateDirectory(Local8(Folder), "*", TEntryKind::Folders)) {
        if (!name.empty() && name[0] != '.')
            CollectFavoriteUrls(prefix + FromLocal8(name), Visited, Urls);
    }
}

// ---- browser events ----

void TForm1::WebBrowser1StatusTextChange(TObject*, const QString& Text) {
    LastStatusText = Text;
    StatusPanel0->setText(Text);
}

void TForm1::WebBrowser1ProgressChange(TObject*, int Progress, int ProgressMax) {
    StatusPanel1->setText(QString("Letöltve: %1 / %2").arg(Progress).arg(ProgressMax));
    Gauge1->SetMaxValue(ProgressMax);
    Gauge1->SetProgress(Progress);
}

void TForm1::WebBrowser1CommandStateChange(TObject*, int Command, bool Enable) {
    if (Command == 1)
        SpeedButton2->setEnabled(Enable);
    else if (Command == 2)
        SpeedButton1->setEnabled(Enable);
}

void TForm1::WebBrowser1DownloadBegin(TObject*) {
    SpeedButton1->setEnabled(false);
    SpeedButton2->setEnabled(false);
}

void TForm1::WebBrowser1TitleChange(TObject*, const QString& Text) {
    setWindowTitle(Text + " - WEB");
}

void TForm1::WebBrowser1NewWindow2(TObject*, bool& Cancel) {
    Cancel = true;
    WebBrowser1->Navigate(LastStatusText);
}

void TForm1::WebBrowser1NavigateComplete2(TObject*, const QString& URL) {
    ComboBox1->setEditText(URL);
    CurrentUrl = URL;
}
