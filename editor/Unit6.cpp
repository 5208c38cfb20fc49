#include "Unit6.h"

#include "browser/WebBrowser.h"
#include "editor/HtmlMemo.h"
#include "editor/SourceCodec.h"
#include "platform/core/CodePage.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"
#include "ui_Unit6.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabBar>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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
    GuardedConnect(ui->Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
    GuardedConnect(ui->TabbedNotebook1, &QTabWidget::currentChanged, this, [this](int Index) {
        bool allowChange = true;
        TabbedNotebook1Change(Index, allowChange);
    });
    GuardedConnect(ui->Ments1, &QAction::triggered, this, [this] { Ments1Click(); });
    GuardedConnect(ui->Megnyits1, &QAction::triggered, this, [this] { Megnyits1Click(); });
    GuardedConnect(ui->Kilps1, &QAction::triggered, this, [this] { Kilps1Click(); });

    // A window whose creation steps failed still opens.
    Guarded([this] { FormCreate(); });
}

TForm6::~TForm6() = default;

TForm6* CreateForm6(QObject* Owner) {
    auto* form = new TForm6(Owner);
    ActivateNewWindow(form);
    return form;
}

QString TForm6::PrivatePreviewDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + "/web-editor";
    return QDir::cleanPath(QDir::tempPath()) + "/web-editor-" + QString::number(::geteuid());
}

bool TForm6::MakePrivateFolder(const QString& Dir) {
    const QByteArray path = QFile::encodeName(Dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, so what is checked is what is used.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

std::string TForm6::SourceBytes() const {
    return EncodeSource(ui->Memo1->Text(), FEncoding);
}

void TForm6::WritePreview() {
    const std::string file = ToCodePage(PreviewFile());
    // A shared temporary folder could hold another user's link named temp.html.
    if (PreviewDir == FPrivateDir && !MakePrivateFolder(PreviewDir))
        throw EFCreateError::ForFile(file);
    // The preview shows what cannot be saved in the file's encoding as character references.
    SaveFileAtomically(file, EncodeSource(ui->Memo1->Text(), FEncoding, true));
}

bool TForm6::Save() {
    const std::optional<QString> name = CurrentDialogs().SaveFile(this, QString::fromLatin1(SaveFilter));
    if (!name)
        return false;
    SaveFileAtomically(ToCodePage(*name), SourceBytes());
    Unsaved = false;
    return true;
}

bool TForm6::QueryEnd() {
    if (!Unsaved)
        return true;
    raise();
    activateWindow();
    if (!AskToSave())
        return true;
    return Save();
}

bool TForm6::AskToSave() {
    return CurrentDialogs().Confirm(this, "Confirm",
                                    QStringLiteral("Még nem mentett!") + u'\r' +
                                        QStringLiteral("Elmenti a változásokat?"));
}

void TForm6::LoadSource(const QString& FileName) {
    TFileStream file(ToCodePage(FileName), fmOpenRead | fmShareDenyWrite);
    // Each character of the text takes at most three bytes of the file.
    const qint64 limit = 3 * static_cast<qint64>(ui->Memo1->MaxLength);
    const std::string bytes = ReadToEnd(file, static_cast<size_t>(limit));
    if (static_cast<qint64>(bytes.size()) > limit)
        throw Exception(TextExceedsMemoCapacity);
    const TDecodedSource source = DecodeSource(bytes);
    ui->Memo1->SetText(source.Text);
    FEncoding = source.Encoding;
}

// ---- Handlers ----

void TForm6::FormCreate() {
    PreviewDir = FPrivateDir = PrivatePreviewDir();
    WritePreview();
    ui->WebBrowser1->Navigate(PreviewFile());
    Unsaved = false;
}

void TForm6::TabbedNotebook1Change(int, bool&) {
    WritePreview();
    ui->WebBrowser1->Navigate(PreviewFile());
}

void TForm6::WebBrowser1TitleChange(TObject*, const QString& Text) {
    setWindowTitle(QString::fromUtf8(Caption) + " - " + Text);
}

void TForm6::WebBrowser1NewWindow2(TObject*, bool& Cancel) {
    Cancel = true;
}

void TForm6::Memo1Change() {
    Unsaved = true;
}

void TForm6::Ments1Click() {
    Save();
}

void TForm6::Megnyits1Click() {
    const std::optional<QString> name = CurrentDialogs().OpenFile(this, QString::fromLatin1(OpenFilter));
    if (!name)
        return;
    const QFileInfo chosen(*name);
    PreviewDir = chosen.absolutePath();
    LoadSource(chosen.absoluteFilePath());
    // The preview file goes beside the opened file; the preview follows at the next page switch.
    WritePreview();
}

void TForm6::Kilps1Click() {
    close();
}

void TForm6::FormClose() {
    if (Unsaved && AskToSave())
        Save();
}

void TForm6::closeEvent(QCloseEvent* Event) {
    // A failed save keeps the window, and its text, open.
    if (Guarded([this] { FormClose(); }))
        Event->accept();
    else
        Event->ignore();
}
