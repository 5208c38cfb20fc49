// Opening a folder in the mail reader, against the tests' Dovecot over TLS on 127.0.0.1: the
// reader's sync (UID list, flag resync, list items in batches) into its cache and list model, a
// 10k INBOX with an empty and a warm cache (with and without CONDSTORE) next to Python's imaplib,
// and a 100k folder; then `level`'s start to the newest rows shown, next to `web`'s start to its
// start page. Three runs of each; a table of the runs and the goals; fails when a goal is missed.
//
//   folder_bench [--messages N] [--large N] [--rounds N] [--no-start | --only-start]
//
// Each sync runs in a process of its own (this program with --measure), so that its memory growth
// is its own. Clocks start when the SELECT has completed; memory is the growth of the resident
// set (RSS) from just before the sync to all rows in the model and the cache, which is what the
// user's machine pays, freed-but-kept heap included.

#include "imap/Zenkimap.h"
#include "mail/PasswordStore.h"
#include "mailstore/MailStore.h"
#include "reader/FolderSync.h"
#include "reader/MessageListModel.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Measure logs in with this, and main's --store-password files the same value in the keyring for
// level, so both sides of the benchmark stay in step through one constant.
const char* const Password = "titok-Jelszo1";
const char* const Python = "/usr/bin/python3";
const QString Helpers = QStringLiteral(FOLDER_BENCH_HELPERS);
const QString LargeFolder = QStringLiteral("Nagy");

// ---- one sync, in a process of its own ----

std::uint64_t ResidentBytes() {
    // The second field of statm counts resident pages, so it has to be multiplied by the page
    // size: 2500 pages of 4096 bytes are 10,240,000 bytes. A file that does not open or has too
    // few fields gives 0 instead of an error.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toULongLong() * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))
                             : 0;
}

// Page faults served without reading from disk, counted since the process began; the number means
// something only as the difference of two calls, which is how Measure uses it.
long MinorFaults() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Without an argument this is user plus system time, with true the system part alone. The "cpu"
// figure of a run therefore already contains its "system" figure, and the two must not be added.
double CpuSeconds(bool System = false) {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    if (System)
        return u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Large blocks that malloc takes directly from mmap are missing from uordblks, so hblkhd is added
// to count them too.
std::uint64_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Server is the JSON object the fixture printed at its start. Its port differs between the two
// servers that Run starts, so callers must pass the Info of the one that is running now.
void Configure(TZenkIMAP& Imap, const QJsonObject& Server) {
    Imap.Host = "127.0.0.1";
    Imap.Port = static_cast<std::uint16_t>(Server.value("imaps").toInt());
    Imap.Security = isTLS;
    Imap.UserName = Server.value("user").toString().toStdString();
    Imap.Password = Password;
    Imap.CAFile = Server.value("cafile").toString().toStdString();
    Imap.TimeOut = 120000;
}

// Syncs Folder into the cache Cache and a list model; prints one JSON line of what it measured.
int Measure(const QJsonObject& Server, const std::string& Folder, const std::string& Cache) {
    // The newest screenful, as the server numbers it: the last 50 UIDs.
    std::vector<std::uint32_t> newest;
    {
        // The probe has a connection of its own and is closed before the measured one opens, so
        // its search adds nothing to the byte and command counts taken below.
        TZenkIMAP probe;
        Configure(probe, Server);
        probe.Connect();
        probe.Select(Folder, true);
        const std::vector<std::uint32_t> all = probe.UidSearch("ALL");
        // A folder of 30 messages gives all 30, and an empty one leaves newest empty. Taking the
        // tail as the newest relies on the UIDs arriving in ascending order.
        newest.assign(all.end() - std::min<std::size_t>(50, all.size()), all.end());
        probe.Disconnect();
    }
    TMailStore store(Cache);
    TMessageListModel model;
    // A warm cache is in the list before the server is asked, as the window shows it.
    const std::size_t cached = store.MessageCount(Folder);
    // The cache is read in pages: 2500 cached messages are asked for at offsets 0, 1000 and 2000.
    // With an empty cache the loop does not run and the model starts empty.
    for (std::size_t at = 0; at < cached; at += 1000)
        model.Put(store.Messages(Folder, at, 1000));

    TZenkIMAP imap;
    Configure(imap, Server);
    imap.Connect();
    const bool condStore = imap.CondStoreEnabled();

    // clock runs from the completed SELECT, tick from the last served timer event. The row
    // callback reads clock, so OnSelected has to have come before the first rows.
    QElapsedTimer clock, tick;
    // -1 stands for "the newest rows have not been seen complete yet". It goes out unchanged if
    // that never happens, and the goals in Run refuse a negative value.
    double first = -1;
    std::uint64_t bytesAtSelect = 0;
    bool selected = false, envelope = false;
    std::vector<std::string> commands;
    imap.OnCommand = [&](TObject*, const std::string& Line) {
        // What the sync sends before its SELECT has completed is left out, to match the start of
        // the clock and of the byte count.
        if (selected) {
            commands.push_back(Line);
            envelope = envelope || Line.find("ENVELOPE") != std::string::npos;
        }
    };
    // The longest time the main thread served no event while the sync ran.
    qint64 stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    // restart gives the milliseconds since the previous tick and begins the next gap at once. With
    // a 10 ms interval even an idle event loop shows gaps of about 10 ms, so the result is that
    // interval plus any delay and not the delay alone.
    QObject::connect(&ticker, &QTimer::timeout, [&] { stall = std::max(stall, tick.restart()); });

    // Taken after the cached rows went into the model and after the login, so a warm run's growth
    // holds only what the sync itself adds.
    const std::uint64_t rss = ResidentBytes(), heap = HeapInUse();
    TFolderSync sync(imap, store);
    double cpu = 0, system = 0;
    long faults = 0;
    // The order in here sets what is charged to the sync. The model's reservation comes before the
    // CPU, fault and time baselines and so is not in them, while the memory baselines were read
    // earlier and do include it.
    sync.OnSelected = [&](const TImapSelected& Selected) {
        model.Reserve(Selected.Exists); // as the window does
        cpu = CpuSeconds();
        system = CpuSeconds(true);
        faults = MinorFaults();
        clock.start();
        bytesAtSelect = imap.BytesReceived;
        selected = true;
    };
    auto hasNewest = [&] {
        return std::all_of(newest.begin(), newest.end(),
                           [&](std::uint32_t Uid) { return model.Contains(Uid); });
    };
    // With a warm cache the newest rows may be in the model already, and then the time is 0
    // without waiting for the server. An empty folder ends here too, since all_of over nothing is
    // true.
    if (hasNewest())
        first = 0;
    tick.start();
    ticker.start();
    // The newest rows are looked for after each batch, so the time is that of the batch which
    // completed them. Once first is set the search is skipped and costs the remaining batches
    // nothing.
    sync.Sync(Folder, [&](const std::vector<TMessageRow>& Rows) {
        model.Put(Rows);
        if (first < 0 && hasNewest())
            first = clock.nsecsElapsed() / 1e9;
    });
    // Read straight after Sync returns, before the other figures are collected, so that collecting
    // them is not timed.
    const double all = clock.nsecsElapsed() / 1e9;
    cpu = CpuSeconds() - cpu;
    system = CpuSeconds(true) - system;
    faults = MinorFaults() - faults;
    // The gap still open at the end counts as well. If the sync never let the event loop run, the
    // ticker did not fire once, and this line reports the whole sync as one stall.
    stall = std::max(stall, tick.elapsed());
    ticker.stop();
    const std::uint64_t received = imap.BytesReceived - bytesAtSelect;
    const std::uint64_t rssGrowth = ResidentBytes() - std::min(rss, ResidentBytes());
    const std::uint64_t heapGrowth = HeapInUse() - std::min(heap, HeapInUse());
    imap.Disconnect();

    // Times leave here in seconds and sizes in bytes. stall was kept in milliseconds and is
    // divided by 1000, which is what Shown expects for its "ms" unit. rows and cached are no
    // measurements: Run compares them with the expected message count.
    QJsonObject out{{"first", first},
                    {"all", all},
                    {"cpu", cpu},
                    {"system", system},
                    {"faults", double(faults)},
                    {"bytes", double(received)},
                    {"envelope", envelope},
                    {"commands", int(commands.size())},
                    {"rows", model.rowCount()},
                    {"cached", int(store.MessageCount(Folder))},
                    {"stall", double(stall) / 1000.0},
                    {"rss", double(rssGrowth)},
                    {"heap", double(heapGrowth)},
                    {"condstore", condStore}};
    // The parent reads the last line of this process's standard output as JSON, so nothing may be
    // printed to stdout after it.
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// ---- the runner ----

double Median(std::vector<double> V) {
    // V is a copy, so sorting it leaves the caller's runs in the order they were made, as the
    // table prints them.
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    // An odd count takes the middle value, an even one the mean of the two middle ones: 1, 2, 4, 9
    // give (2 + 4) / 2 = 3. No runs give 0.
    return n == 0 ? 0 : n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// Used for the limits that the worst run has to keep, such as stall and memory, where a median
// would hide a single bad run. No runs give 0.
double Max(const std::vector<double>& V) {
    return V.empty() ? 0 : *std::max_element(V.begin(), V.end());
}

// A child process's standard output, or none after its failure (told on stderr).
std::optional<QByteArray>
RunChild(const QString& Program, const QStringList& Arguments, int TimeOutMs,
         const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(Env);
    // The child's stderr goes straight to ours, so its messages show up while it runs; only stdout
    // is kept for the caller.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(Program, Arguments);
    // A program that cannot be started takes this branch too and gets the same message. The kill
    // and the short wait after it keep the QProcess from being destroyed with a live child.
    if (!p.waitForStarted(10000) || !p.waitForFinished(TimeOutMs)) {
        std::fprintf(stderr, "%s did not end in time\n", qPrintable(Program));
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (exit %d)\n", qPrintable(Program), qPrintable(Arguments.value(0)),
                     p.exitCode());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

QJsonObject JsonLine(const std::optional<QByteArray>& Out) {
    if (!Out)
        return {};
    // Only the last line counts, so a child may print other things before its result. Without
    // trimmed, the final newline would make that last line empty.
    const QList<QByteArray> lines = Out->trimmed().split('\n');
    // Text that is not a JSON object gives an empty one, the same as a failed child. Sync tests
    // for emptiness, and Imaplib sees its default of -1.
    return QJsonDocument::fromJson(lines.last()).object();
}

// The tests' Dovecot, serving the folder Dir until Stop.
class TServer {
public:
    bool Start(const QString& Dir, const QStringList& Extra = {}) {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Standard input stays an open pipe here, unlike in RunChild, because Stop ends the
        // fixture by closing it.
        FProcess.start(QString::fromLatin1(Python), QStringList{Helpers + "/dovecot_fixture.py", "serve",
                                                                "--dir", Dir, "--lifetime", "1200"} +
                                                        Extra);
        QByteArray line;
        QElapsedTimer t;
        t.start();
        // Waits for one complete line, for at most about a minute, and gives up early if the
        // fixture has died. The reads are collected because the line may come in pieces.
        while (!line.contains('\n') && t.elapsed() < 60000 && FProcess.state() != QProcess::NotRunning) {
            FProcess.waitForReadyRead(200);
            line += FProcess.readAllStandardOutput();
        }
        Info = QJsonDocument::fromJson(line.trimmed()).object();
        // A missing or broken line leaves Info without a port, and the port then reads as 0, so
        // this one test covers every way of failing to start.
        return Info.value("imaps").toInt() != 0;
    }
    void Stop() {
        // Closing its input ends the fixture and Dovecot with it.
        FProcess.closeWriteChannel();
        // The fixture gets 20 seconds to shut down by itself and is asked to terminate only after
        // that.
        if (!FProcess.waitForFinished(20000)) {
            FProcess.terminate();
            FProcess.waitForFinished(5000);
        }
    }
    // Covers the early returns in Run, which leave without calling Stop. After a regular Stop the
    // process is no longer running and nothing is done twice.
    ~TServer() {
        if (FProcess.state() != QProcess::NotRunning)
            Stop();
    }
    QJsonObject Info;

private:
    QProcess FProcess;
};

// Runs is only printed; Value alone is compared with the goal, and the code that builds the row
// chooses whether it is the median or the maximum. Met begins as true so that rows without a goal,
// the reference ones, do not fail the benchmark.
struct TRow {
    QString Measure;
    std::vector<double> Runs;
    double Value = 0; // what the goal is checked against
    QString Unit;     // "s", "ms", "KB", "MB", "x", "yes/no"
    QString Goal;
    bool Met = true;
};

// V is in the base unit, seconds or bytes, and Unit only selects how it is written: 0.042 with
// "ms" becomes "42 ms", 1536 with "KB" becomes "1.5 KB". A unit not listed here is shown as yes or
// no.
QString Shown(double V, const QString& Unit) {
    if (Unit == "s")
        return QString::number(V, 'f', 3) + " s";
    if (Unit == "ms")
        return QString::number(V * 1000, 'f', 0) + " ms";
    if (Unit == "KB")
        return QString::number(V / 1024, 'f', 1) + " KB";
    if (Unit == "MB")
        return QString::number(V / (1024 * 1024), 'f', 1) + " MB";
    if (Unit == "x")
        return QString::number(V, 'f', 2) + " x";
    return V != 0 ? QStringLiteral("yes") : QStringLiteral("no");
}

void PrintTable(const QString& Title, const std::vector<TRow>& Rows) {
    std::printf("\n%s\n", qPrintable(Title));
    std::printf("%-52s %-30s %-12s %-22s %s\n", "measure", "runs", "checked", "goal", "");
    for (const TRow& r : Rows) {
        QStringList runs;
        for (double v : r.Runs)
            runs << Shown(v, r.Unit);
        std::printf("%-52s %-30s %-12s %-22s %s\n", qPrintable(r.Measure), qPrintable(runs.join(", ")),
                    qPrintable(Shown(r.Value, r.Unit)), qPrintable(r.Goal), r.Met ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

// The runs of one sync measure: Runs JSON lines, or empty after a failure.
struct TRuns {
    std::vector<QJsonObject> Lines;
    std::vector<double> Of(const char* Key) const {
        std::vector<double> v;
        for (const QJsonObject& o : Lines)
            v.push_back(o.value(QLatin1String(Key)).toDouble());
        return v;
    }
};

class TBench {
public:
    TBench(QStringList Args) {
        // Stopping one short of the end guarantees that an option has a value after it; an option
        // given last without one is ignored and the default stays.
        for (int i = 0; i + 1 < Args.size(); ++i) {
            if (Args[i] == "--messages")
                FMessages = Args[i + 1].toInt();
            else if (Args[i] == "--large")
                FLarge = Args[i + 1].toInt();
            else if (Args[i] == "--rounds")
                FRounds = std::max(1, Args[i + 1].toInt());
        }
        FStart = !Args.contains("--no-start");
        // If both switches are given this one wins, because Run looks at it before it looks at
        // FStart.
        FOnlyStart = Args.contains("--only-start");
    }

    int Run();

private:
    bool Sync(const QJsonObject& Server, const QString& Folder, const QString& Cache, QJsonObject& Out) {
        // This same executable is started again with --measure, and the server's description
        // travels as a JSON argument. The five arguments main then sees are what it checks for.
        const std::optional<QByteArray> out =
            RunChild(QCoreApplication::applicationFilePath(),
                     {"--measure", QString::fromUtf8(QJsonDocument(Server).toJson(QJsonDocument::Compact)),
                      Folder, Cache},
                     600000);
        Out = JsonLine(out);
        if (Out.isEmpty())
            return false;
        // Raw results go to stderr, so stdout holds just the tables and the load average. Out is
        // not empty here, so out is known to have a value.
        std::fprintf(stderr, "  %s: %s", qPrintable(Folder), out->constData());
        return true;
    }
    bool Imaplib(const QJsonObject& Server, const QString& Folder, double& Seconds, int& Rows) {
        const QJsonObject o = JsonLine(RunChild(QString::fromLatin1(Python),
                                                {Helpers + "/folder_bench_helper.py", "imaplib", "--port",
                                                 QString::number(Server.value("imaps").toInt()), "--cafile",
                                                 Server.value("cafile").toString(), "--user",
                                                 Server.value("user").toString(), "--folder", Folder},
                                                600000));
        // -1 marks a helper that failed or gave no time, since 0 could be a real reading. The row
        // count is only handed back; the caller decides whether it is right.
        Seconds = o.value("seconds").toDouble(-1);
        Rows = o.value("rows").toInt();
        return Seconds >= 0;
    }
    // The helper is given the mail folder's path on disk and no port or login, so the messages do
    // not pass through the client being measured.
    bool Fill(const QJsonObject& Server, const QString& Folder, int Count) {
        QElapsedTimer t;
        t.start();
        const bool ok = RunChild(QString::fromLatin1(Python),
                                 {Helpers + "/folder_bench_helper.py", "fill", "--maildir",
                                  Server.value("maildir").toString(), "--folder", Folder, "--count",
                                  QString::number(Count)},
                                 900000)
                            .has_value();
        std::fprintf(stderr, "%s: %d messages written in %.1f s\n", qPrintable(Folder), Count,
                     t.elapsed() / 1000.0);
        return ok;
    }
    bool StartTable(const QJsonObject& Server, std::vector<TRow>& Rows);

    int FMessages = 10000;
    int FLarge = 100000;
    int FRounds = 3;
    bool FStart = true;
    bool FOnlyStart = false;
    // Holds everything the benchmark writes: the server's folder, the caches, the keyring and
    // level's own folder. It is removed with this object, which outlives the servers because they
    // are locals of Run.
    QTemporaryDir FWork;
};

int TBench::Run() {
    if (!FWork.isValid())
        return 1;
    // Dovecot's own processes (another user when run as root) pass through to its folder.
    QFile::setPermissions(FWork.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ExeGroup | QFile::ExeOther);
    const QString dovecotDir = FWork.filePath("d");
    auto cache = [&](const QString& Name) { return FWork.filePath("caches/" + Name + ".sqlite"); };
    QDir().mkpath(FWork.filePath("caches"));

    TServer server;
    if (!server.Start(dovecotDir)) {
        std::fprintf(stderr, "Dovecot did not start (make deps installs dovecot-imapd)\n");
        return 1;
    }
    // Describes this first server only. The one restarted without CONDSTORE further down has its
    // own Info, and the syncs against it must use that.
    const QJsonObject info = server.Info;
    // With --large 0 the second Fill is not called, and the later steps for the large folder test
    // FLarge in the same way.
    if (!Fill(info, "INBOX", FMessages) || (FLarge > 0 && !Fill(info, LargeFolder, FLarge)))
        return 1;
    // Dovecot's first look at a folder builds its index and cache: once, before measuring.
    for (const QString& folder : QStringList{"INBOX", LargeFolder}) {
        if (folder == LargeFolder && FLarge == 0)
            continue;
        QElapsedTimer t;
        t.start();
        double seconds = 0;
        int rows = 0;
        if (!Imaplib(info, folder, seconds, rows))
            return 1;
        std::fprintf(stderr, "%s: Dovecot's index built in %.1f s (%d rows)\n", qPrintable(folder),
                     t.elapsed() / 1000.0, rows);
    }

    std::vector<TRow> table;
    bool failed = false;
    // This comes after both folders were filled and indexed, so a start-only run still pays for
    // that. No goal is checked here, and 0 means only that the starts could be measured.
    if (FOnlyStart) {
        std::vector<TRow> starts;
        if (!StartTable(info, starts))
            return 1;
        PrintTable(
            QStringLiteral("Start-up: process start to the newest rows shown / to the start page loaded"),
            starts);
        return 0;
    }
    auto sync = [&](const QJsonObject& Server, const QString& Folder, const QString& Cache, bool Fresh,
                    TRuns& Runs) {
        // Fresh decides between an empty and a warm cache: the same call either deletes the file
        // first or continues with what the last run stored.
        if (Fresh)
            QFile::remove(Cache);
        QJsonObject o;
        if (!Sync(Server, Folder, Cache, o)) {
            // A failure is only noted here. The loops test the flag before each round, and Run
            // returns before it builds rows from incomplete runs.
            failed = true;
            return;
        }
        Runs.Lines.push_back(o);
    };

    // The 10k INBOX with an empty cache, alternating with imaplib. One untimed run of each first:
    // Dovecot builds its index and cache of the folder on the first reads, whoever asks.
    TRuns cold;
    std::vector<double> imaplib;
    {
        // The results of this round are dropped, and its cache has a name of its own so that it
        // does not become one of the measured files.
        TRuns untimed;
        double seconds = 0;
        int rows = 0;
        if (!Imaplib(info, "INBOX", seconds, rows))
            failed = true;
        sync(info, "INBOX", cache("inbox-warmup"), true, untimed);
    }
    for (int i = 0; i < FRounds && !failed; ++i) {
        double seconds = 0;
        int rows = 0;
        // Each round has its own file. inbox0 must survive the loop: the warm runs open it again
        // and the runs without CONDSTORE start from a copy.
        auto ours = [&] { sync(info, "INBOX", cache("inbox" + QString::number(i)), true, cold); };
        auto theirs = [&] {
            // A time for the wrong number of messages is no reference, so a differing row count
            // fails the benchmark just like a helper that did not run.
            if (!Imaplib(info, "INBOX", seconds, rows) || rows != FMessages) {
                std::fprintf(stderr, "imaplib fetched %d rows, not %d\n", rows, FMessages);
                failed = true;
            }
            imaplib.push_back(seconds);
        };
        // Three rounds go ours-theirs, theirs-ours, ours-theirs, so neither client is always the
        // one that runs second, on a machine the other has just warmed up.
        if (i % 2) {
            theirs();
            ours();
        } else {
            ours();
            theirs();
        }
    }
    // The same cache again: nothing changed on the server.
    TRuns warm;
    for (int i = 0; i < FRounds && !failed; ++i)
        sync(info, "INBOX", cache("inbox0"), false, warm);
    TRuns large;
    // One file name is enough for all rounds, because Fresh deletes it before each of them.
    for (int i = 0; i < FRounds && !failed && FLarge > 0; ++i)
        sync(info, LargeFolder, cache("large"), true, large);
    if (failed)
        return 1;

    // Whole thousands only, by integer division: 10000 becomes "10k", 2500 becomes "2k" and 500
    // stays "500". The text is a label and is not used in a check.
    auto count = [](int N) { return N >= 1000 ? QString::number(N / 1000) + "k" : QString::number(N); };
    const QString tenK = count(FMessages) + " INBOX";
    // Speed counts only if the work was done, so both the model and the cache must hold the full
    // folder before a time is judged.
    for (const QJsonObject& o : cold.Lines)
        if (o.value("rows").toInt() != FMessages || o.value("cached").toInt() != FMessages) {
            std::fprintf(stderr, "a sync ended with %d rows in the model, %d in the cache, not %d\n",
                         o.value("rows").toInt(), o.value("cached").toInt(), FMessages);
            return 1;
        }
    {
        TRow r{tenK + ", empty cache: newest 50 rows in the model", cold.Of("first"), 0, "s", "<= 0.5 s"};
        r.Value = Median(r.Runs);
        // The lower bound rejects the -1 that Measure reports when the newest rows never came
        // together; without it that value would pass as a very fast run.
        r.Met = r.Value >= 0 && r.Value <= 0.5;
        table.push_back(r);
    }
    {
        TRow r{tenK + ", empty cache: all rows in the model", cold.Of("all"), 0, "s", "<= 1.5 s"};
        r.Value = Median(r.Runs);
        r.Met = r.Value <= 1.5;
        table.push_back(r);
        TRow p{tenK + ", imaplib: SEARCH + FETCH of the same items", imaplib, Median(imaplib), "s",
               "(reference)"};
        table.push_back(p);
        // The checked value is the ratio of the two medians, not the median of the ratios: 1.2 s
        // against 1.5 s gives 0.80 x and is met. The tiny lower limit on the divisor avoids a
        // division by zero.
        TRow x{tenK + ", all rows against imaplib", {}, r.Value / std::max(p.Value, 1e-9), "x", "<= 1.0 x"};
        // The printed ratios pair the two times of the same round, which were taken close
        // together, and may therefore differ from the checked value.
        for (std::size_t i = 0; i < r.Runs.size() && i < imaplib.size(); ++i)
            x.Runs.push_back(r.Runs[i] / std::max(imaplib[i], 1e-9));
        x.Met = x.Value <= 1.0;
        table.push_back(x);
    }
    {
        TRow r{tenK + ", warm cache, CONDSTORE, no change", warm.Of("all"), 0, "s", "<= 0.3 s"};
        r.Value = Median(r.Runs);
        r.Met = r.Value <= 0.3;
        table.push_back(r);
        TRow b{"  the same: bytes received after SELECT", warm.Of("bytes"), 0, "KB", "<= 20 KB"};
        b.Value = Max(b.Runs);
        b.Met = b.Value <= 20 * 1024;
        table.push_back(b);
        TRow e{"  the same: ENVELOPE fetched", warm.Of("envelope"), 0, "yes/no", "no"};
        e.Value = Max(e.Runs);
        e.Met = e.Value == 0;
        table.push_back(e);
        // The row above is labelled as a CONDSTORE measure, so one warm run without it makes the
        // label untrue and ends the benchmark with an error instead of a missed goal.
        bool condStore = true;
        for (const QJsonObject& o : warm.Lines)
            condStore = condStore && o.value("condstore").toBool();
        if (!condStore) {
            std::fprintf(stderr, "the client did not enable CONDSTORE on the fixture\n");
            return 1;
        }
    }
    if (FLarge > 0) {
        const QString big = count(FLarge) + " folder, empty cache";
        for (const QJsonObject& o : large.Lines)
            if (o.value("rows").toInt() != FLarge) {
                std::fprintf(stderr, "the large folder's sync ended with %d rows, not %d\n",
                             o.value("rows").toInt(), FLarge);
                return 1;
            }
        TRow f{big + ": first rows (newest 50)", large.Of("first"), 0, "s", "<= 1 s"};
        f.Value = Median(f.Runs);
        f.Met = f.Value >= 0 && f.Value <= 1.0;
        table.push_back(f);
        TRow a{big + ": all rows", large.Of("all"), 0, "s", "<= 12 s"};
        a.Value = Median(a.Runs);
        a.Met = a.Value <= 12;
        table.push_back(a);
        TRow s{big + ": longest main-thread stall", large.Of("stall"), 0, "ms", "<= 100 ms"};
        s.Value = Max(s.Runs);
        // The stall is held in seconds although it is shown in ms, so 100 ms is written as 0.1.
        s.Met = s.Value <= 0.1;
        table.push_back(s);
        TRow m{big + ": memory growth (RSS)", large.Of("rss"), 0, "MB", "<= 60 MB"};
        m.Value = Max(m.Runs);
        // The limit is in bytes, like the measured value: 60 * 1024 * 1024 is 62,914,560.
        m.Met = m.Value <= 60.0 * 1024 * 1024;
        table.push_back(m);
    }
    {
        TRow m{tenK + ", empty cache: memory growth (RSS)", cold.Of("rss"), 0, "MB", "<= 15 MB"};
        m.Value = Max(m.Runs);
        m.Met = m.Value <= 15.0 * 1024 * 1024;
        table.push_back(m);
    }

    // `level` and `web` side by side, while this server still offers CONDSTORE.
    std::vector<TRow> starts;
    // A failure here skips the remaining syncs through the flag, and Run then returns 1 without
    // printing the tables.
    if (FStart && !StartTable(info, starts))
        failed = true;

    // Without CONDSTORE: the same Dovecot, restarted announcing neither CONDSTORE nor QRESYNC.
    QStringList capabilities;
    {
        TZenkIMAP probe;
        Configure(probe, info);
        probe.Connect();
        for (const std::string& c : probe.Capabilities())
            if (c != "CONDSTORE" && c != "QRESYNC" && c.rfind("AUTH=", 0) != 0 && c != "STARTTLS" &&
                c != "LOGINDISABLED")
                capabilities << QString::fromStdString(c);
        probe.Disconnect();
    }
    // The base capability is taken out and put back in front, so that it leads the list and is
    // written in the standard's spelling.
    capabilities.removeAll("IMAP4REV1");
    capabilities.prepend("IMAP4rev1");
    // Must come before the second start, because both servers work on the same folder. That shared
    // folder is also what lets the cache filled from the first server fit the second.
    server.Stop();
    TServer plain;
    if (!plain.Start(dovecotDir, {"--imap-capability", capabilities.join(' ')})) {
        std::fprintf(stderr, "Dovecot did not start again without CONDSTORE\n");
        return 1;
    }
    // The cache the first empty-cache run left, kept by a server that offered CONDSTORE.
    QFile::remove(cache("plain"));
    if (!QFile::copy(cache("inbox0"), cache("plain")))
        return 1;
    TRuns noCondStore;
    // The first round opens the copied cache, and later rounds open it as the round before left
    // it.
    for (int i = 0; i < FRounds && !failed; ++i)
        sync(plain.Info, "INBOX", cache("plain"), false, noCondStore);
    plain.Stop();
    if (failed)
        return 1;
    // The counterpart of the check on the warm runs: had CONDSTORE been on, these times would
    // describe the wrong kind of sync.
    for (const QJsonObject& o : noCondStore.Lines)
        if (o.value("condstore").toBool()) {
            std::fprintf(stderr, "the client enabled CONDSTORE on a server that did not offer it\n");
            return 1;
        }
    {
        TRow r{tenK + ", warm cache, no CONDSTORE (flags resynced)", noCondStore.Of("all"), 0, "s",
               "<= 0.5 s"};
        r.Value = Median(r.Runs);
        r.Met = r.Value <= 0.5;
        table.push_back(r);
        TRow e{"  the same: ENVELOPE fetched", noCondStore.Of("envelope"), 0, "yes/no", "no"};
        e.Value = Max(e.Runs);
        e.Met = e.Value == 0;
        table.push_back(e);
    }

    PrintTable(
        QStringLiteral("Opening a folder (TLS, Dovecot on 127.0.0.1; clock from SELECT's OK; times: median, "
                       "stall and memory: the largest run)"),
        table);
    if (!starts.empty())
        PrintTable(
            QStringLiteral("Start-up: process start to the newest rows shown / to the start page loaded"),
            starts);
    // Printed so that a reader can tell a slow program from a busy machine. getloadavg returns how
    // many values it filled in, and anything but 1 is shown as 0.0.
    std::printf("load average: %.1f\n", [] {
        double l[1] = {0};
        return getloadavg(l, 1) == 1 ? l[0] : 0.0;
    }());
    bool met = true;
    // The start rows keep their default of met, so in practice the folder table decides. A missed
    // goal and a failed run both end with exit code 1; the printed text tells them apart.
    for (const auto* rows : {&table, &starts})
        for (const TRow& r : *rows)
            met = met && r.Met;
    return met ? 0 : 1;
}

// ---- level's start next to web's ----

// A private session bus with an unlocked keyring of its own, holding the reader's password.
class TKeyring {
public:
    bool Start(const QString& Home, const QString& Account) {
        FBus.setProcessChannelMode(QProcess::SeparateChannels);
        // --nofork keeps the daemon as a direct child that the destructor can end, and the address
        // comes on stdout, where the loop below waits for a whole line.
        FBus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!FBus.waitForStarted(5000))
            return Fail("dbus-daemon did not start");
        QByteArray address;
        QElapsedTimer t;
        t.start();
        while (!address.contains('\n') && t.elapsed() < 10000 && FBus.state() == QProcess::Running) {
            FBus.waitForReadyRead(200);
            address += FBus.readAllStandardOutput();
        }
        Address = QString::fromUtf8(address.trimmed());
        if (Address.isEmpty())
            return Fail("dbus-daemon gave no address");
        QDir(Home).mkpath("run");
        // The runtime directory is meant for its owner alone, so the permissions of others are
        // removed before the daemon uses it.
        QFile::setPermissions(Home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, data and runtime folders all point into the work folder, so the keyring made here
        // is kept apart from the one of the user running the benchmark.
        env.insert("HOME", Home);
        env.insert("XDG_DATA_HOME", Home + "/data");
        env.insert("XDG_RUNTIME_DIR", Home + "/run");
        env.insert("DBUS_SESSION_BUS_ADDRESS", Address);
        FKeyring.setProcessEnvironment(env);
        FKeyring.setProcessChannelMode(QProcess::SeparateChannels);
        FKeyring.start(QStringLiteral("gnome-keyring-daemon"),
                       {"--foreground", "--unlock", "--components=secrets"});
        if (!FKeyring.waitForStarted(10000))
            return Fail("gnome-keyring-daemon did not start");
        // The keyring's own password, then the end of its input: it unlocks only then.
        FKeyring.write("kulcstarto-jelszo");
        FKeyring.waitForBytesWritten(5000);
        FKeyring.closeWriteChannel();
        // Ready once it owns the Secret Service's name.
        t.restart();
        // Started is not yet ready: the bus is asked about every 100 ms whether the name has an
        // owner. The loop ends with an error after 15 seconds, or at once when the daemon has
        // exited.
        for (;;) {
            QProcess ask;
            ask.setProcessEnvironment(env);
            ask.start(QStringLiteral("dbus-send"),
                      {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            ask.waitForFinished(5000);
            const QByteArray answer = ask.readAllStandardOutput();
            if (answer.contains("boolean true"))
                break;
            if (t.elapsed() > 15000 || FKeyring.state() != QProcess::Running)
                return Fail(
                    "gnome-keyring-daemon did not take the Secret Service's name: " +
                    QString::fromLocal8Bit(FKeyring.readAllStandardError() + ask.readAllStandardError()));
            QThread::msleep(100);
        }
        // Stored by a process of its own: a client of the secret store ends its program when its
        // bus goes away, and this bus goes before this program does.
        QProcessEnvironment store = QProcessEnvironment::systemEnvironment();
        store.insert("DBUS_SESSION_BUS_ADDRESS", Address);
        if (!RunChild(QCoreApplication::applicationFilePath(), {"--store-password", Account}, 30000, store))
            return Fail("the keyring did not take the password");
        return true;
    }
    ~TKeyring() {
        // The keyring goes first because it is a client of the bus. Each gets 5 seconds to end by
        // itself before it is killed.
        for (QProcess* p : {&FKeyring, &FBus})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(2000);
            }
    }
    QString Address;

private:
    bool Fail(const QString& Why) {
        std::fprintf(stderr, "no secret store for level: %s\n", qPrintable(Why));
        return false;
    }
    QProcess FBus, FKeyring;
};

// Milliseconds from the process start to its "<Word> <epoch ms> ..." line, or -1.
qint64 StartUp(const QString& Program, const QProcessEnvironment& Env, const QByteArray& Word) {
    QProcess process;
    process.setProcessEnvironment(Env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // Wall-clock time, because the other end of the interval is reported by a different process,
    // as an epoch time. It is read before start, so creating the process is part of the result.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    process.start(Program, {});
    if (!process.waitForStarted(10000))
        return -1;
    // The program has to exit by itself after reporting, which the environment set in StartTable
    // asks of it; one that stays open is killed and counts as failed.
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
    // The word must be the first thing on stdout. A "loaded" line also needs "1" as its third
    // word, while a "shown" line needs only the time.
    if (words.size() < 2 || words[0] != Word || (Word == "loaded" && words.value(2) != "1"))
        return -1;
    // With a start at 5000 and the line "shown 5850" the result is 850 ms.
    return words[1].toLongLong() - started;
}

bool TBench::StartTable(const QJsonObject& Server, std::vector<TRow>& Rows) {
    const QString user = Server.value("user").toString();
    TKeyring keyring;
    // The password is filed under the protocol, user and host that adat.ini below gives to level,
    // so the two places have to be changed together.
    if (!keyring.Start(FWork.filePath("keyring"), "imap:" + user + "@127.0.0.1"))
        return false;
    // A family folder of its own for `level`, with the account in adat.ini, so that the build's
    // own state files are left alone.
    const QString family = FWork.filePath("family");
    QDir().mkpath(family + "/level");
    const QString level = family + "/level/level";
    const QString webProgram = QStringLiteral(WEB_PROGRAM);
    if (!QFile::copy(QStringLiteral(LEVEL_PROGRAM), level)) {
        std::fprintf(stderr, "level and web cannot be copied to %s\n", qPrintable(family));
        return false;
    }
    {
        QFile ini(family + "/adat.ini");
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[Levelolvaso]\r\nprotokoll=imap\r\nhost=127.0.0.1\r\nport=" +
                  QByteArray::number(Server.value("imaps").toInt()) +
                  "\r\nbiztonsag=tls\r\nfelhasznalo=" + user.toUtf8() + "\r\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Chromium, on which Qt WebEngine is built, refuses to start as root while its sandbox is on.
    if (geteuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString home = FWork.filePath("home");
    // Sets XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME to folders below home, so the started
    // programs do not touch the user's own profile.
    for (const char* kind : {"data", "cache", "config"})
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(kind).toUpper()), home + "/" + kind);
    env.insert("DBUS_SESSION_BUS_ADDRESS", keyring.Address);
    // The fixture's certificate is the authority this run trusts.
    env.insert("SSL_CERT_FILE", Server.value("cafile").toString());
    env.insert("LEVEL_EXIT_WHEN_SHOWN", "50");
    env.insert("WEB_EXIT_WHEN_LOADED", "1");
    const QString cacheFolder = family + "/levelek";

    // One run of each first: disk caches and profile folders warm.
    if (StartUp(level, env, "shown") < 0 || StartUp(webProgram, env, "loaded") < 0) {
        std::fprintf(stderr, "level or web did not report its start (level's rows not shown?)\n");
        return false;
    }
    std::vector<double> warm, empty, web;
    for (int i = 0; i < FRounds; ++i) {
        const qint64 w = StartUp(level, env, "shown");
        // The order of the starts matters. The first one uses the cache left by the start before
        // it, the second finds the folder deleted and fills it again for the next round.
        QDir(cacheFolder).removeRecursively();
        const qint64 e = StartUp(level, env, "shown");
        const qint64 b = StartUp(webProgram, env, "loaded");
        if (w < 0 || e < 0 || b < 0) {
            std::fprintf(stderr, "a start did not report its rows or page\n");
            return false;
        }
        warm.push_back(w / 1000.0);
        empty.push_back(e / 1000.0);
        web.push_back(b / 1000.0);
    }
    TRow b{"web: process start to the start page loaded", web, Median(web), "s", "(reference)"};
    TRow w{"level, warm cache: start to the newest rows shown", warm, Median(warm), "s", "(next to web's)"};
    TRow e{"level, empty cache: start to the newest rows shown", empty, Median(empty), "s",
           "(next to web's)"};
    // None of these rows sets Met, so the start times are shown for comparison and cannot fail the
    // benchmark.
    Rows = {b, w, e};
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which picks its platform then. A value
    // from the caller's environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Child mode for TKeyring::Start: RunChild sees only the exit code, so a refused write must
    // end with 1.
    if (args.size() == 3 && args[1] == "--store-password") {
        const TSecretStore::TResult stored = TKeychainStore().Write(args[2], QString::fromLatin1(Password));
        if (!stored.Ok)
            std::fprintf(stderr, "%s\n", qPrintable(stored.Error));
        return stored.Ok ? 0 : 1;
    }
    if (args.size() == 5 && args[1] == "--measure") {
        // An exception from the connection, the store or the sync becomes a message and exit code
        // 1, which RunChild in the parent turns into a failed run.
        try {
            return Measure(QJsonDocument::fromJson(args[2].toUtf8()).object(), args[3].toStdString(),
                           args[4].toStdString());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the sync failed: %s\n", e.what());
            return 1;
        }
    }
    return TBench(args).Run();
}
