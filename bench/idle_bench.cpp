// A message appended by another connection, shown in the open window "Levelek" while it idles
// (IMAP IDLE on the tests' Dovecot over TLS, 127.0.0.1): three runs, the median against the goal
// of 2 s. The window runs offscreen; its caches live in a folder of the run's own.

#include "common/ScriptedDialogs.h"
#include "imap/Zenkimap.h"
#include "platform/core/Streams.h"
#include "reader/MessageView.h"
#include "reader/ReaderForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QAbstractItemView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const char* const Password = "titok-Jelszo1";

// Serves events until Done says true or Ms have passed.
bool WaitFor(const std::function<bool()>& Done, int Ms) {
    // Done is asked before the clock, so a condition that already holds returns true whatever Ms
    // is. The time is checked between rounds only, so a slow event handler can stretch the wait
    // beyond Ms.
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from taking a whole core and is small against a goal in seconds.
        QThread::usleep(500);
    }
    return true;
}

// The probe and the appending connections share these settings, so a probe that connects has tried
// them out for the later ones. Connecting is left to the caller.
void Configure(TZenkIMAP& Imap, int Port, const QString& CaFile, const QString& User) {
    Imap.Host = "127.0.0.1";
    Imap.Port = Port;
    Imap.Security = isTLS;
    Imap.UserName = User.toStdString();
    Imap.Password = Password;
    Imap.CAFile = CaFile.toStdString();
    Imap.TimeOut = 20000;
}

// Compares the whole text of column 1. The model is fetched anew at each call, because main polls
// this while the window is still changing its list.
bool HasSubject(QAbstractItemView* List, const QString& Subject) {
    const QAbstractItemModel* rows = List->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 1).data().toString() == Subject)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Dovecot's folder, and apart from it the window's own folders (which are kept private).
    QTemporaryDir run, state;
    if (!run.isValid() || !state.isValid())
        return 1;
    // Dovecot's own processes (another user when run as root) pass through to its folder.
    QFile::setPermissions(run.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ExeGroup | QFile::ExeOther);
    auto setDefault = [](const char* Name, const QByteArray& Value) {
        // A value set by the caller wins; an unset or empty variable gets the default.
        if (qEnvironmentVariableIsEmpty(Name))
            qputenv(Name, Value);
    };
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Unlike the defaults above, these replace the caller's values, so the user's own folders are
    // not used. "cache" gives XDG_CACHE_HOME, "runtime" gives XDG_RUNTIME_DIR.
    for (const char* kind : {"cache", "data", "config", "runtime"}) {
        const QString dir = state.filePath(QString::fromLatin1(kind));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(QByteArray("XDG_") + QByteArray(kind).toUpper() +
                    (QByteArray(kind) == "runtime" ? "_DIR" : "_HOME"),
                QFile::encodeName(dir));
    }
    RegisterMessageSchemes();
    QApplication app(argc, argv);

    QProcess dovecot;
    // Errors go straight to this program's stderr, which leaves stdout to carry just the line read
    // below.
    dovecot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dovecot.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(IDLE_BENCH_FIXTURE), QStringLiteral("serve"), QStringLiteral("--dir"),
                   run.filePath(QStringLiteral("d")), QStringLiteral("--lifetime"), QStringLiteral("300")});
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // The line may arrive in pieces, so they are gathered up to the newline. The wait also ends
    // after 30 s or as soon as the process has exited.
    while (!line.contains('\n') && t.elapsed() < 30000 && dovecot.state() != QProcess::NotRunning) {
        dovecot.waitForReadyRead(200);
        line += dovecot.readAllStandardOutput();
    }
    // Empty or malformed output gives an empty object and so port 0, which stands for every kind
    // of failed start below.
    const QJsonObject info = QJsonDocument::fromJson(line.trimmed()).object();
    const int port = info.value(QStringLiteral("imaps")).toInt();
    const QString caFile = info.value(QStringLiteral("cafile")).toString();
    const QString user = info.value(QStringLiteral("user")).toString();
    int status = 1;
    if (port == 0) {
        std::fprintf(stderr, "Dovecot did not start (make deps installs dovecot-imapd)\n");
    } else {
        TReaderAccount account;
        account.Host = "127.0.0.1";
        account.Port = port;
        account.User = user.toStdString();
        account.Password = Password;
        account.CAFile = caFile.toStdString();
        account.CacheFile = state.filePath(QStringLiteral("levelek.sqlite")).toStdString();
        account.TimeOut = 20000;
        std::vector<double> seconds;
        bool reachable = true;
        // Connecting once without the window reports an unreachable server with its own error, not
        // as a window that never became idle.
        try {
            TZenkIMAP probe;
            Configure(probe, port, caFile, user);
            probe.Connect();
            probe.Disconnect();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the tests' Dovecot cannot be read: %s\n", e.what());
            reachable = false;
        }
        if (reachable) {
            // A failure's box is recorded and told, never left waiting for a click.
            ScriptedDialogs dialogs;
            TReaderForm form(account);
            form.show();
            form.Start();
            auto* list = form.findChild<QAbstractItemView*>(QStringLiteral("MessageList"));
            // Each append waits for this state, so that no earlier loading is still running when
            // the clock starts.
            auto idle = [&] { return dialogs.shown.empty() && !form.Busy() && form.Idling(); };
            // A dialog ends the wait early with true; asking idle() again then turns that into a
            // failure.
            bool ok = WaitFor([&] { return !dialogs.shown.empty() || idle(); }, 30000) && idle();
            for (int i = 1; ok && i <= 3; ++i) {
                // The number differs in each run, so a message from an earlier run cannot end the
                // wait.
                const QString subject = QStringLiteral("Mérés %1").arg(i);
                TZenkIMAP other;
                Configure(other, port, caFile, user);
                TMemoryStream stream;
                // The subject is a MIME encoded word: =C3=A9 is "é" and "_" a space, so run 1 must
                // appear in the list decoded, as "Mérés 1".
                const QByteArray raw = ("From: Feladó <sender@example.org>\r\nTo: " + user.toUtf8() +
                                        "@example.org\r\nSubject: =?utf-8?q?M=C3=A9r=C3=A9s_" +
                                        QByteArray::number(i) + "?=\r\n\r\nmeres\r\n");
                stream.Write(raw.constData(), static_cast<std::int32_t>(raw.size()));
                // Writing left the position at the end; Append is to read from the start.
                stream.Seek(0, 0);
                try {
                    other.Connect();
                    // Started after Connect, so the TLS handshake and login are not measured, but
                    // the upload of the message is.
                    QElapsedTimer clock;
                    clock.start();
                    other.Append("INBOX", stream);
                    ok = WaitFor([&] { return HasSubject(list, subject); }, 10000) && dialogs.shown.empty();
                    seconds.push_back(clock.nsecsElapsed() / 1e9);
                    other.Disconnect();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "the other connection failed: %s\n", e.what());
                    ok = false;
                }
                // The window must be idling again before the next append, and after the last one
                // too.
                if (ok)
                    ok = WaitFor([&] { return !dialogs.shown.empty() || idle(); }, 10000) && idle();
            }
            form.close();
            for (const QString& text : dialogs.Texts(ScriptedDialogs::Kind::Message))
                std::fprintf(stderr, "the window said: %s\n", qPrintable(text));
            if (!ok) {
                std::fprintf(stderr, "the window did not show the appended message (or did not idle)\n");
                QFile log(run.filePath(QStringLiteral("d/dovecot.log")));
                if (log.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "Dovecot's log ends:\n%s\n", log.readAll().right(2000).constData());
            } else {
                // The copy is sorted so that seconds keeps the order of the runs for printing.
                // With ok still true there are exactly three values, and index 3 / 2 = 1 is the
                // middle one: 0.4, 0.1, 0.2 give 0.2.
                std::vector<double> sorted = seconds;
                std::sort(sorted.begin(), sorted.end());
                const double median = sorted[sorted.size() / 2];
                std::printf("%-48s median %.2f s (runs: %.2f, %.2f, %.2f)\n",
                            "a message appended by another connection shown (IDLE)", median, seconds[0],
                            seconds[1], seconds[2]);
                const bool met = median <= 2.0;
                std::printf("goal: shown within 2 s: %.2f s, %s\n", median, met ? "met" : "MISSED");
                status = met ? 0 : 1;
            }
            // The result is written out before the shutdown below, which can take up to 20 s.
            std::fflush(stdout);
        }
    }
    // The end of its input comes first, and terminate only if the process is still there after 15
    // s. It should be gone before its folder is deleted on return.
    dovecot.closeWriteChannel();
    if (!dovecot.waitForFinished(15000)) {
        dovecot.terminate();
        dovecot.waitForFinished(5000);
    }
    return status;
}
