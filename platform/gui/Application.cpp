#include "platform/gui/Application.h"

#include "platform/core/CodePage.h"
#include "platform/gui/Dialogs.h"

// Every program linked with the window part reports failures in a modal box: caption the
// application title, error icon, OK. The linker is told to keep this file (see CMakeLists.txt).
extern "C" const bool WebErrorReportInBox = [] {
    SetErrorReportSink([](const std::string& Caption, const std::string& Text) {
        CurrentDialogs().Message(nullptr, FromCodePage(Caption), FromCodePage(Text), TMsgIcon::Error);
    });
    return true;
}();
