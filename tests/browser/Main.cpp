#include "TestAddressInput.h"
#include "TestBrowserControl.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestBrowserControl, TestAddressInput)
