/*
 * Gathers the five listed test classes into one test program's entry point.
 */
#include "TestBufferStream.h"
#include "TestDecoders.h"
#include "TestEncoder.h"
#include "TestHeaderList.h"
#include "TestMimeText.h"
#include "common/TestMain.h"

WEB_TEST_MAIN(TestBufferStream, TestEncoder, TestHeaderList, TestMimeText, TestDecoders)
