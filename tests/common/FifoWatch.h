#pragma once
// For tests of FIFOs in a file's place: watches whether anything keeps the FIFO open for reading
// (a reader that waits for a writer, or for data), and lets such a reader go, so that a fault
// fails the test instead of hanging it. Slowness is no fault: only a reader that stays counts.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FifoWatch {
public:
    explicit FifoWatch(const QString& Fifo) : FPath(QFile::encodeName(Fifo)) {
        // Only a FIFO can be watched: any open of a device or a file succeeds, waited on or not.
        struct stat st {};
        if (::stat(FPath.constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
            return;
        FThread = std::thread([this] {
            using namespace std::chrono_literals;
            while (!FDone) {
                std::this_thread::sleep_for(100ms);
                // Opening for writing without waiting succeeds only while a reader has it open.
                const int first = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK);
                if (first < 0)
                    continue;
                // A reader that refuses the FIFO closes it at once; one still there a while later
                // waits on it. Closing our end then gives it an end of file.
                std::this_thread::sleep_for(200ms);
                const int second = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK);
                if (second >= 0) {
                    FWaited = true;
                    ::close(second);
                }
                ::close(first);
                if (FWaited)
                    return;
            }
        });
    }
    ~FifoWatch() { Stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // True when a reader stayed on the FIFO (and had to be let go).
    bool Stop() {
        FDone = true;
        if (FThread.joinable())
            FThread.join();
        return FWaited;
    }

private:
    QByteArray FPath;
    std::atomic<bool> FDone{false}, FWaited{false};
    std::thread FThread;
};
