#pragma once
// The application object without windows: its title, the default error report, the
// application directory and the serving of pending events. Programs with windows get the
// report as a message box (platform_gui); others write it to standard error.

#include <exception>
#include <string>

class TApplication {
public:
    // The caption of the default error report.
    std::string Title = "WEB";

    // Reports a failure: caption Title, the failure's text plus a full stop when its last
    // character's code is above that of ".".
    void ShowException(const std::exception& E);
    // The report of the failure being handled (call from a catch block).
    void HandleException();
};

extern TApplication* Application;

// Where the default error report goes; nullptr restores standard error.
using TErrorReportSink = void (*)(const std::string& Caption, const std::string& Text);
void SetErrorReportSink(TErrorReportSink Sink);

// The report's text for a failure message.
std::string ErrorReportText(const std::string& Message);

// The executable's directory with a trailing "/".
std::string ApplicationDirectory();

// Serves every pending event of the application.
void ProcessMessages();
// Sleeps until an event arrives (a socket notifier, a posted message, a timer) or TimeoutMs has
// passed (when not negative), then serves the pending events. Callers test what they wait for
// afterwards: whatever can change it arrives as an event.
void WaitForMessages(int TimeoutMs = -1);

// Tests only: points the application directory elsewhere ("" restores the real one).
void OverrideApplicationDirectoryForTests(const std::string& Directory);
