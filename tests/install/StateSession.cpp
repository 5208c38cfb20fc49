// One session of the browser window as a user lives it, run by check_user_state.sh from the
// installed program's folder as an ordinary user: saveState types an address, adds it to the
// favorites and answers the sender settings; readStateBack starts again and finds all three.
// The page's address comes in WEB_SESSION_PAGE.

#include "app/Unit1.h"
#include "browser/WebBrowser.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "mail/Unit2.h"
#include "platform/core/StateFiles.h"
#include "smtp/Zenksmtp.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace {
template <class T> T* Control(QObject* Window, const char* Name) {
    T* control = Window->findChild<T*>(QString::fromLatin1(Name));
    if (!control)
        qFatal("no control %s", Name);
    return control;
}

bool Loads(TForm1& Form, const std::function<void()>& Action) {
    QSignalSpy spy(Control<TWebBrowser>(&Form, "WebBrowser1"), &TWebBrowser::DocumentComplete);
    Action();
    return spy.count() > 0 || spy.wait(30000);
}

QStringList Items(QComboBox* Box) {
    QStringList items;
    for (int i = 0; i < Box->count(); ++i)
        items << Box->itemText(i);
    return items;
}

QStringList Items(QListWidget* List) {
    QStringList items;
    for (int i = 0; i < List->count(); ++i)
        items << List->item(i)->text();
    return items;
}

TForm2* OpenComposer(TForm1& Form) {
    Control<QAction>(&Form, "jlevlrsa1")->trigger();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* composer = qobject_cast<TForm2*>(w))
            return composer;
    return nullptr;
}
} // namespace

class TestStateSession : public QObject {
    Q_OBJECT
private slots:
    void init() {
        FPage = qEnvironmentVariable("WEB_SESSION_PAGE");
        if (FPage.isEmpty())
            QSKIP("started by check_user_state.sh with WEB_SESSION_PAGE");
        // As the program does at its start.
        PlaceUserStateFiles({TForm1::HistoryFile, TForm1::FavoritesFile});
    }

    void saveState() {
        ScriptedDialogs dialogs;
        TForm1 form;
        QVERIFY(Loads(form, [&] { form.show(); }));
        QVERIFY2(dialogs.shown.empty(), "a first start reported a failure");

        auto* address = Control<QComboBox>(&form, "ComboBox1");
        QVERIFY(Loads(form, [&] {
            address->setFocus();
            address->lineEdit()->selectAll();
            QTest::keyClick(address, Qt::Key_Delete);
            QTest::keyClicks(address, FPage);
            QTest::keyClick(address, Qt::Key_Return);
        }));
        QCOMPARE(Items(address), QStringList{FPage});

        // Showing the panel, adding the page, hiding the panel writes the favorites.
        auto* panel = Control<QAbstractButton>(&form, "SpeedButton5");
        QTest::mouseClick(panel, Qt::LeftButton);
        Control<QAction>(&form, "Hozzadsakedvencekhez1")->trigger();
        QTest::mouseClick(panel, Qt::LeftButton);
        QCOMPARE(dialogs.shown.size(), size_t(1));

        // The first composer asks for the sender settings and writes them.
        dialogs.shown.clear();
        for (const char* answer : {"anna@example.org", "Kovács Anna", "mail.example.org", "anna"})
            dialogs.AnswerText(QString::fromUtf8(answer));
        std::unique_ptr<TForm2> composer(OpenComposer(form));
        QVERIFY(composer);
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
                 QStringList{QString::fromUtf8("Meg kell adnia néhány adatot a levélküldő elindításához!")});
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Input).size(), 4);
        composer.reset();

        // The close box writes the history.
        QSignalSpy closed(&form, &TForm1::Closed);
        QVERIFY(form.close());
        QCOMPARE(closed.count(), 1);
    }

    void readStateBack() {
        ScriptedDialogs dialogs;
        TForm1 form;
        QVERIFY(Loads(form, [&] { form.show(); }));
        QCOMPARE(Items(Control<QComboBox>(&form, "ComboBox1")), QStringList{FPage});
        QTest::mouseClick(Control<QAbstractButton>(&form, "SpeedButton5"), Qt::LeftButton);
        QCOMPARE(Items(Control<QListWidget>(&form, "ListBox1")), QStringList{FPage});

        std::unique_ptr<TForm2> composer(OpenComposer(form));
        QVERIFY(composer);
        QVERIFY2(dialogs.shown.empty(), "the settings were asked for again");
        QCOMPARE(QString::fromLocal8Bit(composer->ZenkSMTP1->Host.c_str()), QString("mail.example.org"));
        QCOMPARE(QString::fromLocal8Bit(composer->ZenkSMTP1->PostMessage().FromName.c_str()),
                 QString::fromUtf8("Kovács Anna"));
    }

private:
    QString FPage;
};

WEB_TEST_MAIN_IN_USER_FOLDERS(TestStateSession)

#include "StateSession.moc"
