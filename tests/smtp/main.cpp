#include "TestMailsend.h"
#include "TestSmtpComposition.h"
#include "TestSmtpDialogue.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestSmtpComposition, TestSmtpDialogue, TestMailsend)
