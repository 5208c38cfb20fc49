#include "TestAddressInput.h"

#include "browser/AddressInput.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {
// Runs Action on the modal dialog once it is up; gives up after five seconds.
void OnModal(std::function<void(QWidget*)> Action) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Action, tries = 0]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal || ++tries >= 500) {
            timer->stop();
            timer->deleteLater();
        }
        if (modal)
            Action(modal);
    });
    timer->start(10);
}
} // namespace

void TestAddressInput::classify_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");
    const int address = int(TAddressInput::Kind::Address), words = int(TAddressInput::Kind::Words);
    const QString dir = FDir.path();
    QFile(dir + "/page.html").open(QIODevice::WriteOnly);
    QDir(dir).mkpath("my folder");

    QTest::newRow("empty") << "  " << int(TAddressInput::Kind::Empty) << "";
    QTest::newRow("words with a space") << "hello world" << words << "";
    QTest::newRow("one word") << "kutya" << words << "";
    QTest::newRow("words with a dot and a space") << "what is example.org" << words << "";
    QTest::newRow("a colon that is no scheme") << "ok: then" << words << "";
    QTest::newRow("host name") << "example.org" << address << "http://example.org";
    QTest::newRow("host and path") << "example.org/a b" << words << "";
    QTest::newRow("full address") << "https://example.org/x?y=1" << address << "https://example.org/x?y=1";
    QTest::newRow("scheme in capitals") << "HTTP://example.org/" << address << "http://example.org/";
    QTest::newRow("localhost") << "localhost" << address << "http://localhost";
    QTest::newRow("localhost with path") << "localhost/x" << address << "http://localhost/x";
    QTest::newRow("host and port") << "intranet:8080" << address << "http://intranet:8080";
    QTest::newRow("IP address") << "127.0.0.1:8000/a" << address << "http://127.0.0.1:8000/a";
    QTest::newRow("IPv6 address") << "[::1]:8000" << address << "http://[::1]:8000";
    QTest::newRow("mailto") << "mailto:a@example.org?subject=Szia" << address
                            << "mailto:a@example.org?subject=Szia";
    QTest::newRow("unknown scheme with slashes") << "bogus://x" << address << "bogus://x";
    QTest::newRow("absolute path") << dir + "/page.html" << address
                                   << QUrl::fromLocalFile(dir + "/page.html").toString();
    QTest::newRow("path with a space")
        << dir + "/my folder" << address << QUrl::fromLocalFile(dir + "/my folder").toString();
    QTest::newRow("relative path of a file")
        << "page.html" << address << QUrl::fromLocalFile(dir + "/page.html").toString();
    QTest::newRow("file URL") << "file:///etc/hosts" << address << "file:///etc/hosts";
    QTest::newRow("about page") << "about:blank" << address << "about:blank";
}

void TestAddressInput::classify() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, url);
    const TAddressInput input = TAddressInput::Classify(text, FDir.path());
    QCOMPARE(int(input.kind), kind);
    QCOMPARE(input.url.toString(), url);
    QCOMPARE(input.words, kind == int(TAddressInput::Kind::Words) ? text.trimmed() : QString());
}

void TestAddressInput::searchUrl_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("after other items")
        << "https://search.example/?kl=hu-hu"
        << "hello world" << QByteArray("https://search.example/?kl=hu-hu&q=hello+world");
    QTest::newRow("alone") << "http://127.0.0.1:1/s"
                           << "a" << QByteArray("http://127.0.0.1:1/s?q=a");
    QTest::newRow("signs and letters are encoded") << "http://h/s" << QString::fromUtf8("1+1=2 & ő?#")
                                                   << QByteArray("http://h/s?q=1%2B1%3D2+%26+%C5%91%3F%23");
}

void TestAddressInput::searchUrl() {
    QFETCH(QString, base);
    QFETCH(QString, words);
    QFETCH(QByteArray, expected);
    QCOMPARE(SearchUrlWithWords(QUrl(base), words).toEncoded(), expected);
}

void TestAddressInput::loginDialogFocusAndKeys() {
    QtDialogs dialogs;
    // Typed into the focused field, then Enter.
    OnModal([](QWidget* Dialog) {
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("LoginUser"));
        QTest::keyClicks(QApplication::focusWidget(), "anna");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), "titok");
        QCOMPARE(static_cast<QLineEdit*>(QApplication::focusWidget())->echoMode(), QLineEdit::Password);
        QTest::keyClick(Dialog, Qt::Key_Return);
    });
    auto login = dialogs.Login(nullptr, "WEB", "Bejelentkezés: 127.0.0.1", "");
    QVERIFY(login);
    QCOMPARE(login->User, QString("anna"));
    QCOMPARE(login->Password, QString("titok"));

    // The preset name: what is typed goes into the password, then Enter.
    OnModal([](QWidget* Dialog) {
        QCOMPARE(Dialog->findChild<QLineEdit*>("LoginUser")->text(), QString("béla"));
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("LoginPassword"));
        QTest::keyClicks(QApplication::focusWidget(), "titok");
        QTest::keyClick(Dialog, Qt::Key_Return);
    });
    login = dialogs.Login(nullptr, "WEB", "x", QString::fromUtf8("béla"));
    QVERIFY(login);
    QCOMPARE(login->User, QString::fromUtf8("béla"));
    QCOMPARE(login->Password, QString("titok"));

    // Esc: no login.
    OnModal([](QWidget* Dialog) { QTest::keyClick(Dialog, Qt::Key_Escape); });
    QVERIFY(!dialogs.Login(nullptr, "WEB", "x", QString::fromUtf8("béla")));
}

void TestAddressInput::questionWithNoAsDefault() {
    QtDialogs dialogs;
    for (bool defaultNo : {true, false}) {
        OnModal([](QWidget* Box) { QTest::keyClick(Box, Qt::Key_Return); });
        const bool yes =
            defaultNo ? dialogs.ConfirmDefaultNo(nullptr, "WEB", "?") : dialogs.Confirm(nullptr, "WEB", "?");
        QCOMPARE(yes, !defaultNo);
        OnModal([](QWidget* Box) { QTest::keyClick(Box, Qt::Key_Escape); });
        QVERIFY(!(defaultNo ? dialogs.ConfirmDefaultNo(nullptr, "WEB", "?")
                            : dialogs.Confirm(nullptr, "WEB", "?")));
    }
}

void TestAddressInput::hungarianButtons() {
    QStringList texts;
    auto buttonTexts = [&] {
        texts.clear();
        OnModal([&texts](QWidget* Box) {
            for (QAbstractButton* b : Box->findChildren<QAbstractButton*>())
                texts << b->text();
            QTest::keyClick(Box, Qt::Key_Escape);
        });
        QtDialogs().Confirm(nullptr, "WEB", "?");
        texts.sort();
        return texts;
    };
    QVERIFY(InstallQtTranslations(QLocale(QLocale::Hungarian, QLocale::Hungary)));
    QCOMPARE(buttonTexts(), (QStringList{"&Igen", "&Nem"}));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Mégse"));
    // Back to English: the buttons read as Qt's own.
    InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(buttonTexts(), (QStringList{"&No", "&Yes"}));
}
