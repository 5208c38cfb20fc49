#include "Unit2.h"

#include "ui_Unit2.h"

#include "mail/FileControls.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "smtp/Zenksmtp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <exception>
#include <langinfo.h>

std::string SenderAddress;
std::string SenderName;
std::string ServerHost;
std::string SenderUserID;

namespace {
const char* const SettingsSection = "Levelkuldo";

std::string ToLocal(const QString& Text) {
    return Text.toLocal8Bit().toStdString();
}
QString FromLocal(const std::string& Text) {
    return QString::fromLocal8Bit(Text);
}

void ShowPlainMessage(const QString& Text) {
    CurrentDialogs().Message(nullptr, FromLocal(Application->Title), Text, TMsgIcon::None);
}

// Hints shown at once and for 100 s, program-wide, once the copy list has been hovered.
class HintTimingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        if (Hint == SH_ToolTip_WakeUpDelay)
            return 0;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
};

class HintDisplayTime : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::ToolTip && Watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(Watched);
            if (!widget->toolTip().isEmpty()) {
                QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), widget->toolTip(), widget,
                                   QRect(), 100000);
                return true;
            }
        }
        return false;
    }
};

void ApplyProgramHintSettings() {
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, QColor(166, 202, 240));
    QToolTip::setPalette(palette);
    static bool timingSet = false;
    if (timingSet)
        return;
    timingSet = true;
    QApplication::setStyle(new HintTimingStyle(QStyleFactory::create(QApplication::style()->name())));
    qApp->installEventFilter(new HintDisplayTime(qApp));
}

// The MIME name of the code page that QString::toLocal8Bit writes.
std::string SystemCharsetName() {
    if (QStringLiteral("\u00e9").toLocal8Bit() == QByteArray("\xc3\xa9"))
        return "utf-8";
    std::string name = nl_langinfo(CODESET);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "ansi_x3.4-1968")
        return "us-ascii";
    return name;
}
} // namespace

std::string TextCharset(const std::string& Subject, const std::string& Text) {
    auto ascii = [](const std::string& S) {
        for (unsigned char c : S)
            if (c >= 0x80)
                return false;
        return true;
    };
    return ascii(Subject) && ascii(Text) ? std::string("us-ascii") : SystemCharsetName();
}

TForm2::TForm2(QWidget* Parent) : QWidget(Parent), ui(std::make_unique<Ui::TForm2>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                   Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window; an open composer does not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(204, 155);

    Panel1 = ui->Panel1;
    Panel2 = ui->Panel2;
    Panel3 = ui->Panel3;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    label4 = ui->label4;
    Edit1 = ui->Edit1;
    Edit2 = ui->Edit2;
    ListBox1 = ui->ListBox1;
    SpeedButton1 = ui->SpeedButton1;
    SpeedButton3 = ui->SpeedButton3;
    DriveComboBox1 = ui->DriveComboBox1;
    DirectoryListBox1 = ui->DirectoryListBox1;
    FileListBox1 = ui->FileListBox1;
    Memo1 = ui->Memo1;

    Panel3->hide();
    Panel3->raise();
    QPalette labelColours = label4->palette();
    labelColours.setColor(QPalette::Window, QColor(0, 0, 128));
    labelColours.setColor(QPalette::WindowText, Qt::white);
    label4->setPalette(labelColours);

    DriveComboBox1->SetDirList(DirectoryListBox1);
    DirectoryListBox1->SetFileList(FileListBox1);
    DirectoryListBox1->SetDirectory(QDir::currentPath());

    ZenkSMTP1 = new TZenkSMTP(nullptr);
    ZenkSMTP1->Name = "ZenkSMTP1";
    ZenkSMTP1->Port = 25;
    ZenkSMTP1->ReportLevel = 0;
    ZenkSMTP1->EncodeType = uuMime;
    ZenkSMTP1->ClearParams = true;
    ZenkSMTP1->SubType = mtPlain;
    ZenkSMTP1->Charset = "us-ascii";
    ZenkSMTP1->OnStatus = [this](TObject* Sender, const std::string& Status) {
        Guarded([&] { ZenkSMTP1Status(Sender, Status); });
    };

    ListBox1->viewport()->installEventFilter(this);
    ListBox1->viewport()->setMouseTracking(true);
    GuardedConnect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    GuardedConnect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });

    Guarded([this] { FormCreate(); });
}

TForm2::~TForm2() {
    delete ZenkSMTP1;
}

void TForm2::FormCreate() {
    TIniFile ini(ApplicationDirectory() + "adat.ini");
    if (!ini.ReadString(SettingsSection, "cim", "").empty()) {
        SenderAddress = ini.ReadString(SettingsSection, "cim", "");
        SenderName = ini.ReadString(SettingsSection, "nev", "");
        ServerHost = ini.ReadString(SettingsSection, "host", "");
        SenderUserID = ini.ReadString(SettingsSection, "UID", "");
    } else {
        ShowPlainMessage(QStringLiteral("Meg kell adnia néhány adatot a levélküldő elindításához!"));
        const QString caption = QStringLiteral("Adat felvétel:");
        auto ask = [&](const QString& Prompt, std::string& Value) {
            if (const std::optional<QString> typed =
                    CurrentDialogs().Input(nullptr, caption, Prompt, FromLocal(Value)))
                Value = ToLocal(typed->left(255));
        };
        ask(QStringLiteral("Az ön e-mail címe:"), SenderAddress);
        ask(QStringLiteral("Az ön neve:"), SenderName);
        ask(QStringLiteral("A szerver host-ja:"), ServerHost);
        ask(QStringLiteral("Az ön azonosítója (User ID):"), SenderUserID);
        ini.WriteString(SettingsSection, "cim", SenderAddress);
        ini.WriteString(SettingsSection, "nev", SenderName);
        ini.WriteString(SettingsSection, "host", ServerHost);
        ini.WriteString(SettingsSection, "UID", SenderUserID);
    }
    ZenkSMTP1->PostMessage().FromAddress = SenderAddress;
    ZenkSMTP1->PostMessage().FromName = SenderName;
    ZenkSMTP1->PostMessage().ReplyTo = SenderAddress;
    ZenkSMTP1->Host = ServerHost;
    ZenkSMTP1->UserID = SenderUserID;
}

void TForm2::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Guarded([this] { FormResize(); });
}

void TForm2::FormResize() {
    // The top panel follows the window through the layout; bring it up to date first.
    if (layout())
        layout()->activate();
    const int width = Panel2->width() - 16;
    Edit2->resize(width, Edit2->height());
    Edit1->resize(width, Edit1->height());
    ListBox1->resize(width, ListBox1->height());
}

void TForm2::closeEvent(QCloseEvent* Event) {
    // Closing in the middle of a send would free the component while it works.
    if (FSending) {
        Event->ignore();
        return;
    }
    Guarded([this] { FormClose(); });
    Event->accept();
}

void TForm2::FormClose() {
    // Released by WA_DeleteOnClose once the close has completed; nothing is asked or saved.
}

bool TForm2::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ListBox1->viewport()) {
        // Only the left button selects, and the list does nothing more after the handler: otherwise a
        // right or middle press, or the release over the entry that took a deleted one's place, would
        // leave an entry selected that a later left click on the list's empty part deletes unasked.
        if ((Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton)
            return true;
        if (Event->type() == QEvent::MouseButtonRelease) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(Event)->button();
            Guarded([&] { ListBox1MouseUp(button); });
            return true;
        } else if (Event->type() == QEvent::MouseMove) {
            const QPoint pos = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
            Guarded([&] { ListBox1MouseMove(pos); });
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TForm2::ListBox1MouseUp(Qt::MouseButton Button) {
    if (Button == Qt::RightButton) {
        const std::optional<QString> text =
            CurrentDialogs().Input(this, QStringLiteral("Új címzett:"), QString(), QString());
        if (text && !text->isEmpty())
            ListBox1->addItem(*text);
    } else if (Button == Qt::LeftButton) {
        const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
        if (!selected.isEmpty()) {
            delete ListBox1->takeItem(ListBox1->row(selected.first()));
            ListBox1->clearSelection();
            ListBox1->setCurrentRow(-1);
        }
    }
}

void TForm2::ListBox1MouseMove(const QPoint& GlobalPos) {
    ApplyProgramHintSettings();
    QToolTip::showText(GlobalPos, ListBox1->toolTip(), ListBox1, QRect(), 100000);
}

void TForm2::SpeedButton3Click() {
    AttachmentPath = ToLocal(FileListBox1->FileName());
    label4->setText(QStringLiteral("Csatolt: ") + FromLocal(AttachmentPath));
    FileListBox1->setEnabled(false);
    DirectoryListBox1->setEnabled(false);
    DriveComboBox1->setEnabled(false);
}

void TForm2::FillPostMessage() {
    TPostMessage& message = ZenkSMTP1->PostMessage();
    // Filled afresh from the window at every press, so a retry doubles nothing.
    message.ToAddress().Clear();
    message.ToCarbonCopy().Clear();
    message.Body().Clear();
    message.Attachments().Clear();

    message.ToAddress().Add(ToLocal(Edit2->text()));
    message.Subject = ToLocal(Edit1->text());
    message.Date = ShortDateToday();
    for (int i = 0; i < ListBox1->count(); ++i)
        message.ToCarbonCopy().Add(ToLocal(ListBox1->item(i)->text()));
    const QString text = Memo1->toPlainText();
    if (!text.isEmpty())
        for (const QString& line : text.split(u'\n'))
            message.Body().Add(ToLocal(line));
    if (!AttachmentPath.empty())
        message.Attachments().Add(AttachmentPath);

    ZenkSMTP1->Charset = TextCharset(message.Subject, ToLocal(text));
    ZenkSMTP1->TimeOut = SendTimeOut;
}

void TForm2::EndFailedSend() {
    FSending = false;
    setEnabled(true);
    Panel3->hide();
}

void TForm2::SpeedButton1Click() {
    if (FSending)
        return;
    Panel3->show();
    Panel3->raise();
    setEnabled(false);
    FSending = true;
    try {
        FillPostMessage();
    } catch (...) {
        EndFailedSend();
        throw;
    }

    try {
        ZenkSMTP1->Connect();
    } catch (...) {
        ShowPlainMessage(QStringLiteral("Nem lehet csatlakozni a szerverhez!"));
        // A socket whose connection failed cannot connect again; close it so that the
        // component opens a fresh one for the next press (no QUIT: nothing was said). Should
        // that fail too, the next press reports the connection failure once more.
        if (!ZenkSMTP1->IsConnected()) {
            try {
                ZenkSMTP1->TWirelet::Disconnect();
            } catch (...) {
            }
        }
        EndFailedSend();
        return;
    }

    if (ZenkSMTP1->IsConnected()) {
        std::exception_ptr failure;
        try {
            ZenkSMTP1->DeliverMessage();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            ZenkSMTP1->Disconnect();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure) {
            Guarded([&] { std::rethrow_exception(failure); });
            EndFailedSend();
            return;
        }
    }

    if (!ZenkSMTP1->IsConnected()) {
        FSending = false;
        setEnabled(true);
        close();
    }
}

void TForm2::ZenkSMTP1Status(TObject*, const std::string& Status) {
    Panel3->setText(FromLocal(Status));
}

TForm2* ShowNewMailComposer() {
    auto* form = new TForm2();
    form->show();
    return form;
}
