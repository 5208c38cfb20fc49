// Built into the test programs only under ThreadSanitizer (WEB_TSAN). Qt starts a process with
// clone(CLONE_VM | CLONE_VFORK); the sanitizer's clone wrapper then does a forked child's
// bookkeeping in the parent's own memory, which leaves the parent blind to its main thread's
// locks from then on (false races) and refusing to start threads ("starting new threads after
// multi-threaded fork"). Started as an ordinary fork, the child has its own copy and the
// sanitizer stays sound; what the child does (exec at once) is the same.

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*Fn)(void*), void* Stack, int Flags, void* Arg, ...) {
    va_list more;
    va_start(more, Arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
    // The sanitizer's own wrapper, next after this program.
    static const auto next = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
    if ((Flags & CLONE_VM) && (Flags & CLONE_VFORK))
        Flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(Fn, Stack, Flags, Arg, parentTid, tls, childTid);
}
