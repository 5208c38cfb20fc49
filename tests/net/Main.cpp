/*
 * Hands five test classes to one test main macro.
 */
#include "TestWinsock.h"
#include "TestWirelet.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestMessageTarget, TestWinsock, TestWireletCore, TestWireletConnect, TestWireletIO)
