#include "ReaderTests.h"
#include "common/TestMain.h"
#include "reader/MessageView.h"

int main(int argc, char** argv) {
    // The engine takes the message view's schemes only before the application exists.
    RegisterMessageSchemes();
    return RunTests<TestReaderRules, TestPop3Inbox, TestMessageList, TestMessageView, TestReaderWindow, TestFolderSync>(argc, argv);
}
