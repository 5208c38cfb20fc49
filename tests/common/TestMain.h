#pragma once
// One executable runs several QtTest classes: WEB_TEST_MAIN(TestA, TestB, ...).

#include <QApplication>
#include <QTest>

template <class Test> int RunOne(int argc, char** argv) {
    Test test;
    return QTest::qExec(&test, argc, argv);
}

template <class... Tests> int RunTests(int argc, char** argv) {
    QApplication app(argc, argv);
    const int failures = (RunOne<Tests>(argc, argv) + ...);
    return failures == 0 ? 0 : 1;
}

#define WEB_TEST_MAIN(...)                                                                                   \
    int main(int argc, char** argv) {                                                                        \
        return RunTests<__VA_ARGS__>(argc, argv);                                                            \
    }
