/*
 * Holds the one application object and turns failures into reports: HandleException sorts the
 * exception in flight, and ShowException sends its text with the title to the sink or to standard
 * error. The remaining functions give the application directory and serve Qt's events.
 */
#include "platform/core/Runtime.h"

#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <new>

namespace {
TApplication application;
std::string overriddenDirectory;
// Constant-initialised, so a sink set during another file's start-up is never overwritten.
TErrorReportSink reportSink = nullptr;
} // namespace

TApplication* Application = &application;

void SetErrorReportSink(TErrorReportSink Sink) {
    reportSink = Sink;
}

std::string ErrorReportText(const std::string& Message) {
    // "Disk full" gains a full stop and "Disk full!" does not, as "!" has a lower code than ".";
    // the unsigned casts make bytes from 0x80 up count as higher.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > static_cast<unsigned char>('.'))
        return Message + ".";
    return Message;
}

void TApplication::ShowException(const std::exception& E) {
    const std::string text = ErrorReportText(E.what());
    if (reportSink)
        reportSink(Title, text);
    else
        std::fprintf(stderr, "%s: %s\n", Title.c_str(), text.c_str());
}

void TApplication::HandleException() {
    try {
        // Rethrowing lets the handlers below see the real type; with no exception in flight it
        // ends in std::terminate. The bad_alloc handler has to precede that of its base,
        // std::exception.
        throw;
    } catch (const std::bad_alloc&) {
        ShowException(EOutOfMemory());
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown failure"));
    }
}

std::string ApplicationDirectory() {
    if (!overriddenDirectory.empty())
        return overriddenDirectory;
    return ToCodePage(QCoreApplication::applicationDirPath()) + "/";
}

void OverrideApplicationDirectoryForTests(const std::string& Directory) {
    overriddenDirectory = Directory;
    if (!overriddenDirectory.empty() && overriddenDirectory.back() != '/')
        overriddenDirectory += '/';
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForMessages(int TimeoutMs) {
    QTimer deadline; // its tick is the event that ends the wait
    // A negative timeout leaves the timer unstarted, so the wait has no limit.
    if (TimeoutMs >= 0) {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(TimeoutMs);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
