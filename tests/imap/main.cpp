/*
 * Builds one test program that runs both IMAP test classes.
 */
#include "TestImapDialogue.h"
#include "TestImapReader.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestImapReader, TestImapDialogue)
