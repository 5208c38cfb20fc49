// The mail reader `level`: the window "Levelek" on the incoming account of WEB's settings.

#include "browser/PageAccessibility.h"
#include "mail/MailSession.h"
#include "mail/PasswordStore.h"
#include "mail/SenderSettings.h"
#include "platform/core/IniFile.h"
#include "platform/core/ProgramStart.h"
#include "platform/core/Runtime.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Translations.h"
#include "reader/MessageView.h"
#include "reader/ReaderAccount.h"
#include "reader/ReaderArguments.h"
#include "reader/ReaderForm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

// Converts to the locale's 8-bit encoding, the reverse of how main decodes argv, so an argument
// quoted in an error message is printed in the encoding it was typed in.
void Print(std::FILE* Stream, const QString& Text) {
    std::fputs(Text.toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TReaderCommandLine command = ReadReaderCommandLine(arguments);
    // Help, version and usage errors end here, before a QApplication exists, so they work without
    // a display. A wrong command line goes to stderr with exit status 2, which a script can tell
    // from the 0 of the other two.
    switch (command.Action) {
    case TReaderCommandLine::ShowHelp:
        Print(stdout, ReaderHelp());
        return 0;
    case TReaderCommandLine::ShowVersion:
        Print(stdout, ReaderVersion());
        return 0;
    case TReaderCommandLine::Wrong:
        Print(stderr, "level: " + command.Error + "\n" + ReaderUsage());
        return 2;
    case TReaderCommandLine::Start:
        break;
    }

    QuietDeveloperNotes();
    // Has to outlive app: QApplication keeps references to the argument count and array for its
    // whole life. Declared earlier, it is destroyed later.
    TProgramArguments handed(WithQuietEngine(arguments));

    // The engine must know the message view's schemes before the application exists, and a
    // screen reader must reach into the mail's text (the engine keeps it off unless told).
    RegisterMessageSchemes();
    EnablePageAccessibility();
    QApplication app(handed.Count(), handed.Values());
    InstallQtTranslations();
    Application->Title = "WEB";
    QGuiApplication::setDesktopFileName(QString::fromStdString(ApplicationId()) + QStringLiteral(".Levelek"));
    QApplication::setWindowIcon(QIcon(QString::fromStdString(":/icons/" + ApplicationId() + ".svg")));
    // The reader lives in `level/` beside `web` and shares its state files (adat.ini, drafts).
    OverrideApplicationDirectoryForTests(
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toStdString());

    // The session is declared before the form, which holds a pointer to it, so the form is
    // destroyed first.
    TMailSession mailSession(std::make_unique<TKeychainStore>());
    TReaderAccount account = ReadReaderAccount(ProgramSettingsFile());
    // The reader's password has an entry of its own in the secret store, apart from the sender's.
    TIncomingAccount incoming;
    // The same settings file is read a second time, into the structure that the password prefix is
    // made from.
    ReadIncomingKeys(TIniFile(ProgramSettingsFile()), incoming);
    const std::string passwordPrefix = IncomingPasswordPrefix(incoming);
    TReaderForm form(account, nullptr, &mailSession);
    form.resize(1100, 750);
    form.show();
    // Start-up measurement: once the list shows this many rows, print the time and end.
    if (const int rows = qEnvironmentVariableIntValue("LEVEL_EXIT_WHEN_SHOWN"); rows > 0) {
        auto* watch = new QTimer(&form);
        // Polls because the list may not exist yet or may still be filling when the window
        // appears. An unset or non-numeric variable reads as 0, so an ordinary run has no such
        // timer.
        QObject::connect(watch, &QTimer::timeout, &form, [watch, rows, &form] {
            auto* list = form.findChild<QAbstractItemView*>(QStringLiteral("MessageList"));
            if (!list || !list->model() || list->model()->rowCount() < rows)
                return;
            // Stopped first, since exit only asks the event loop to end and another timeout could
            // print a second line.
            watch->stop();
            // Paints at once instead of queueing an update, so the time printed below includes
            // drawing the rows.
            list->viewport()->repaint();
            std::printf("shown %lld %d\n", QDateTime::currentMSecsSinceEpoch(), list->model()->rowCount());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        watch->start(5);
    }
    // Runs on the first turn of the event loop, so a login dialog opens over a window already
    // shown. The captured references are locals of main, which stay alive until exec returns.
    QTimer::singleShot(0, &form, [&form, &account, &mailSession, &passwordPrefix] {
        Guarded([&] {
            if (account.Set() && !account.User.empty()) {
                // The callback passes on what the dialog gave, or an empty optional when it gave
                // nothing. An account that is not set, or has no user name, skips this step.
                const auto login = mailSession.Passwords().PasswordFor(
                    account.User, account.Host,
                    [&](const std::string& User) {
                        std::optional<TLoginAnswer> answer;
                        if (const auto l =
                                CurrentDialogs().Login(&form, QStringLiteral("Levelek"),
                                                       QStringLiteral("Jelszó a levelek fogadásához (%1):")
                                                           .arg(QString::fromStdString(account.Host)),
                                                       QString::fromStdString(User)))
                            answer = TLoginAnswer{l->User.toStdString(), l->Password.toStdString()};
                        return answer;
                    },
                    passwordPrefix);
                // The user name is taken over along with the password, because the dialog lets it
                // be edited. Without a login the account stays as the settings gave it, and the
                // form still starts.
                if (login) {
                    account.User = login->UserName;
                    account.Password = login->Password;
                }
            }
            // The form was built before the password was known, so it gets the account again
            // before Start.
            form.SetAccount(account);
            form.Start();
        });
    });
    return app.exec();
}
