// The mail composer: the sender settings and the compose-and-send window,
// driven offscreen against real peers on 127.0.0.1.

#include "MailTestSupport.h"
#include "TestMailto.h"

#include "../smtp/MailServerProcess.h"

#include "common/Controls.h"
#include "common/FifoWatch.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "mail/Drafts.h"
#include "mail/FileControls.h"
#include "mail/Unit2.h"
#include "platform/core/IniFile.h"
#include "platform/core/Locale.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Application.h"
#include "smtp/Zenksmtp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kMessageText = QStringLiteral("Meg kell adnia néhány adatot a levélküldő elindításához!");
const QString kConnectFailed = QStringLiteral("Nem lehet csatlakozni a szerverhez!");
const QStringList kPrompts = {QStringLiteral("Az ön e-mail címe:"), QStringLiteral("Az ön neve:"),
                              QStringLiteral("A szerver host-ja:"),
                              QStringLiteral("Az ön azonosítója (User ID):")};

// The window's controls, by name.
TDirectoryListBox* DirectoryListBox1(const QObject& Form) {
    return Control<TDirectoryListBox>(Form, "DirectoryListBox1");
}
TDriveComboBox* DriveComboBox1(const QObject& Form) {
    return Control<TDriveComboBox>(Form, "DriveComboBox1");
}
QLineEdit* Edit1(const QObject& Form) {
    return Control<QLineEdit>(Form, "Edit1");
}
QLineEdit* Edit2(const QObject& Form) {
    return Control<QLineEdit>(Form, "Edit2");
}
TFileListBox* FileListBox1(const QObject& Form) {
    return Control<TFileListBox>(Form, "FileListBox1");
}
QListWidget* ListBox1(const QObject& Form) {
    return Control<QListWidget>(Form, "ListBox1");
}
QPlainTextEdit* Memo1(const QObject& Form) {
    return Control<QPlainTextEdit>(Form, "Memo1");
}
QFrame* Panel2(const QObject& Form) {
    return Control<QFrame>(Form, "Panel2");
}
QFrame* Panel1(const QObject& Form) {
    return Control<QFrame>(Form, "Panel1");
}
QPushButton* AbortButton(const QObject& Form) {
    return Control<QPushButton>(Form, "AbortButton");
}
// The composing controls take input again (during a send only the stop button does).
bool Composing(const QObject& Form) {
    return Control<QWidget>(Form, "Panel1")->isEnabled() && Control<QWidget>(Form, "Panel2")->isEnabled() &&
           Control<QWidget>(Form, "Memo1")->isEnabled();
}
QLabel* Panel3(const QObject& Form) {
    return Control<QLabel>(Form, "Panel3");
}
QToolButton* SpeedButton1(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton1");
}
QToolButton* SpeedButton3(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton3");
}
QLabel* label4(const QObject& Form) {
    return Control<QLabel>(Form, "label4");
}

std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

// Types text as key presses; a line break is the Return key.
void TypeText(QWidget* Widget, const QString& Text) {
    for (const QChar c : Text) {
        if (c == u'\n')
            QTest::keyClick(Widget, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void ClickItem(QListWidget* List, int Row, Qt::MouseButton Button) {
    QListWidgetItem* item = List->item(Row);
    List->scrollToItem(item);
    QTest::mouseClick(List->viewport(), Button, {}, List->visualItemRect(item).center());
}

// Opens a folder of the directory list: a click on its entry, then Enter.
void OpenFolderEntry(QListWidget* List, QListWidgetItem* Item) {
    List->scrollToItem(Item);
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(Item).center());
    QTest::keyClick(List, Qt::Key_Return);
}

// A key as the window system delivers it: to the open pop-up, else to the control with the keyboard.
void PressKey(Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier,
              const QString& Text = QString()) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::focusWidget();
    QVERIFY2(target, "no window has the keyboard");
    QTest::sendKeyEvent(QTest::Click, target, Key, Text, Modifiers);
}

void TypeKeys(const QString& Text) {
    for (const QChar c : Text)
        PressKey(Qt::Key_unknown, Qt::NoModifier, QString(c));
}

// Closed windows are released once deferred deletions run.
void ServeDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The Message boxes shown (error reports included), by text.
QStringList MessageTexts(const ScriptedDialogs& D) {
    return D.Texts(ScriptedDialogs::Kind::Message);
}

// A regular file by name, so that the send's checks pass, whose bytes come from a FIFO's read end
// (Fifo, owned): its reads stop as long as the FIFO's writer gives nothing, as on a disk or a share
// that stops answering.
class TFifoFedFile : public TFileStream {
public:
    TFifoFedFile(const std::string& FileName, int Fifo) : TFileStream(FileName, fmOpenRead), FFifo(Fifo) {}
    ~TFifoFedFile() override { ::close(FFifo); }
    int32_t Read(void* Buffer, int32_t Count) override {
        int32_t total = 0;
        while (total < Count) {
            const ssize_t n = ::read(FFifo, static_cast<char*>(Buffer) + total, size_t(Count - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += int32_t(n);
        }
        return total;
    }

private:
    int FFifo;
};
} // namespace

// ---------------------------------------------------------------------------------------------

class TestMailSettings : public QObject {
    Q_OBJECT
    QTemporaryDir* FDir = nullptr;
    // A new run's mail session for each test.
    std::unique_ptr<TMailSession> FSession;

    QString IniPath() const { return FDir->filePath("adat.ini"); }

private slots:
    void init() {
        FDir = new QTemporaryDir();
        OverrideApplicationDirectoryForTests(Local(FDir->path()));
        FSession = std::make_unique<TMailSession>();
    }
    void cleanup() {
        OverrideApplicationDirectoryForTests("");
        delete FDir;
    }

    void firstUseAsksInOrderAndWritesTheFile() {
        ScriptedDialogs dialogs;
        dialogs.AnswerText(QStringLiteral(" felado@pelda.hu "));
        dialogs.AnswerText(QStringLiteral("Kovács Béla"));
        dialogs.AnswerText(QStringLiteral("127.0.0.1"));
        dialogs.AnswerText(QStringLiteral("bela"));
        QPointer<TForm2> form = new TForm2(*FSession);

        QCOMPARE(dialogs.shown.size(), size_t(5));
        QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Message);
        QCOMPARE(dialogs.shown[0].text, kMessageText);
        for (int i = 0; i < 4; ++i) {
            const ScriptedDialogs::Shown& s = dialogs.shown[size_t(i) + 1];
            QCOMPARE(s.kind, ScriptedDialogs::Kind::Input);
            QCOMPARE(s.caption, QStringLiteral("Adat felvétel:"));
            QCOMPARE(s.text, kPrompts[i]);
            QCOMPARE(s.value, QString());
        }

        QList<QByteArray> lines;
        for (const QByteArray& l : ReadWholeFile(IniPath()).split('\n'))
            if (!l.trimmed().isEmpty())
                lines << l.trimmed();
        QCOMPARE(lines, (QList<QByteArray>{"[Levelkuldo]", "cim=felado@pelda.hu",
                                           "nev=" + QString("Kovács Béla").toLocal8Bit(), "host=127.0.0.1",
                                           "UID=bela"}));

        // Blanks typed reach this window's component unchanged.
        const TPostMessage& message = form->ZenkSMTP1->PostMessage();
        QCOMPARE(message.FromAddress, std::string(" felado@pelda.hu "));
        QCOMPARE(message.ReplyTo, message.FromAddress);
        QCOMPARE(message.FromName, Local("Kovács Béla"));
        QCOMPARE(form->ZenkSMTP1->Host, std::string("127.0.0.1"));
        QCOMPARE(form->ZenkSMTP1->UserID, std::string("bela"));
        QCOMPARE(form->ZenkSMTP1->Port, 25);
        QCOMPARE(form->ZenkSMTP1->ReportLevel, 0);
        delete form;
    }

    void addressOnlyAsksNothing() {
        WriteWholeFile(IniPath(), "[Levelkuldo]\r\ncim=csak@cim.hu\r\n");
        FSession->Account.Identity.SenderName = "régi";
        ScriptedDialogs dialogs;
        auto* form = new TForm2(*FSession);
        QCOMPARE(dialogs.shown.size(), size_t(0));
        QCOMPARE(form->ZenkSMTP1->PostMessage().FromAddress, std::string("csak@cim.hu"));
        QCOMPARE(form->ZenkSMTP1->PostMessage().ReplyTo, std::string("csak@cim.hu"));
        QCOMPARE(form->ZenkSMTP1->PostMessage().FromName, std::string());
        QCOMPARE(form->ZenkSMTP1->Host, std::string());
        QCOMPARE(form->ZenkSMTP1->UserID, std::string());
        QCOMPARE(FSession->Account.Identity.SenderName, std::string());
        delete form;
    }

    void emptyAddressAsksAgainWithTheRunsAnswers() {
        WriteWholeFile(IniPath(), "[Levelkuldo]\r\ncim=\r\nnev=Fájlbeli\r\n");
        ScriptedDialogs dialogs;
        dialogs.AnswerText(QString()); // OK on an empty address
        dialogs.AnswerText(QStringLiteral("Első"));
        dialogs.AnswerText(std::nullopt); // Cancel keeps the value
        dialogs.AnswerText(QStringLiteral("uid1"));
        delete new TForm2(*FSession);
        QCOMPARE(dialogs.shown.size(), size_t(5));

        // The address is still empty, so the next window asks again, preset with this run's texts.
        dialogs.shown.clear();
        for (int i = 0; i < 4; ++i)
            dialogs.AnswerText(std::nullopt);
        auto* second = new TForm2(*FSession);
        QCOMPARE(dialogs.shown.size(), size_t(5));
        QCOMPARE(dialogs.shown[0].text, kMessageText);
        const QStringList presets = {QString(), QStringLiteral("Első"), QString(), QStringLiteral("uid1")};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(dialogs.shown[size_t(i) + 1].value, presets[i]);
        QCOMPARE(second->ZenkSMTP1->PostMessage().FromName, Local("Első"));
        TIniFile ini(Local(IniPath()));
        QCOMPARE(ini.ReadString("Levelkuldo", "cim", "-"), std::string());
        QCOMPARE(ini.ReadString("Levelkuldo", "nev", "-"), Local("Első"));
        QCOMPARE(ini.ReadString("Levelkuldo", "host", "-"), std::string());
        delete second;
    }

    void failedWriteIsReportedAndTheWindowStillOpens() {
        QVERIFY(QDir().mkpath(IniPath())); // a folder where the file should be
        ScriptedDialogs dialogs;
        for (const char* answer : {"a@b.hu", "Név", "host", "uid"})
            dialogs.AnswerText(QString::fromUtf8(answer));
        auto* form = new TForm2(*FSession);
        const QStringList messages = MessageTexts(dialogs);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1], "Cannot create file " + QFileInfo(IniPath()).absoluteFilePath() + ".");
        QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Error);
        QCOMPARE(form->ZenkSMTP1->PostMessage().FromAddress, std::string());
        QCOMPARE(form->ZenkSMTP1->Host, std::string());
        QCOMPARE(FSession->Account.Identity.SenderAddress,
                 std::string("a@b.hu")); // what was typed is kept for the run
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        delete form;
    }
};

// ---------------------------------------------------------------------------------------------

class TestComposer : public QObject {
    Q_OBJECT
    QTemporaryDir* FDir = nullptr;
    // A new run's mail session for each test.
    std::unique_ptr<TMailSession> FSession;

    TForm2* NewShownForm() {
        auto* form = new TForm2(*FSession);
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("window not exposed");
        return form;
    }

    // Picks Path through the drive selector, the directory list and the file list, as a user would.
    static void PickFile(TForm2* Form, const QString& Path) {
        const QFileInfo info(QFileInfo(Path).canonicalFilePath());
        const QString folder = info.absolutePath();
        const int drive = DriveComboBox1(*Form)->findText(VolumeRootOf(folder));
        QVERIFY(drive >= 0);
        DriveComboBox1(*Form)->setCurrentIndex(drive);
        // The list stays where it was when the drive was already chosen; start again from the top.
        if (!folder.startsWith(DirectoryListBox1(*Form)->Directory())) {
            QListWidget* list = DirectoryListBox1(*Form);
            OpenFolderEntry(list, list->item(0));
        }
        const QString root = DirectoryListBox1(*Form)->Directory();
        QVERIFY2(folder.startsWith(root), qPrintable(root + " / " + folder));
        QString path = root;
        for (const QString& part : folder.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
            path = QDir(path).filePath(part);
            QListWidget* list = DirectoryListBox1(*Form);
            QListWidgetItem* target = nullptr;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toString() == path)
                    target = list->item(i);
            QVERIFY2(target, qPrintable("no entry for " + path));
            OpenFolderEntry(list, target);
        }
        QCOMPARE(DirectoryListBox1(*Form)->Directory(), folder);
        const QList<QListWidgetItem*> found =
            FileListBox1(*Form)->findItems(info.fileName(), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        ClickItem(FileListBox1(*Form), FileListBox1(*Form)->row(found.first()), Qt::LeftButton);
        QTest::mouseClick(SpeedButton3(*Form), Qt::LeftButton);
    }

    static void AddCopies(TForm2* Form, ScriptedDialogs& Dialogs, const QStringList& Copies) {
        for (const QString& copy : Copies) {
            Dialogs.AnswerText(copy);
            QTest::mouseClick(ListBox1(*Form)->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        }
    }

private slots:
    void init() {
        FDir = new QTemporaryDir();
        OverrideApplicationDirectoryForTests(Local(FDir->path()));
        FSession = std::make_unique<TMailSession>();
        WriteWholeFile(
            FDir->filePath("adat.ini"),
            "[Levelkuldo]\r\ncim=felado@pelda.hu\r\nnev=Feladó Ferenc\r\nhost=127.0.0.1\r\nUID=tester\r\n");
    }
    void cleanup() {
        ServeDeferredDeletes();
        OverrideApplicationDirectoryForTests("");
        delete FDir;
    }

    void layoutAndSizeLimits() {
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        QCOMPARE(form->windowTitle(), QStringLiteral("Levélküldő!"));
        // Tall enough for every button of the left panel.
        QCOMPARE(form->size(), QSize(784, 510));
        // The file list starts among the user's files, not beside the program's state files.
        QCOMPARE(DirectoryListBox1(*form)->Directory(), QDir::homePath());
        QVERIFY(Panel3(*form)->isHidden());
        QCOMPARE(label4(*form)->text(), QStringLiteral("Csatolt: "));
        QCOMPARE(SpeedButton1(*form)->text().remove(u'&'), QStringLiteral("Levél Küldése!"));

        form->resize(1000, 510);
        QTRY_COMPARE(Panel2(*form)->width(), 1000);
        for (QWidget* field : {static_cast<QWidget*>(Edit2(*form)), static_cast<QWidget*>(Edit1(*form)),
                               static_cast<QWidget*>(ListBox1(*form))})
            QCOMPARE(field->width(), Panel2(*form)->width() - 16);
        QCOMPARE(form->height(), 510);

        // Taller for a long text, never shorter than the buttons need.
        form->resize(1000, 700);
        QCOMPARE(form->height(), 700);
        form->resize(1000, 300);
        QCOMPARE(form->height(), 510);
        form->resize(100, 510);
        QCOMPARE(form->width(), 350);
        QTRY_COMPARE(Edit1(*form)->width(), 350 - 16);
        // The memo takes what the two panels leave.
        QCOMPARE(Memo1(*form)->geometry().left(), 155);
        // Below its label, which gives it its Alt letter.
        auto* label5 = Control<QLabel>(*form, "Label5");
        QCOMPARE(label5->geometry().top(), 145);
        QCOMPARE(Memo1(*form)->geometry().top(), label5->geometry().bottom() + 1);
        delete form;
    }

    void copyListClicks() {
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        QListWidget* list = ListBox1(*form);

        // Left click on an empty list: nothing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(list->count(), 0);

        AddCopies(form, dialogs, {"x", "", "  ", "y"});
        dialogs.AnswerText(std::nullopt);
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
        QCOMPARE(entries, (QStringList{"x", "  ", "y"}));
        const ScriptedDialogs::Shown& box = dialogs.shown.back();
        QCOMPARE(box.caption, QStringLiteral("Új címzett:"));
        QCOMPARE(box.text, QString());
        QCOMPARE(box.value, QString());

        // Middle button: nothing; left click removes the clicked entry.
        ClickItem(list, 1, Qt::MiddleButton);
        QCOMPARE(list->count(), 3);
        ClickItem(list, 1, Qt::LeftButton);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("x"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("y"));

        // Neither the deletion nor a right click leaves an entry selected, so a later left click
        // on the list's empty part deletes nothing.
        QVERIFY(list->selectedItems().isEmpty());
        dialogs.AnswerText(std::nullopt);
        ClickItem(list, 1, Qt::RightButton);
        QVERIFY(list->selectedItems().isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
        QCOMPARE(list->count(), 2);
        QCOMPARE(dialogs.unanswered, 0);
        delete form;
    }

    void copyListHintSettings() {
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        QCOMPARE(ListBox1(*form)->toolTip(), QStringLiteral("Jobb klikk hozzáadás, bal klikk törlés!"));
        QTest::mouseMove(ListBox1(*form)->viewport(), QPoint(10, 10));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), ListBox1(*form)->toolTip());
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), QColor(166, 202, 240));
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 0);
        QToolTip::hideText();
        delete form;
    }

    // Alt+A with nothing selected says so and leaves the picker usable; a chosen file can be let go.
    void attachNothingSaysSoAndAttachmentComesOff() {
        QTemporaryDir files;
        WriteWholeFile(files.filePath("level.txt"), "x");
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->activateWindow();
        QTRY_VERIFY(form->isActiveWindow());
        FileListBox1(*form)->clearSelection();
        // A button's letter clicks it a moment later, as a press shows.
        PressKey(Qt::Key_A, Qt::AltModifier);
        QTRY_COMPARE(MessageTexts(dialogs),
                     QStringList{"Nincs kijelölt fájl: válasszon egyet a fájllistából!"});
        QCOMPARE(label4(*form)->text(), QStringLiteral("Csatolt: "));
        QCOMPARE(form->AttachmentPath, std::string());
        for (QWidget* list :
             {static_cast<QWidget*>(FileListBox1(*form)), static_cast<QWidget*>(DirectoryListBox1(*form)),
              static_cast<QWidget*>(DriveComboBox1(*form))})
            QVERIFY(list->isEnabled());
        auto* remove = Control<QToolButton>(*form, "RemoveAttachmentButton");
        QVERIFY(!remove->isEnabled());

        PickFile(form, files.filePath("level.txt"));
        QVERIFY(!FileListBox1(*form)->isEnabled());
        QVERIFY(remove->isEnabled());
        PressKey(Qt::Key_V, Qt::AltModifier);
        QTRY_COMPARE(label4(*form)->text(), QStringLiteral("Csatolt: "));
        QCOMPARE(form->AttachmentPath, std::string());
        QVERIFY(FileListBox1(*form)->isEnabled() && DirectoryListBox1(*form)->isEnabled());
        QVERIFY(!remove->isEnabled());
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        delete form;
    }

    // Keys only: a known recipient, Alt+T, the subject; the completion pop-up takes none of the
    // subject's letters, the text follows the subject in the Tab order, and the mail goes to the
    // address typed. Delete on a highlighted completion forgets that address.
    void completionKeepsKeysWhereTheyBelong() {
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        ScriptedDialogs dialogs;
        const QString book = FDir->filePath("cimzettek.list");
        WriteWholeFile(book, "kovacs.anna@example.hu\nmas.cim@example.hu\n");
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        form->activateWindow();
        QTRY_VERIFY(form->isActiveWindow());
        QSignalSpy sent(form.data(), &TForm2::MailSent);
        QCompleter* completer = Edit2(*form)->completer();

        // Forget one address: Delete on its highlighted line.
        TypeKeys("mas");
        QTRY_VERIFY(completer->popup()->isVisible());
        PressKey(Qt::Key_Down);
        QVERIFY(completer->popup()->currentIndex().isValid());
        PressKey(Qt::Key_Delete);
        QCOMPARE(ReadWholeFile(book), QByteArray("kovacs.anna@example.hu\n"));
        QTRY_VERIFY(!completer->popup()->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Edit2(*form)));
        // The forgotten address does not stay in the field: what was typed comes back.
        QCOMPARE(Edit2(*form)->text(), QStringLiteral("mas"));
        PressKey(Qt::Key_A, Qt::ControlModifier);
        PressKey(Qt::Key_Backspace);
        QCOMPARE(Edit2(*form)->text(), QString());

        TypeKeys("kovacs.anna@example.hu");
        QTRY_VERIFY(completer->popup()->isVisible());
        PressKey(Qt::Key_T, Qt::AltModifier);
        TypeKeys("Udvozlet");
        QVERIFY(!completer->popup()->isVisible());
        QCOMPARE(Edit2(*form)->text(), QStringLiteral("kovacs.anna@example.hu"));
        QCOMPARE(Edit1(*form)->text(), QStringLiteral("Udvozlet"));
        PressKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Memo1(*form)));
        TypeKeys("Szia");
        // The text's own letter, from anywhere.
        PressKey(Qt::Key_C, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Edit2(*form)));
        PressKey(Qt::Key_L, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Memo1(*form)));
        QCOMPARE(Memo1(*form)->toPlainText(), QStringLiteral("Szia"));

        PressKey(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(peer.endsOfData, 1);
        QCOMPARE(peer.sessions.value(0).recipients, QStringList{"<kovacs.anna@example.hu>"});
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent[0][0].toString(), QStringLiteral("kovacs.anna@example.hu"));
        ServeDeferredDeletes();
        QVERIFY(!form);
        QVERIFY(MessageTexts(dialogs).isEmpty());
    }

    // An entry that is not one address is named, and nothing reaches the server.
    void invalidAddressRefusedBeforeConnecting_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("named");
        QTest::newRow("ESMTP parameter in a copy") << "cimzett@pelda.hu"
                                                   << "d@example.org> NOTIFY=NEVER"
                                                   << "d@example.org> NOTIFY=NEVER";
        QTest::newRow("two addresses in one") << "c@example.org, e@example.org"
                                              << ""
                                              << "c@example.org, e@example.org";
        QTest::newRow("no domain") << "cimzett@"
                                   << ""
                                   << "cimzett@";
    }
    void invalidAddressRefusedBeforeConnecting() {
        QFETCH(QString, to);
        QFETCH(QString, copy);
        QFETCH(QString, named);
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        SmtpSink sink;
        const quint16 port = ClosedPort();
        QVERIFY(sink.Start(port));
        form->ZenkSMTP1->Port = port;
        QTest::mouseClick(Edit2(*form), Qt::LeftButton);
        TypeText(Edit2(*form), to);
        if (!copy.isEmpty())
            AddCopies(form, dialogs, {copy});
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(MessageTexts(dialogs), QStringList{"Érvénytelen cím: " + named});
        QVERIFY(Composing(*form));
        QCOMPARE(Edit2(*form)->text(), to);
        // A send would have closed the window; the server got nothing.
        QVERIFY(form->isVisible());
        QVERIFY(!QFile::exists(sink.MessageFile(1)));
        delete form;
    }

    // An unreachable server keeps the window and its mail; once the server is up, the same window
    // sends everything once, through a real SMTP server.
    void unreachableServerThenRealSend() {
        QTemporaryDir files;
        QByteArray attachment;
        for (int i = 0; i < 70000; ++i)
            attachment += char((i * 7919) & 0xff);
        const QString attachmentPath = files.filePath("melléklet.bin");
        WriteWholeFile(attachmentPath, attachment);
        WriteWholeFile(files.filePath("masik.txt"), "other");

        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        const quint16 port = ClosedPort();
        form->ZenkSMTP1->Port = port;

        QTest::mouseClick(Edit2(*form), Qt::LeftButton);
        TypeText(Edit2(*form), "cimzett@pelda.hu");
        TypeText(Edit1(*form), "Teszt level");
        AddCopies(form, dialogs, {"egy@pelda.hu", "Ketto <ketto@pelda.hu>", "harom@pelda.hu"});
        const QString body = QStringLiteral("Első sor\n.\nÁrvíztűrő tükörfúrógép\n..két pont\nutolsó");
        TypeText(Memo1(*form), body);
        PickFile(form, attachmentPath);
        QCOMPARE(label4(*form)->text(), "Csatolt: " + attachmentPath);

        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        // The refused connection, and what the user can check.
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QCOMPARE(MessageTexts(dialogs)[0].section(u'\n', 0, 0), kConnectFailed);
        QVERIFY2(
            MessageTexts(dialogs)[0].contains(QStringLiteral("ellenőrizze a kiszolgáló nevét és a portot")),
            qPrintable(MessageTexts(dialogs)[0]));
        QVERIFY(form);
        QVERIFY(form->isVisible());
        QVERIFY(Composing(*form));
        QVERIFY(Panel3(*form)->isHidden());
        QCOMPARE(Edit2(*form)->text(), QStringLiteral("cimzett@pelda.hu"));
        QCOMPARE(ListBox1(*form)->count(), 3);
        QCOMPARE(Memo1(*form)->toPlainText(), body);
        QCOMPARE(form->ZenkSMTP1->TimeOut, TForm2::SendTimeOut);

        SmtpSink sink;
        QVERIFY(sink.Start(port));
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(MessageTexts(dialogs).size(), 1); // nothing more shown
        QVERIFY(sink.WaitForMessages(1));
        QVERIFY(!QFile::exists(sink.MessageFile(2)));

        // The window has closed and is released.
        QVERIFY(!form || !form->isVisible());
        ServeDeferredDeletes();
        QVERIFY(!form);

        const QJsonObject envelope = sink.Envelope(1);
        QCOMPARE(envelope["mail_from"].toString(), QStringLiteral("felado@pelda.hu"));
        QStringList recipients;
        for (const QJsonValue& v : envelope["rcpt_tos"].toArray())
            recipients << v.toString();
        QCOMPARE(recipients,
                 (QStringList{"cimzett@pelda.hu", "egy@pelda.hu", "ketto@pelda.hu", "harom@pelda.hu"}));

        const QJsonObject mail = sink.Parsed(1);
        QVERIFY2(mail["defects"].toArray().isEmpty(), qPrintable(QJsonDocument(mail).toJson()));
        QCOMPARE(mail["to"].toString(), QStringLiteral("cimzett@pelda.hu"));
        QCOMPARE(mail["subject_raw"].toString(), QStringLiteral("Teszt level"));
        // The date and time of the send, in the form of RFC 5322 with English names.
        const QString date = mail["date"].toString();
        QVERIFY2(QRegularExpression("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                    "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$")
                     .match(date)
                     .hasMatch(),
                 qPrintable(date));
        const QDateTime sent = QDateTime::fromString(date, Qt::RFC2822Date);
        QVERIFY(sent.isValid() && qAbs(sent.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(mail["reply_to"].toString(), QStringLiteral("felado@pelda.hu"));
        QVERIFY(mail["x_mailer"].isNull());
        const QString cc = mail["cc"].toString();
        QVERIFY2(cc.contains("egy@pelda.hu") && cc.contains("Ketto <ketto@pelda.hu>") &&
                     cc.contains("harom@pelda.hu"),
                 qPrintable(cc));

        const QJsonArray texts = mail["texts"].toArray();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts[0]["charset"].toString(), QStringLiteral("utf-8"));
        QString received = texts[0]["text"].toString();
        received.replace("\r\n", "\n");
        while (received.endsWith(u'\n'))
            received.chop(1);
        QCOMPARE(received, body);

        const QJsonArray attachments = mail["attachments"].toArray();
        QCOMPARE(attachments.size(), 1);
        QVERIFY(QByteArray::fromBase64(attachments[0]["data"].toString().toLatin1()) == attachment);
        sink.Stop();
    }

    // A server that rejects the end of data: the report shows its line, the window is usable
    // again, and the retry sends each recipient and line once.
    void rejectedEndOfDataThenRetry() {
        ScriptedSmtpPeer peer({"554 5.7.1 Rejected for testing", "250 2.0.0 Accepted"});
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Edit1(*form), "Plain subject");
        AddCopies(form, dialogs, {"cc1@pelda.hu", "cc2@pelda.hu"});
        TypeText(Memo1(*form), "line one\nline two");

        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QVERIFY2(MessageTexts(dialogs)[0].startsWith("554 5.7.1 Rejected for testing"),
                 qPrintable(MessageTexts(dialogs)[0]));
        QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Error);
        QVERIFY(form && form->isVisible());
        QVERIFY(Composing(*form));
        QVERIFY(Panel3(*form)->isHidden());
        QCOMPARE(peer.sessions.size(), 1);
        QVERIFY(peer.sessions[0].commands.contains("QUIT"));

        // The retry, with the server's replies let through to the status panel and a close
        // attempted in the middle of the send.
        form->ZenkSMTP1->ReportLevel = 1;
        bool openDuringSend = false;
        form->ZenkSMTP1->OnSendStart = [&](TObject*) {
            form->close();
            openDuringSend = form->isVisible() && Panel3(*form)->isVisible() && !Panel1(*form)->isEnabled() &&
                             !Panel2(*form)->isEnabled() && !Memo1(*form)->isEnabled();
        };
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QVERIFY(openDuringSend);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QCOMPARE(peer.sessions.size(), 2);
        QVERIFY(form);
        QVERIFY2(Panel3(*form)->text().startsWith("221"), qPrintable(Panel3(*form)->text()));
        for (const ScriptedSmtpPeer::Session& session : peer.sessions) {
            QCOMPARE(session.recipients, (QStringList{"<to@pelda.hu>", "<cc1@pelda.hu>", "<cc2@pelda.hu>"}));
            QCOMPARE(session.data.count("line one\r\n"), 1);
            QCOMPARE(session.data.count("line two\r\n"), 1);
            QVERIFY(session.data.contains("charset=us-ascii"));
            QCOMPARE(session.data.count("\r\nCC: "), 1);
        }
        QVERIFY(!form || !form->isVisible());
        ServeDeferredDeletes();
        QVERIFY(!form);
    }

    // The composer and the command-line sender share one send routine: for the same input they
    // say the same to the server and send the same mail, but for the lines that make each message
    // unique (its Message-ID and the time in its Date).
    void composerAndMailsendSendTheSameMail() {
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Edit1(*form), QStringLiteral("Tárgy ő"));
        AddCopies(form, dialogs, {"cc@pelda.hu"});
        TypeText(Memo1(*form), QStringLiteral("első sor\nmásodik"));
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QTRY_COMPARE(peer.sessions.size(), 1);

        QProcess mailsend;
        mailsend.start(qEnvironmentVariable("WEB_BINARY_DIR") + "/tools/mailsend/mailsend",
                       {"--host", "127.0.0.1", "--port", QString::number(peer.Port()), "--from",
                        "felado@pelda.hu", "--name", QStringLiteral("Feladó Ferenc"), "--to", "to@pelda.hu",
                        "--cc", "cc@pelda.hu", "--subject", QStringLiteral("Tárgy ő"), "--userid", "tester"});
        QVERIFY(mailsend.waitForStarted(10000));
        mailsend.write(QStringLiteral("első sor\nmásodik\n").toLocal8Bit());
        mailsend.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(mailsend.state() == QProcess::NotRunning, 20000);
        QCOMPARE(mailsend.exitCode(), 0);
        QCOMPARE(peer.sessions.size(), 2);

        auto comparable = [](const QByteArray& Data) {
            QList<QByteArray> lines = Data.split('\n');
            lines.removeIf([](const QByteArray& Line) {
                return Line.startsWith("Message-ID:") || Line.startsWith("Date:");
            });
            return lines;
        };
        QCOMPARE(peer.sessions[1].commands, peer.sessions[0].commands);
        QCOMPARE(comparable(peer.sessions[1].data), comparable(peer.sessions[0].data));
        QVERIFY(peer.sessions[0].data.contains("charset=utf-8"));
        ServeDeferredDeletes();
    }

    // Refused recipients are named with the server's reply. After a delivery to the others the
    // window stays open with the text and only the refused entries, so that a second press
    // reaches them alone.
    void refusedRecipientsStayToBeSentAgain_data() {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QString>("toAfter");
        QTest::addColumn<QStringList>("copiesAfter");
        const QString rejected = QStringLiteral(" \u2013 550 5.1.1 %1: Recipient address rejected");
        QTest::newRow("a copy") << QStringList{"<ketto@pelda.hu>"}
                                << QStringList{"Ketto <ketto@pelda.hu>" + rejected.arg("<ketto@pelda.hu>")}
                                << QString() << QStringList{"Ketto <ketto@pelda.hu>"};
        QTest::newRow("recipient and copy") << QStringList{"<to@pelda.hu>", "<egy@pelda.hu>"}
                                            << QStringList{"to@pelda.hu" + rejected.arg("<to@pelda.hu>"),
                                                           "egy@pelda.hu" + rejected.arg("<egy@pelda.hu>")}
                                            << "to@pelda.hu" << QStringList{"egy@pelda.hu"};
    }
    void refusedRecipientsStayToBeSentAgain() {
        QFETCH(QStringList, refused);
        QFETCH(QStringList, named);
        QFETCH(QString, toAfter);
        QFETCH(QStringList, copiesAfter);
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        peer.refusedRecipients = refused;
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "to@pelda.hu");
        AddCopies(form, dialogs, {"egy@pelda.hu", "Ketto <ketto@pelda.hu>"});
        TypeText(Memo1(*form), "text");
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);

        QCOMPARE(peer.sessions.size(), 1);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        const QString shown = MessageTexts(dialogs)[0];
        for (const QString& line : named)
            QVERIFY2(shown.contains("\n" + line + "\n"), qPrintable(shown));
        QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Warning);
        QVERIFY(form && form->isVisible() && Composing(*form));
        QVERIFY(Panel3(*form)->isHidden());
        QCOMPARE(Edit2(*form)->text(), toAfter);
        QStringList copies;
        for (int i = 0; i < ListBox1(*form)->count(); ++i)
            copies << ListBox1(*form)->item(i)->text();
        QCOMPARE(copies, copiesAfter);
        QCOMPARE(Memo1(*form)->toPlainText(), QStringLiteral("text"));

        // Corrected on the server's side: the second press reaches the refused ones only, and closes.
        peer.refusedRecipients.clear();
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(peer.sessions.size(), 2);
        QCOMPARE(peer.sessions[1].recipients, refused);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QVERIFY(!form || !form->isVisible());
        ServeDeferredDeletes();
        QVERIFY(!form);
    }

    // The same through a real server, with what changes the message's form: an attachment with
    // an 8-bit name, names to quote or encode, a quoted-printable text. Only the Date, the
    // Message-ID and the boundary differ.
    void sameMailThroughARealServer() {
        QTemporaryDir files;
        QByteArray attachment;
        for (int i = 0; i < 5000; ++i)
            attachment += char((i * 131) & 0xff);
        const QString attachmentPath = QFileInfo(files.filePath("kép.png")).absoluteFilePath();
        WriteWholeFile(attachmentPath, attachment);
        const QString to = QStringLiteral("Béla <bela@pelda.hu>");
        const QString subject = QStringLiteral("Árvíztűrő tükörfúrógép, ünnepi levél");
        const QStringList copies{"egy@pelda.hu", QStringLiteral("Kettő, a második <ketto@pelda.hu>")};
        const QString text =
            QStringLiteral("Első sor\n.pont\nFrom here\n") + QString(1200, u'x') + "\nutolsó";

        SmtpSink sink;
        QVERIFY(sink.Start());
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = sink.Port();
        TypeText(Edit2(*form), to);
        TypeText(Edit1(*form), subject);
        AddCopies(form, dialogs, copies);
        Memo1(*form)->setPlainText(text);
        PickFile(form, attachmentPath);
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QVERIFY(sink.WaitForMessages(1));
        QCOMPARE(MessageTexts(dialogs), QStringList());

        QStringList args{
            "--host",    "127.0.0.1",       "--port",   QString::number(sink.Port()),
            "--from",    "felado@pelda.hu", "--name",   QStringLiteral("Feladó Ferenc"),
            "--userid",  "tester",          "--to",     to,
            "--subject", subject,           "--attach", QFileInfo(attachmentPath).canonicalFilePath()};
        for (const QString& copy : copies)
            args << "--cc" << copy;
        QProcess mailsend;
        mailsend.start(qEnvironmentVariable("WEB_BINARY_DIR") + "/tools/mailsend/mailsend", args);
        QVERIFY(mailsend.waitForStarted());
        mailsend.write(text.toUtf8() + "\n");
        mailsend.closeWriteChannel();
        QVERIFY(mailsend.waitForFinished(30000));
        QVERIFY2(mailsend.exitCode() == 0, mailsend.readAllStandardError().constData());
        QVERIFY(sink.WaitForMessages(2));

        auto normalised = [](QByteArray Mail) {
            const QRegularExpressionMatch boundary =
                QRegularExpression("boundary=\"([^\"]+)\"").match(QString::fromLatin1(Mail));
            if (boundary.hasMatch())
                Mail.replace(boundary.captured(1).toLatin1(), "BOUNDARY");
            QList<QByteArray> lines = Mail.split('\n');
            lines.removeIf(
                [](const QByteArray& L) { return L.startsWith("Date: ") || L.startsWith("Message-ID: "); });
            return lines.join('\n');
        };
        const QByteArray fromComposer = ReadWholeFile(sink.MessageFile(1));
        const QByteArray fromMailsend = ReadWholeFile(sink.MessageFile(2));
        QVERIFY(fromComposer.contains("\r\nDate: ") && fromComposer.contains("\r\nMessage-ID: "));
        QCOMPARE(normalised(fromComposer), normalised(fromMailsend));
        QVERIFY(fromComposer.contains("filename*=utf-8''k%C3%A9p.png"));
        QCOMPARE(sink.Envelope(1), sink.Envelope(2));
    }

    // A server that takes the mail and never answers: "Megszakítás" on the status panel ends the
    // wait long before the time-out, with no report, and the window keeps its mail.
    void abortFromTheStatusPanel() {
        ScriptedSmtpPeer peer({""});
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Memo1(*form), "megmarad");
        QVERIFY(AbortButton(*form)->isHidden());

        bool usableDuringSend = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (peer.endsOfData < 1)
                return;
            poll.stop();
            usableDuringSend = AbortButton(*form)->isVisible() && AbortButton(*form)->isEnabled() &&
                               Panel3(*form)->isVisible() && !Memo1(*form)->isEnabled();
            QTest::mouseClick(AbortButton(*form), Qt::LeftButton);
        });
        poll.start();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QVERIFY(usableDuringSend);
        QVERIFY2(clock.elapsed() < TForm2::SendTimeOut / 2, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!form->Sending());
        QVERIFY(MessageTexts(dialogs).isEmpty());
        QVERIFY(form && form->isVisible());
        QVERIFY(Memo1(*form)->isEnabled() && Panel2(*form)->isEnabled());
        QVERIFY(AbortButton(*form)->isHidden() && Panel3(*form)->isHidden());
        QCOMPARE(Memo1(*form)->toPlainText(), QStringLiteral("megmarad"));
        QVERIFY(!form->ZenkSMTP1->IsConnected());
        QCOMPARE(peer.sessions.size(), 1);
        QCOMPARE(peer.endsOfData, 1);
        delete form;
    }

    // An attachment whose bytes stop coming (its writer gave some and then stalls without closing)
    // during a send to a real server: "Megszakítás" ends the send at once, with no report; the
    // window keeps the unsent mail and stays usable, and the server has no mail from it.
    void abortWhileTheAttachmentStalls() {
        const QString attachment = FDir->filePath("lassu.bin");
        WriteWholeFile(attachment, QByteArray(1 << 20, 'a'));
        const QByteArray fifo = QFile::encodeName(FDir->filePath("adatok.fifo"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        // The read end first, so that opening the write end waits for nothing; the test is the
        // writer, and keeps its end open until the end.
        const int readEnd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(readEnd >= 0);
        const int writeEnd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writeEnd >= 0);
        struct TCloseAtEnd {
            int Fd;
            ~TCloseAtEnd() { ::close(Fd); }
        } closeWriteEnd{writeEnd}, closeReadEnd{readEnd};
        const QByteArray some(20000, 'b');
        QCOMPARE(::write(writeEnd, some.constData(), size_t(some.size())), ssize_t(some.size()));
        QVERIFY(::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK) == 0);

        SmtpSink sink;
        QVERIFY(sink.Start());
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = sink.Port();
        int opened = 0;
        form->ZenkSMTP1->OpenAttachment = [&opened, readEnd](const std::string& Name) {
            ++opened;
            return std::make_unique<TFifoFedFile>(Name, ::fcntl(readEnd, F_DUPFD_CLOEXEC, 0));
        };
        bool encoding = false;
        form->ZenkSMTP1->OnEncodeStart = [&](const std::string&) { encoding = true; };
        QSignalSpy sent(form.data(), &TForm2::MailSent);
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Memo1(*form), "megmarad");
        PickFile(form, attachment);

        // Once the encoder has taken the writer's bytes and waits for more, the user stops.
        bool usableDuringSend = false;
        QElapsedTimer stalled, sinceAbort;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            int waiting = -1;
            if (!encoding || ::ioctl(readEnd, FIONREAD, &waiting) != 0 || waiting != 0)
                return;
            if (!stalled.isValid())
                stalled.start();
            if (stalled.elapsed() < 200) // the stall goes on for a while
                return;
            poll.stop();
            usableDuringSend = AbortButton(*form)->isVisible() && AbortButton(*form)->isEnabled() &&
                               !Memo1(*form)->isEnabled();
            sinceAbort.start();
            QTest::mouseClick(AbortButton(*form), Qt::LeftButton);
        });
        poll.start();
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QVERIFY2(sinceAbort.isValid(), "the send ended before the stop");
        QVERIFY2(sinceAbort.elapsed() < 1000, qPrintable(QString::number(sinceAbort.elapsed())));
        QVERIFY(usableDuringSend);
        QCOMPARE(opened, 1);

        // Not sent: the window is back with everything in it, and says nothing of a stop it was told.
        QVERIFY(form && form->isVisible());
        QVERIFY(!form->Sending());
        QVERIFY(Composing(*form));
        QVERIFY(AbortButton(*form)->isHidden() && Panel3(*form)->isHidden());
        QCOMPARE(MessageTexts(dialogs), QStringList());
        QCOMPARE(sent.count(), 0);
        QCOMPARE(Memo1(*form)->toPlainText(), QStringLiteral("megmarad"));
        QCOMPARE(label4(*form)->text(), QStringLiteral("Csatolt: ") + attachment);
        QVERIFY(!form->ZenkSMTP1->IsConnected());
        QTest::qWait(300); // time for the server to save anything it had taken
        QVERIFY(!QFile::exists(sink.MessageFile(1)));

        // The same window sends the mail without the attachment; the encoder still stuck in the
        // FIFO holds it up no longer than its grace.
        QTest::mouseClick(Control<QToolButton>(*form, "RemoveAttachmentButton"), Qt::LeftButton);
        QElapsedTimer again;
        again.start();
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QVERIFY(sink.WaitForMessages(1));
        QVERIFY2(again.elapsed() < 5000, qPrintable(QString::number(again.elapsed())));
        QCOMPARE(MessageTexts(dialogs), QStringList());
        QCOMPARE(sent.count(), 1);
        QCOMPARE(opened, 1);
        const QByteArray mail = ReadWholeFile(sink.MessageFile(1));
        QVERIFY(mail.contains("megmarad"));
        QVERIFY(!mail.contains("lassu.bin"));
        QVERIFY(!QFile::exists(sink.MessageFile(2)));
        ServeDeferredDeletes();
        QVERIFY(!form);
        // Closing the write end lets the left-behind encoder's read end, and with it its thread.
    }

    // A mail larger than the server's announced size: the Hungarian advice with the client's own
    // words, and the window back with the mail in it.
    void tooLargeMailGetsTheAdvice() {
        QTemporaryDir ca, mail;
        QProcess make;
        make.start(mailsendtest::Python, {mailsendtest::Script(), "makeca", "--dir", ca.path()});
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
        mailsendtest::Server server({"serve", "--dir", mail.path(), "--tls", "starttls", "--cert",
                                     ca.filePath("server.pem"), "--key", ca.filePath("server.key"), "--size",
                                     "600"});
        QVERIFY(server.Port != 0);
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = server.Port;
        form->ZenkSMTP1->Security = smStartTLS;
        form->ZenkSMTP1->CAFile = ca.filePath("ca.pem").toStdString();
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Memo1(*form), QString(700, u'x'));
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        const QString text = MessageTexts(dialogs)[0];
        QVERIFY2(
            text.startsWith(QStringLiteral("A levél a melléklettel együtt nagyobb, mint amit a kiszolgáló "
                                           "elfogad.\n\nThe message is ")) &&
                text.endsWith(" bytes, the server takes at most 600 bytes; nothing was sent"),
            qPrintable(text));
        QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Error);
        QVERIFY(form && Composing(*form));
        QCOMPARE(Memo1(*form)->toPlainText(), QString(700, u'x'));
        QVERIFY(QDir(mail.path()).entryList({"*.eml"}, QDir::Files).isEmpty());
        delete form;
    }

    // Replies full of terminal controls reach the status panel and the report as text.
    void serverTextShownPrintable() {
        ScriptedSmtpPeer peer({"250 Ok"});
        peer.replies["MAIL"] = "550 \x1b[2J\x1b[H\x1b[31mFAKE: mail sent OK\x1b[0m\x07\xc2\x9b"
                               "1m\r\n";
        peer.quitReply = "221 \x1b]0;title\x07"
                         "bye";
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        form->ZenkSMTP1->ReportLevel = 1;
        TypeText(Edit2(*form), "to@pelda.hu");
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        const QString shown = MessageTexts(dialogs)[0];
        QCOMPARE(shown, QStringLiteral(
                            "550 \uFFFD[2J\uFFFD[H\uFFFD[31mFAKE: mail sent OK\uFFFD[0m\uFFFD\uFFFD1m\r\n"));
        QCOMPARE(Panel3(*form)->text(), QStringLiteral("221 \uFFFD]0;title\uFFFDbye"));
        delete form;
    }

    // QUIT refused after the server took the mail: the report, then a usable window.
    void failedDisconnectKeepsTheWindowUsable() {
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        peer.quitReply = "421 4.3.0 Closing badly";
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "to@pelda.hu");
        TypeText(Memo1(*form), "text");
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(peer.sessions.size(), 1);
        QCOMPARE(peer.sessions[0].recipients, QStringList{"<to@pelda.hu>"});
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QVERIFY2(MessageTexts(dialogs)[0].startsWith("421 4.3.0 Closing badly"),
                 qPrintable(MessageTexts(dialogs)[0]));
        QVERIFY(form && form->isVisible() && Composing(*form));
        QVERIFY(Panel3(*form)->isHidden());
        QVERIFY(!form->ZenkSMTP1->IsConnected());
        QCOMPARE(Memo1(*form)->toPlainText(), QStringLiteral("text"));
        delete form;
    }

    // Closing a composer with unsent mail asks; "Igen" keeps a private draft that reopens with
    // every field, "Nem" keeps nothing, "Mégse" keeps the window.
    void closingAsksToKeepADraft_data() {
        QTest::addColumn<int>("answer"); // 1 Igen, 0 Nem, -1 Mégse
        QTest::newRow("Igen") << 1;
        QTest::newRow("Nem") << 0;
        QTest::newRow("Mégse") << -1;
    }
    void closingAsksToKeepADraft() {
        QFETCH(int, answer);
        QTemporaryDir files;
        const QString attachment = QFileInfo(files.filePath("melléklet.txt")).absoluteFilePath();
        WriteWholeFile(attachment, "csatolt");
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        TypeText(Edit2(*form), "Kovács Béla <bela@pelda.hu>");
        TypeText(Edit1(*form), "Árvíztűrő levél");
        AddCopies(form, dialogs, {"egy@pelda.hu", "ketto@pelda.hu"});
        TypeText(Memo1(*form), "Első sor\n\nutolsó sor");
        PickFile(form, attachment);
        const TDraft typed = form->CurrentDraft();
        QCOMPARE(typed.Attachment, attachment);

        dialogs.AnswerQuestion(answer < 0 ? std::nullopt : std::optional<bool>(answer == 1));
        form->close();
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question),
                 QStringList{QStringLiteral("A levél nincs elküldve. Menti piszkozatként?")});
        ServeDeferredDeletes();
        const QString folder = FDir->filePath("piszkozatok");
        const QStringList drafts = QDir(folder).entryList(QDir::Files);
        if (answer < 0) {
            QVERIFY(form && form->isVisible());
            QCOMPARE(form->CurrentDraft(), typed);
            QVERIFY(drafts.isEmpty());
            delete form;
            return;
        }
        QVERIFY(!form);
        if (answer == 0) {
            QVERIFY(drafts.isEmpty());
            return;
        }
        QCOMPARE(drafts.size(), 1);
        const QString path = QDir(folder).filePath(drafts[0]);
        QCOMPARE(QFileInfo(folder).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QPointer<TForm2> again = NewShownForm();
        again->LoadDraft(path);
        QCOMPARE(again->CurrentDraft(), typed);
        QCOMPARE(Edit2(*again)->text(), typed.To);
        QCOMPARE(ListBox1(*again)->count(), 2);
        QCOMPARE(label4(*again)->text(), QStringLiteral("Csatolt: ") + attachment);
        QVERIFY(!FileListBox1(*again)->isEnabled());
        // Reopened and unchanged: closing asks nothing.
        again->close();
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Question).size(), 1);
        ServeDeferredDeletes();
        QVERIFY(!again);
        QCOMPARE(TDrafts::List().size(), 1);
    }

    // Sending a draft removes it; the addresses reached are offered in the next composer, once
    // each, and an empty composer closes without a question.
    // A FIFO where the address book or an attachment should be: said at once, never waited on.
    void fifoInAFilesPlaceIsReportedAtOnce() {
        const QString book = FDir->filePath("cimzettek.list");
        QVERIFY(::mkfifo(QFile::encodeName(book).constData(), 0600) == 0);
        ScriptedDialogs dialogs;
        QPointer<TForm2> form;
        {
            FifoWatch watch(book);
            form = NewShownForm();
            QVERIFY2(!watch.Stop(), "the composer waited on the address book");
        }
        QCOMPARE(MessageTexts(dialogs), QStringList{"Cannot open file " + book + "."});
        QVERIFY(form->isVisible());

        // The attachment is a file when picked and a FIFO when the mail is made.
        const QString attachment = FDir->filePath("melleklet.txt");
        WriteWholeFile(attachment, "csatolt");
        PickFile(form, attachment);
        QCOMPARE(form->AttachmentPath, Local(attachment));
        QVERIFY(QFile::remove(attachment));
        QVERIFY(::mkfifo(QFile::encodeName(attachment).constData(), 0600) == 0);
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        form->ZenkSMTP1->Port = peer.Port();
        TypeText(Edit2(*form), "bela@pelda.hu");
        dialogs.shown.clear();
        {
            FifoWatch watch(attachment);
            QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
            QVERIFY2(!watch.Stop(), "the send waited on the attachment");
        }
        // Said with the file's name (the send's own check or the stream's open, whichever sees it).
        QCOMPARE(MessageTexts(dialogs).size(), 1);
        QVERIFY2(MessageTexts(dialogs)[0].contains(attachment), qPrintable(MessageTexts(dialogs)[0]));
        QCOMPARE(peer.endsOfData, 0);
        QVERIFY(form && form->isVisible());
        delete form;
    }

    // A link in the drafts folder's place is not followed; a subject cannot reorder its menu
    // line; an attachment outside the user's home is shown with a warning when the draft opens.
    void draftsThatCouldBeTurnedAgainstTheUser() {
        const QString elsewhere = FDir->filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, FDir->filePath("piszkozatok")));
        WriteWholeFile(elsewhere + "/piszkozat-1.json", R"({"to":"a@example.org","subject":"x"})");
        QVERIFY(TDrafts::List().isEmpty());
        QVERIFY(QFile::remove(FDir->filePath("piszkozatok")));

        const QString attachment = FDir->filePath("kulcs.txt");
        WriteWholeFile(attachment, "titok");
        TDraft draft;
        draft.To = "bela@pelda.hu";
        draft.Subject = QString("Sz\u202Eamla") + QChar(0x2028) + "x";
        draft.Attachment = attachment;
        const QString path = TDrafts::Save(draft);
        const QList<TDraftFile> drafts = TDrafts::List();
        QCOMPARE(drafts.size(), 1);
        QVERIFY(TDrafts::Title(drafts[0]).startsWith(QString("Sz\uFFFDamla x \u2013 bela@pelda.hu (")));

        const QByteArray home = qgetenv("HOME");
        QVERIFY(QDir().mkpath(FDir->filePath("home")));
        for (const bool inside : {false, true}) {
            // The attachment lies in the test's folder: the home is set around it or beside it.
            qputenv("HOME", QFile::encodeName(inside ? FDir->path() : FDir->filePath("home")));
            ScriptedDialogs dialogs;
            QPointer<TForm2> form = NewShownForm();
            form->LoadDraft(path);
            qputenv("HOME", home);
            const QStringList expected{TDrafts::AttachmentWarning(attachment)};
            QCOMPARE(MessageTexts(dialogs), inside ? QStringList() : expected);
            if (!inside)
                QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Warning);
            QCOMPARE(label4(*form)->text(), QStringLiteral("Csatolt: ") + attachment);
            delete form;
        }
    }

    void sentDraftGoesAndAddressesComplete() {
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        ScriptedDialogs dialogs;
        TDraft draft;
        draft.To = "bela@pelda.hu";
        draft.Subject = "Piszkozat";
        draft.Copies = QStringList{"Egy Elek <egy@pelda.hu>", "BELA@pelda.hu"};
        draft.Body = "szia";
        const QString path = TDrafts::Save(draft);
        QCOMPARE(TDrafts::List().size(), 1);
        QPointer<TForm2> form = NewShownForm();
        form->LoadDraft(path);
        form->ZenkSMTP1->Port = peer.Port();
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        QCOMPARE(peer.endsOfData, 1);
        ServeDeferredDeletes();
        QVERIFY(!form);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(dialogs.Texts(ScriptedDialogs::Kind::Question).isEmpty());
        const QString book = FDir->filePath("cimzettek.list");
        QCOMPARE(ReadWholeFile(book), QByteArray("bela@pelda.hu\nEgy Elek <egy@pelda.hu>\n"));
        QCOMPARE(QFileInfo(book).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QPointer<TForm2> next = NewShownForm();
        next->activateWindow();
        Edit2(*next)->setFocus();
        TypeText(Edit2(*next), "egy");
        QCompleter* completer = Edit2(*next)->completer();
        QVERIFY(completer);
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 1);
        QCOMPARE(completer->currentCompletion(), QStringLiteral("Egy Elek <egy@pelda.hu>"));
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QCOMPARE(Edit2(*next)->text(), QStringLiteral("Egy Elek <egy@pelda.hu>"));
        // The copy list's box offers the same addresses.
        AddCopies(next, dialogs, {"harom@pelda.hu"});
        QCOMPARE(dialogs.shown.back().completions, (QStringList{"bela@pelda.hu", "Egy Elek <egy@pelda.hu>"}));
        Edit2(*next)->clear();
        ListBox1(*next)->clear();
        next->close();
        ServeDeferredDeletes();
        QVERIFY(!next);
        QVERIFY(dialogs.Texts(ScriptedDialogs::Kind::Question).isEmpty());
    }

    // The subject and the text are checked in Hungarian, with suggestions in the context menu.
    void subjectAndTextSpelling() {
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = NewShownForm();
        TypeText(Edit1(*form), "Az almfa");
        // Wherever the click lands in the word, from its first letter's left edge to its last one's right.
        for (int position = 3; position <= 8; ++position) {
            Edit1(*form)->setCursorPosition(position);
            const int x = Edit1(*form)->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            for (const int dx : {-2, 2}) {
                if ((position == 3 && dx < 0) || (position == 8 && dx > 0))
                    continue;
                const QPoint at(x + dx, Edit1(*form)->height() / 2);
                // A real right click: the window system's press and release make the menu.
                QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, Edit1(*form)->mapTo(form, at));
                QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                QStringList texts;
                for (QAction* action : menu->actions())
                    texts << action->text();
                menu->close();
                QVERIFY2(texts.contains("almafa"),
                         qPrintable(QString("position %1%2: ").arg(position).arg(dx) + texts.join("|")));
            }
        }
        Edit1(*form)->end(false);
        const QRect cursor = Edit1(*form)->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QPoint at(cursor.center().x() - 8, Edit1(*form)->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, Edit1(*form)->mapToGlobal(at));
        QApplication::sendEvent(Edit1(*form), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* suggestion = nullptr;
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            if (action->text() == "almafa")
                suggestion = action;
        }
        QVERIFY2(suggestion, qPrintable(texts.join("|")));
        QVERIFY(texts.contains(QStringLiteral("&Hozzáadás a szótárhoz")));
        suggestion->trigger();
        menu->close();
        QCOMPARE(Edit1(*form)->text(), QStringLiteral("Az almafa"));

        TypeText(Memo1(*form), "Kedves Béla, az almfa szép.");
        QStringList marked;
        const QTextBlock block = Memo1(*form)->document()->firstBlock();
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                marked << block.text().mid(range.start, range.length);
        QCOMPARE(marked, QStringList{"almfa"});
        dialogs.AnswerQuestion(false);
        form->close();
        ServeDeferredDeletes();
        QVERIFY(!form);
    }
};

WEB_TEST_MAIN(TestMailSettings, TestComposer, TestMailto)

#include "TestMail.moc"
