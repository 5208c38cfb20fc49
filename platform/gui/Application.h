#pragma once
// The application object of programs with windows: the default error report as a message box
// and the handler guard.

#include "platform/core/Runtime.h"

#include <QObject>
#include <type_traits>
#include <utility>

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
