// Spelling of a large draft: 60 MB of text (short lines; then one line of 8 MB) set into a text box
// with spelling, as the composer opens a draft. Measures how long the window is held (the text
// set and the first screen marked) and how long the far end takes to be marked once scrolled to.
// Fails when a goal is missed.

#include "platform/gui/SpellChecker.h"
#include "platform/gui/Spelling.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Whether the last block has a misspelling mark near its end.
bool EndMarked(const QPlainTextEdit& Box) {
    const QTextBlock last = Box.document()->lastBlock();
    for (const QTextLayout::FormatRange& range : last.layout()->formats())
        if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline &&
            range.start + range.length >= last.length() - 8)
            return true;
    return false;
}

// Runs the event loop until Done or Seconds pass; the longest gap between two ticks of a 10 ms
// timer in that time, in seconds, goes to Stall.
bool Wait(const std::function<bool()>& Done, double Seconds, double& Stall) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        Stall = std::max(Stall, (clock.elapsed() - last) / 1000.0);
        last = clock.elapsed();
    });
    tick.start(10);
    while (!Done() && clock.elapsed() < Seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Done();
}

struct TCase {
    const char* Name;
    QString Text;
    bool EndMarked; // whether the far end is to be marked once scrolled to
};

struct TRun {
    double Held = 0;    // the window held by the text and the first screen, in seconds
    double Scroll = 0;  // the longest stall after scrolling to the end
    double Marked = -1; // seconds until the far end was marked, or -1
};

TRun Run(const QString& Text, bool Spelling) {
    TRun run;
    QPlainTextEdit box;
    if (Spelling)
        TSpelling::Attach(&box, TSpellChecker::Program());
    box.resize(800, 600);
    box.show();
    QElapsedTimer clock;
    clock.start();
    box.setPlainText(Text);
    run.Held = clock.elapsed() / 1000.0;
    Wait([] { return false; }, 0.3, run.Held); // the first screen marked
    clock.restart();
    box.moveCursor(QTextCursor::End);
    box.ensureCursorVisible();
    run.Scroll = clock.elapsed() / 1000.0;
    if (Wait([&box] { return EndMarked(box); }, Spelling ? 5 : 0.5, run.Scroll))
        run.Marked = clock.elapsed() / 1000.0;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!TSpellChecker::Program().Available()) {
        std::printf("spelling: no dictionary\n");
        return 1;
    }
    const QString line = QString::fromUtf8("Kedves Béla, a levél szövege itt folytatódik tovább.\n");
    const QString word = QString::fromUtf8("Kedves Béla, a levél szövege itt folytatódik tovább. ");
    const TCase cases[] = {
        {"60 MB, short lines", line.repeated(60 * 1000 * 1000 / line.size()) + "xqzvw", true},
        // A line this long is marked only where it is edited.
        {"8 MB in one line", word.repeated(8 * 1000 * 1000 / word.size()) + "xqzvw", false},
    };
    // Goals: spelling holds the window at most this much longer than the box alone; a scroll to
    // the end stalls it at most this long; the far end is marked this soon.
    constexpr double AddedGoal = 3.0, ScrollGoal = 1.0, MarkedGoal = 1.0;
    bool ok = true;
    for (const TCase& c : cases) {
        const TRun bare = Run(c.Text, false);
        const TRun spelled = Run(c.Text, true);
        const bool met =
            spelled.Held - bare.Held <= AddedGoal && spelled.Scroll <= ScrollGoal &&
            (c.EndMarked ? spelled.Marked >= 0 && spelled.Marked <= MarkedGoal : spelled.Marked < 0);
        std::printf("spelling %-19s window held %.2f s (the box alone %.2f s; goal +%.1f s), "
                    "scroll to the end stalls %.2f s (goal %.1f), far end marked %s%s\n",
                    c.Name, spelled.Held, bare.Held, AddedGoal, spelled.Scroll, ScrollGoal,
                    spelled.Marked >= 0 ? qPrintable(QString("after %1 s").arg(spelled.Marked, 0, 'f', 2))
                                        : "not (a line too long)",
                    met ? "" : "  MISSED");
        ok = ok && met;
    }
    return ok ? 0 : 1;
}
