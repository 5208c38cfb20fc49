#pragma once
// The application object: its title, the default error report, the handler guard and
// the application directory.

#include <QObject>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

class QWidget;

class TApplication {
public:
    // The caption of the default error report.
    std::string Title = "WEB";

    // A modal box: caption Title, error icon, OK, the failure's text plus a full stop when
    // its last character's code is above that of ".".
    void ShowException(const std::exception& E);
    // The report of the failure being handled (call from a catch block).
    void HandleException();
};

extern TApplication* Application;

// The report's text for a failure message.
std::string ErrorReportText(const std::string& Message);

// Runs a handler; a failure goes to the default error report and the rest of the
// handler is skipped. True when the handler ran to its end.
template <class F> bool Guarded(F&& Handler) noexcept {
    try {
        std::forward<F>(Handler)();
        return true;
    } catch (...) {
        Application->HandleException();
        return false;
    }
}

// QObject::connect with the handler run inside the guard, so no failure crosses the event loop.
// The handler takes either all of the signal's arguments or none.
template <class Sender, class Signal, class F>
QMetaObject::Connection GuardedConnect(Sender* S, Signal Sig, const QObject* Context, F Handler) {
    return QObject::connect(S, Sig, Context, [Handler](auto&&... args) mutable {
        Guarded([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                Handler(std::forward<decltype(args)>(args)...);
            else
                Handler();
        });
    });
}

// The executable's directory with a trailing "/".
std::string ApplicationDirectory();

// Serves every pending event of the application.
void ProcessMessages();

// Tests only: points the application directory elsewhere ("" restores the real one).
void OverrideApplicationDirectoryForTests(const std::string& Directory);
