#include "TestKeyboard.h"

#include "../mail/MailTestSupport.h"

#include "app/Unit1.h"
#include "browser/WebBrowser.h"
#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "mail/FileControls.h"
#include "mail/Unit2.h"
#include "platform/core/Runtime.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
// Where the keyboard's keys go: an open menu first, then the focused control of the active window.
QWidget* KeyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

void Press(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QWidget* target = KeyTarget();
    QVERIFY2(target, "no window has the keyboard");
    QTest::keyClick(target, static_cast<Qt::Key>(Key), Modifiers);
}

void Type(const QString& Text) {
    for (const QChar c : Text) {
        if (c == u'\n')
            Press(Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, KeyTarget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

bool WebBrowser1IsAncestorOf(const QObject& Form, QWidget* W) {
    return Control<QWidget>(Form, "WebBrowser1")->isAncestorOf(W);
}

QString FocusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("(none)");
}

bool Loads(TWebBrowser* Browser, const std::function<void()>& Action) {
    QSignalSpy spy(Browser, &TWebBrowser::DocumentComplete);
    Action();
    return spy.count() > 0 || spy.wait(20000);
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    WriteWholeFile(Path, Bytes);
}
} // namespace

void TestKeyboard::init() {
    FDir = new QTemporaryDir();
    FAppDir = FDir->path() + "/app/";
    QDir().mkpath(FAppDir);
    OverrideApplicationDirectoryForTests(FAppDir.toLocal8Bit().toStdString());
    WriteFile(FAppDir + "list.l", "");
    WriteFile(FAppDir + "kedv.list", "");
}

void TestKeyboard::cleanup() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OverrideApplicationDirectoryForTests("");
    delete FDir;
}

// "Új levél írása" from the menu, the fields in screen order, a copy recipient, an attachment and
// the send, all by keys, to a real SMTP server.
void TestKeyboard::composerFromTheMenuSendsByKeys() {
    SmtpSink sink;
    QVERIFY(sink.Start());
    WriteFile(FAppDir + "adat.ini",
              "[Levelkuldo]\r\ncim=felado@pelda.hu\r\nnev=Feladó\r\nhost=127.0.0.1\r\nport=" +
                  QByteArray::number(sink.Port()) + "\r\n");
    // The attachment picker starts in the current folder.
    const QString files = FDir->path() + "/files";
    QDir().mkpath(files);
    const QByteArray attachment = "csatolt\x01\x02\xff fájl\n";
    WriteFile(files + "/melleklet.bin", attachment);
    // The composer's file list starts in the user's home.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", files.toLocal8Bit());

    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Alt+L opens "Levelezés", L chooses "Új levél írása"; the new window takes the keyboard.
    Press(Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    Press(Qt::Key_L);
    QTRY_VERIFY(qobject_cast<TForm2*>(QApplication::activeWindow()));
    auto* composer = qobject_cast<TForm2*>(QApplication::activeWindow());
    qputenv("HOME", home);
    QCOMPARE(FocusName(), QString("Edit2"));

    Type("Címzett Cecil <cecil@pelda.hu>");
    Press(Qt::Key_Tab);
    QCOMPARE(FocusName(), QString("Edit1"));
    Type("Billentyukkel irt level");
    // The text comes right after the subject; Tab leaves it, Ctrl+Tab types a tab.
    Press(Qt::Key_Tab);
    QCOMPARE(FocusName(), QString("Memo1"));
    Type("Első sor\n");
    Press(Qt::Key_Tab, Qt::ControlModifier);
    Type("behúzva");
    QCOMPARE(FocusName(), QString("Memo1"));
    QCOMPARE(Control<QPlainTextEdit>(*composer, "Memo1")->toPlainText(), QString("Első sor\n\tbehúzva"));
    Press(Qt::Key_Tab);
    QCOMPARE(FocusName(), QString("ListBox1"));
    dialogs.AnswerText(QString("masolat@pelda.hu"));
    Press(Qt::Key_Insert);
    dialogs.AnswerText(QString("torlendo@pelda.hu"));
    Press(Qt::Key_Insert);
    auto* copies = Control<QListWidget>(*composer, "ListBox1");
    QCOMPARE(copies->count(), 2);
    // Delete removes the entry the keyboard is on: the one just added.
    Press(Qt::Key_Delete);
    QCOMPARE(copies->count(), 1);
    QCOMPARE(copies->item(0)->text(), QString("masolat@pelda.hu"));

    // On through the left column, top to bottom: send, drive, folders, files.
    const QStringList column{"SpeedButton1", "DriveComboBox1", "DirectoryListBox1", "FileListBox1"};
    for (const QString& next : column) {
        Press(Qt::Key_Tab);
        QCOMPARE(FocusName(), next);
    }
    // Enter in the file list attaches the file the keyboard is on.
    Press(Qt::Key_Home);
    Press(Qt::Key_Return);
    QCOMPARE(QString::fromStdString(composer->AttachmentPath),
             QFileInfo(files + "/melleklet.bin").absoluteFilePath());
    QVERIFY(!Control<QWidget>(*composer, "FileListBox1")->isEnabled());

    // After the attachment, its undoing and the settings; then round to the first field.
    Control<QWidget>(*composer, "SpeedButton3")->setFocus();
    for (const QString& next :
         {QString("RemoveAttachmentButton"), QString("SettingsButton"), QString("Edit2")}) {
        Press(Qt::Key_Tab);
        QCOMPARE(FocusName(), next);
    }

    // Ctrl+Enter sends; the window closes once the server has the mail.
    QPointer<TForm2> sent = composer;
    Press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(sink.WaitForMessages(1, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(sent.isNull() || !sent->isVisible(), 30000);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message), QStringList());
    // The browser window says that the mail went, and to whom.
    QTRY_COMPARE(Control<QLabel>(form, "StatusPanel0")->text(),
                 QString::fromUtf8("A levél elküldve: Címzett Cecil <cecil@pelda.hu>"));

    const QJsonObject mail = sink.Parsed(1);
    const QJsonObject envelope = sink.Envelope(1);
    QVERIFY2(mail["to"].toString().contains("cecil@pelda.hu"), qPrintable(mail["to"].toString()));
    QVERIFY2(mail["subject_raw"].toString().contains("Billentyukkel irt level"),
             qPrintable(mail["subject_raw"].toString()));
    QVERIFY2(mail["cc"].toString().contains("masolat@pelda.hu"), qPrintable(mail["cc"].toString()));
    QVERIFY(!QJsonDocument(envelope).toJson().contains("torlendo"));
    const QString body = mail["texts"].toArray().at(0).toObject()["text"].toString();
    QVERIFY2(body.contains("Első sor\r\n\tbehúzva") || body.contains("Első sor\n\tbehúzva"),
             qPrintable(body));
    const QJsonArray parts = mail["attachments"].toArray();
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts[0].toObject()["filename"].toString(), QString("melleklet.bin"));
    QCOMPARE(QByteArray::fromBase64(parts[0].toObject()["data"].toString().toLatin1()), attachment);
}

// The favorites panel opened and a favorite added by keys; the list is walked with the arrows
// and Enter goes.
void TestKeyboard::favoritesByKeys() {
    ScriptedDialogs dialogs;
    const QString page = QUrl::fromLocalFile(FDir->path() + "/lap.html").toString();
    WriteFile(FDir->path() + "/lap.html", "<html><head><title>Lap</title></head><body>lap</body></html>");
    WriteFile(FAppDir + "kedv.list", "qrc:/web/start.html\r\n");
    TForm1 form;
    auto* browser = Control<TWebBrowser>(form, "WebBrowser1");
    QVERIFY(Loads(browser, [&] { form.show(); }));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    Press(Qt::Key_L, Qt::ControlModifier);
    Type(page);
    QVERIFY(Loads(browser, [&] { Press(Qt::Key_Return); }));
    QCOMPARE(browser->LocationURL(), QUrl(page));

    auto* list = Control<QListWidget>(form, "ListBox1");
    Press(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(list->isVisible());
    QCOMPARE(FocusName(), QString("ListBox1"));
    QVERIFY(Control<QAction>(form, "Kedvencek1")->isChecked());
    Press(Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), page);
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
             QStringList{"A " + page + " című weblap felvétele a kedvencek listájára sikerült!"});

    // Home goes to the first entry without loading it; Enter loads.
    QSignalSpy started(browser, &TWebBrowser::DownloadBegin);
    Press(Qt::Key_Home);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(started.count(), 0);
    QVERIFY(Loads(browser, [&] { Press(Qt::Key_Return); }));
    QCOMPARE(browser->LocationURL(), TWebBrowser::HomeUrl());

    // Ctrl+B again hides the panel and writes the list.
    Press(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(list->isHidden());
    QVERIFY(!Control<QAction>(form, "Kedvencek1")->isChecked());
    QCOMPARE(ReadWholeFile(FAppDir + "kedv.list"), "qrc:/web/start.html\r\n" + page.toUtf8() + "\r\n");
}

// F10 opens the first menu, Alt+letter the others; Alt+Home goes home.
void TestKeyboard::menusByKeys() {
    ScriptedDialogs dialogs;
    TForm1 form;
    auto* browser = Control<TWebBrowser>(form, "WebBrowser1");
    QVERIFY(Loads(browser, [&] { form.show(); }));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QWidget* page = QApplication::focusWidget();
    QVERIFY(page && WebBrowser1IsAncestorOf(form, page));
    // Esc closes the menu and leaves the bar highlighted; a second Esc goes back to the page.
    auto leaveMenus = [&] {
        Press(Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(FocusName(), QString("MainMenu1"));
        Press(Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), page);
    };
    Press(Qt::Key_F10);
    QTRY_COMPARE(QApplication::activePopupWidget(), Control<QMenu>(form, "Html1"));
    leaveMenus();
    Press(Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), Control<QMenu>(form, "Egyb1"));
    leaveMenus();

    // Every item of the menus has a letter or a key, and no two letters of a menu are the same.
    for (const char* name : {"Html1", "Levelezs1", "Egyb1"}) {
        QMenu* menu = Control<QMenu>(form, name);
        QSet<QChar> letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const qsizetype amp = a->text().indexOf(u'&');
            QVERIFY2(amp >= 0 && amp + 1 < a->text().size(), qPrintable(a->text()));
            const QChar letter = a->text().at(amp + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(menu->title() + ": " + a->text()));
            letters << letter;
        }
    }

    // The offscreen platform leaves the closed menu the active window; a desktop gives it back.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(Loads(browser, [&] { browser->Navigate(QUrl::fromLocalFile(FDir->path()).toString()); }));
    // The page keeps the keyboard across a change of its renderer.
    QTRY_VERIFY(QApplication::focusWidget() && browser->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(Loads(browser, [&] { Press(Qt::Key_Home, Qt::AltModifier); }));
    QCOMPARE(browser->LocationURL(), TWebBrowser::HomeUrl());
    QVERIFY(dialogs.shown.empty());
}
