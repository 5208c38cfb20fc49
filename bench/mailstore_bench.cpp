// The mail reader's cache: 10,000 and 100,000 list rows written in one transaction each, the newest
// screenful read back and a page from the middle, in a fresh file in a temporary folder. Prints the
// times and the peak memory; fails when a goal is missed (goals in the table below).

#include "mailstore/MailStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The process's peak resident memory in MB (VmHWM).
double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

std::vector<TMessageRow> Rows(std::uint32_t Count) {
    std::vector<TMessageRow> rows(Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        TMessageRow& r = rows[i];
        r.Uid = i + 1;
        r.Flags = i % 3 ? "\\Seen" : "";
        r.ModSeq = 5000 + i;
        r.Sender = "Kovács Éva <eva" + std::to_string(i % 97) + "@example.hu>";
        r.Subject = "Árvíztűrő tükörfúrógép – hírlevél " + std::to_string(i);
        r.Date = 1700000000 + i * 60;
        r.Size = 4000 + i % 5000;
        r.HasAttachment = i % 10 == 0;
        r.MessageId = "<" + std::to_string(i) + ".abc@example.hu>";
    }
    return rows;
}

struct TGoal {
    std::uint32_t Rows;
    double InsertSeconds; // all rows in one transaction
    double PageSeconds;   // the newest 50 rows, and 50 from the middle
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool ok = true;
    for (const TGoal goal : {TGoal{10000, 1.0, 0.02}, TGoal{100000, 8.0, 0.05}}) {
        const std::vector<TMessageRow> rows = Rows(goal.Rows);
        TMailStore store(dir.filePath(QString("cache-%1.sqlite").arg(goal.Rows)).toStdString());
        const auto a = Clock::now();
        store.PutMessages("INBOX", rows);
        const auto b = Clock::now();
        const std::vector<TMessageRow> newest = store.Messages("INBOX", 0, 50);
        const auto c = Clock::now();
        const std::vector<TMessageRow> middle = store.Messages("INBOX", goal.Rows / 2, 50);
        const auto d = Clock::now();
        const double insert = Seconds(a, b), first = Seconds(b, c), page = Seconds(c, d);
        const bool met = insert <= goal.InsertSeconds && first <= goal.PageSeconds &&
                         page <= goal.PageSeconds && newest.size() == 50 && newest.front().Uid == goal.Rows &&
                         middle.size() == 50;
        std::printf(
            "%6u rows: insert %.3f s (goal <= %.1f), newest 50 %.4f s, middle 50 %.4f s (goal <= %.2f), "
            "peak memory %.0f MB: %s\n",
            goal.Rows, insert, goal.InsertSeconds, first, page, goal.PageSeconds, PeakMb(),
            met ? "ok" : "MISSED");
        ok = ok && met;
    }
    return ok ? 0 : 1;
}
