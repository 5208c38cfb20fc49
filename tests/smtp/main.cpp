/*
 * Gathers the five test classes included here into one program through WEB_TEST_MAIN.
 */
#include "TestMailsend.h"
#include "TestSmtpComposition.h"
#include "TestSmtpDialogue.h"
#include "TestSmtpHostile.h"
#include "TestSmtpSecurity.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestSmtpComposition, TestSmtpDialogue, TestSmtpHostile, TestSmtpSecurity, TestMailsend)
