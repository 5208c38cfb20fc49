// Start-up time of the browser window (process start to the start page loaded) against a bare
// Qt WebEngine view loading the same page, run alternately side by side.
// Usage: startup_bench [rounds]   (fails when the window takes over 1.3 times the bare view)

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {
// Milliseconds from the process start to its "loaded <epoch ms> <ok>" line, or -1.
qint64 StartUp(const QString& Program, const QProcessEnvironment& Env) {
    QProcess process;
    process.setProcessEnvironment(Env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    process.start(Program, {});
    if (!process.waitForStarted(10000))
        return -1;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 3 || words[0] != "loaded" || words[2] != "1")
        return -1;
    return words[1].toLongLong() - started;
}

double Median(std::vector<qint64> V) {
    std::sort(V.begin(), V.end());
    const size_t n = V.size();
    return n % 2 ? double(V[n / 2]) : (V[n / 2 - 1] + V[n / 2]) / 2.0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString web = QStringLiteral(WEB_PROGRAM);
    const QString bare = QStringLiteral(BARE_PROGRAM);
    if (!QFileInfo(web).isExecutable() || !QFileInfo(bare).isExecutable()) {
        std::fprintf(stderr, "startup_bench: build web and startup_bare_view first\n");
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("DISPLAY") && !env.contains("WAYLAND_DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("WEB_EXIT_WHEN_LOADED", "1");

    // One run of each first, so that both start from warm disk caches and profile folders.
    if (StartUp(web, env) < 0 || StartUp(bare, env) < 0) {
        std::fprintf(stderr, "startup_bench: a program did not report its loaded page\n");
        return 1;
    }
    std::vector<qint64> webTimes, bareTimes;
    for (int i = 0; i < rounds; ++i) {
        const bool webFirst = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool isWeb = (k == 0) == webFirst;
            const qint64 t = StartUp(isWeb ? web : bare, env);
            if (t < 0) {
                std::fprintf(stderr, "startup_bench: run failed\n");
                return 1;
            }
            (isWeb ? webTimes : bareTimes).push_back(t);
        }
    }
    const double w = Median(webTimes), b = Median(bareTimes);
    const double ratio = w / b;
    std::printf("start-up to start page loaded, median of %d runs each:\n", rounds);
    std::printf("  web (browser window)  %8.0f ms\n", w);
    std::printf("  bare QWebEngineView   %8.0f ms\n", b);
    std::printf("  ratio                 %8.2f (goal: at most 1.30)\n", ratio);
    return ratio <= 1.3 ? 0 : 1;
}
