#pragma once
// Reaching a window's controls the way a user sees them: by their object names.

#include <QObject>
#include <QString>
#include <cstdio>
#include <cstdlib>

// The child of Window named Name, of type T; a missing control ends the test program loudly.
template <class T> T* Control(const QObject& Window, const char* Name) {
    T* found = Window.findChild<T*>(QString::fromLatin1(Name));
    if (!found) {
        std::fprintf(stderr, "no control %s of the expected type\n", Name);
        std::abort();
    }
    return found;
}
