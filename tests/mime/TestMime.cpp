/*
 * Hands TestMailMessage to the shared test main macro as its only class.
 */
#include "TestMailMessage.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestMailMessage)
