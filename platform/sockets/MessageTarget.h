#pragma once
// Hidden message targets: the stand-in for hidden windows, posted window messages and window
// timers. Messages posted to a target reach its window procedure when the application serves
// its pending messages (ProcessMessages or the main loop); a timer on a target delivers
// WM_TIMER messages there. Everything runs on the thread that owns the application.

#include <cstdint>
#include <functional>
#include <string>

using HWND = std::uintptr_t; // 0: no target
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

constexpr UINT WM_ACTIVATEAPP = 0x1C;
constexpr UINT WM_TIMER = 0x113;
constexpr UINT WM_USER = 0x400;

constexpr std::uint16_t LOWORD(LPARAM Value) {
    return static_cast<std::uint16_t>(Value & 0xFFFF);
}
constexpr std::uint16_t HIWORD(LPARAM Value) {
    return static_cast<std::uint16_t>((Value >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(std::uint16_t Low, std::uint16_t High) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(High) << 16) | Low);
}

// A target class: its name and window procedure, registered once and kept for the process.
// RegisterTargetClass is false when the name is empty or already taken.
bool RegisterTargetClass(const std::string& ClassName, WNDPROC Procedure);
bool IsTargetClassRegistered(const std::string& ClassName);

// A new target of a registered class with `ExtraSlots` pointer-sized slots (all 0);
// 0 when the class is unknown.
HWND CreateMessageTarget(const std::string& ClassName, int ExtraSlots = 1);
// Kills the target's timers and drops the messages still queued for it.
void DestroyMessageTarget(HWND Window);
bool IsMessageTarget(HWND Window);

// Slot access; out-of-range slots read 0 and write nothing.
std::intptr_t GetTargetSlot(HWND Window, int Index);
void SetTargetSlot(HWND Window, int Index, std::intptr_t Value);

// Queues a message for the target; false when the target does not exist.
bool PostMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
// Queues a message that is delivered only if Deliver() still says true when its turn comes.
bool PostMessageChecked(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                        std::function<bool()> Deliver);
// Calls the target's procedure at once.
LRESULT SendMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
// What a procedure returns for messages it does not handle.
LRESULT DefWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

// A repeating timer: WM_TIMER with WParam = Id every Interval ms until KillTimer.
// Setting an existing Id restarts it. Returns Id, or 0 when the target does not exist
// or Id or Interval is 0.
std::uintptr_t SetTimer(HWND Window, std::uintptr_t Id, UINT Interval);
bool KillTimer(HWND Window, std::uintptr_t Id);
// Number of running timers of a target (tests).
int TargetTimerCount(HWND Window);
