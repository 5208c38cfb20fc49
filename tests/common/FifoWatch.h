#pragma once
// For tests of FIFOs in a file's place: opens the FIFO's other end after two seconds, so that a
// reader that waits on it is let go instead of hanging the test, and tells whether it had to.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

class FifoWatch {
public:
    explicit FifoWatch(const QString& Fifo) : FPath(QFile::encodeName(Fifo)) {
        FThread = std::thread([this] {
            for (int i = 0; i < 40 && !FDone; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (FDone)
                return;
            FRescued = true;
            // A reader waits for a writer, a writer for a reader: both are let go.
            for (const int mode : {O_WRONLY, O_RDONLY}) {
                const int fd = ::open(FPath.constData(), mode | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    ~FifoWatch() { Stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // True when a reader or writer had to be let go: it waited on the FIFO.
    bool Stop() {
        FDone = true;
        if (FThread.joinable())
            FThread.join();
        return FRescued;
    }

private:
    QByteArray FPath;
    std::atomic<bool> FDone{false}, FRescued{false};
    std::thread FThread;
};
