#pragma once
// GObjects owned like any other C++ object: one reference, released when the owner goes.

#include <glib-object.h>
#include <memory>

struct TGObjectUnref {
    void operator()(gpointer Object) const {
        if (Object)
            g_object_unref(Object);
    }
};

template <class T> using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

// Takes over a reference the caller owns (a *_new result).
template <class T> TGObjectPtr<T> AdoptGObject(T* Object) {
    return TGObjectPtr<T>(Object);
}

// Adds a reference to an object the caller only borrows (a *_get result).
template <class T> TGObjectPtr<T> ShareGObject(T* Object) {
    if (Object)
        g_object_ref(Object);
    return TGObjectPtr<T>(Object);
}

// A g_malloc'ed string freed with g_free.
struct TGFree {
    void operator()(gpointer Memory) const { g_free(Memory); }
};
using TGString = std::unique_ptr<char, TGFree>;
