/*
 * Turns a caught failure into an error box, finds the program's directory and pumps Qt's event
 * queue. HandleException sorts the failure in flight by type and passes it to ShowException, which
 * shows it through CurrentDialogs, so an installed substitute gets the report as well.
 */
#include "Application.h"

#include "Dialogs.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <new>

namespace {
TApplication application;
std::string overriddenDirectory;
} // namespace

TApplication* Application = &application;

std::string ErrorReportText(const std::string& Message) {
    // A text ending in "t" (116, above 46) gains a stop, one ending in "!" (33) does not. The
    // casts keep bytes from 128 up from comparing as negative.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > static_cast<unsigned char>('.'))
        return Message + ".";
    return Message;
}

void TApplication::ShowException(const std::exception& E) {
    CurrentDialogs().Message(nullptr, QString::fromLocal8Bit(Title),
                             QString::fromLocal8Bit(ErrorReportText(E.what())), TMsgIcon::Error);
}

void TApplication::HandleException() {
    try {
        // Rethrowing needs an exception in flight; without one the program terminates.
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
    return QCoreApplication::applicationDirPath().toLocal8Bit().toStdString() + "/";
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
