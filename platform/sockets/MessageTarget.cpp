/*
 * Gives code built around window procedures a place to receive messages and timer ticks, on top of
 * Qt's event loop. A class must be registered before a target can be created from it; the target
 * takes over the class's procedure and lives under its handle until it is destroyed. Posted
 * messages travel as Qt events through one dispatcher object and end, like timer ticks, in
 * SendMessage, which looks the handle up again before calling the procedure. The maps are shared
 * without locks, so calls belong on one thread.
 */
#include "platform/sockets/MessageTarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

struct TTarget {
    WNDPROC Procedure = nullptr;
    std::vector<std::intptr_t> Slots;
    std::map<std::uintptr_t, int> Timers; // timer id -> Qt timer id
};

// Built on first use, so a class can also be registered while other files' static objects are
// being initialised.
std::map<std::string, WNDPROC>& Classes() {
    static std::map<std::string, WNDPROC> classes;
    return classes;
}

// Handles are never reused, so a message queued for a destroyed target can be recognised.
std::map<HWND, TTarget> targets;
HWND nextHandle = 0x100;
// The reverse of TTarget::Timers: a Qt tick carries only the Qt id. Both maps must change
// together, or a tick would reach a timer that no longer exists.
std::map<int, std::pair<HWND, std::uintptr_t>> timerOwners; // Qt timer id -> target, timer id

const QEvent::Type MessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, std::function<bool()> Deliver)
        : QEvent(MessageEventType), Window(Window), Message(Message), WParam(WParam), LParam(LParam),
          Deliver(std::move(Deliver)) {}
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    std::function<bool()> Deliver;
};

// One object on the application's thread receives every posted message and timer tick and
// hands them to the target's procedure.
class TDispatcher : public QObject {
public:
    bool event(QEvent* Event) override {
        if (Event->type() != MessageEventType)
            return QObject::event(Event);
        auto* message = static_cast<TMessageEvent*>(Event);
        // The target is checked first, so Deliver is not called for a destroyed one. Deliver may
        // itself destroy the target, as SendMessage checks the handle once more.
        if (targets.count(message->Window) && (!message->Deliver || message->Deliver()))
            SendMessage(message->Window, message->Message, message->WParam, message->LParam);
        return true;
    }

protected:
    void timerEvent(QTimerEvent* Event) override {
        auto it = timerOwners.find(Event->timerId());
        if (it == timerOwners.end())
            return;
        // A copy, not a reference: the procedure may kill this very timer, which erases the entry
        // behind it.
        const auto [window, id] = it->second;
        SendMessage(window, WM_TIMER, id, 0);
    }
};

TDispatcher* Dispatcher() {
    static TDispatcher* dispatcher = new TDispatcher(); // lives as long as the process
    return dispatcher;
}

TTarget* Find(HWND Window) {
    auto it = targets.find(Window);
    return it == targets.end() ? nullptr : &it->second;
}

} // namespace

bool RegisterTargetClass(const std::string& ClassName, WNDPROC Procedure) {
    if (ClassName.empty() || !Procedure || Classes().count(ClassName))
        return false;
    Classes()[ClassName] = Procedure;
    return true;
}

bool IsTargetClassRegistered(const std::string& ClassName) {
    return Classes().count(ClassName) != 0;
}

HWND CreateMessageTarget(const std::string& ClassName, int ExtraSlots) {
    auto it = Classes().find(ClassName);
    if (it == Classes().end())
        return 0;
    // Creates the dispatcher now, because a QObject belongs to the thread that constructs it and
    // its events and timers are served there.
    Dispatcher();
    const HWND window = nextHandle++;
    TTarget& target = targets[window];
    target.Procedure = it->second;
    // A negative count gives a target without slots instead of a huge size after the cast.
    target.Slots.assign(static_cast<std::size_t>(ExtraSlots > 0 ? ExtraSlots : 0), 0);
    return window;
}

void DestroyMessageTarget(HWND Window) {
    TTarget* target = Find(Window);
    if (!target)
        return;
    // The Qt timers go before the entry that lists them; once it is erased, nothing would know
    // which ones to kill.
    for (const auto& [id, qtId] : target->Timers) {
        Dispatcher()->killTimer(qtId);
        timerOwners.erase(qtId);
    }
    targets.erase(Window);
}

bool IsMessageTarget(HWND Window) {
    return Find(Window) != nullptr;
}

std::intptr_t GetTargetSlot(HWND Window, int Index) {
    TTarget* target = Find(Window);
    if (!target || Index < 0 || static_cast<std::size_t>(Index) >= target->Slots.size())
        return 0;
    return target->Slots[static_cast<std::size_t>(Index)];
}

void SetTargetSlot(HWND Window, int Index, std::intptr_t Value) {
    TTarget* target = Find(Window);
    if (!target || Index < 0 || static_cast<std::size_t>(Index) >= target->Slots.size())
        return;
    target->Slots[static_cast<std::size_t>(Index)] = Value;
}

bool PostMessageChecked(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                        std::function<bool()> Deliver) {
    if (!Find(Window))
        return false;
    // Qt's queue takes over the event and deletes it after delivery.
    QCoreApplication::postEvent(Dispatcher(),
                                new TMessageEvent(Window, Message, WParam, LParam, std::move(Deliver)));
    return true;
}

bool PostMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    return PostMessageChecked(Window, Message, WParam, LParam, nullptr);
}

LRESULT SendMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    TTarget* target = Find(Window);
    if (!target)
        return 0;
    // The procedure may destroy the target; nothing of it is touched afterwards.
    return target->Procedure(Window, Message, WParam, LParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

std::uintptr_t SetTimer(HWND Window, std::uintptr_t Id, UINT Interval) {
    TTarget* target = Find(Window);
    if (!target || Id == 0 || Interval == 0)
        return 0;
    // An Id has one Qt timer at most. Without this, setting Id 1 twice would leave the first timer
    // ticking with no entry in Timers to stop it by. If the new timer then fails to start, the old
    // one is already gone.
    KillTimer(Window, Id);
    // Qt takes the interval as an int, so anything above 0x7FFFFFFF ms is cut to that; 0xFFFFFFFF
    // would otherwise turn negative.
    const int qtId =
        Dispatcher()->startTimer(static_cast<int>(std::min<UINT>(Interval, 0x7FFFFFFF)), Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    target->Timers[Id] = qtId;
    timerOwners[qtId] = {Window, Id};
    return Id;
}

bool KillTimer(HWND Window, std::uintptr_t Id) {
    TTarget* target = Find(Window);
    if (!target)
        return false;
    auto it = target->Timers.find(Id);
    if (it == target->Timers.end())
        return false;
    Dispatcher()->killTimer(it->second);
    // The Qt id is read through the iterator, so the target's own entry has to be erased last.
    timerOwners.erase(it->second);
    target->Timers.erase(it);
    return true;
}

int TargetTimerCount(HWND Window) {
    TTarget* target = Find(Window);
    return target ? static_cast<int>(target->Timers.size()) : 0;
}
