#include "TestImapDialogue.h"
#include "TestImapDovecot.h"
#include "TestImapReader.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestImapReader, TestImapDialogue, TestImapDovecot)
