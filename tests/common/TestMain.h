#pragma once
// One executable runs several QtTest classes: WEB_TEST_MAIN(TestA, TestB, ...).
// Function names on the command line pick the classes that have them:
//   test_codec base64MatchesPython      runs that function only, in whichever class holds it.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace testmain {
// Options (and their values) stay with every class; a function name goes to the class that has it.
inline bool IsFunctionArg(const std::vector<char*>& Args, size_t I) {
    if (Args[I][0] == '-')
        return false;
    const QByteArray previous = I > 1 ? QByteArray(Args[I - 1]) : QByteArray();
    static const QList<QByteArray> withValue{"-o",          "-maxwarnings", "-eventdelay", "-keydelay",
                                             "-mousedelay", "-seed",        "-platform"};
    return !withValue.contains(previous);
}

inline bool HasFunction(const QMetaObject& Meta, QByteArray Name) {
    Name = Name.left(Name.indexOf(':') < 0 ? Name.size() : Name.indexOf(':'));
    for (int i = Meta.methodOffset(); i < Meta.methodCount(); ++i)
        if (Meta.method(i).name() == Name)
            return true;
    return false;
}

template <class Test> int RunOne(int argc, char** argv) {
    Test test;
    std::vector<char*> all(argv, argv + argc), mine{argv[0]};
    bool named = false, mineNamed = false;
    for (size_t i = 1; i < all.size(); ++i) {
        if (!IsFunctionArg(all, i)) {
            mine.push_back(all[i]);
            continue;
        }
        named = true;
        if (HasFunction(*test.metaObject(), all[i])) {
            mine.push_back(all[i]);
            mineNamed = true;
        }
    }
    if (named && !mineNamed)
        return 0;
    // QtTest passes on a failure that a test function lets out; it counts as a failed class here
    // instead of ending the program while QtTest's crash handler runs.
    try {
        return QTest::qExec(&test, static_cast<int>(mine.size()), mine.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s let out a failure: %s\n", Test::staticMetaObject.className(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "FAIL: %s let out a failure\n", Test::staticMetaObject.className());
    }
    return 1;
}

// Started by hand, a test program gets what ctest would give it: offscreen windows, no WebEngine
// sandbox, where the sources and the build are, and the build's spelling dictionaries.
inline void SetTestEnvironmentDefaults() {
    auto setDefault = [](const char* Name, const QByteArray& Value) {
        if (qEnvironmentVariableIsEmpty(Name))
            qputenv(Name, Value);
    };
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
#ifdef WEB_SOURCE_DIR_BUILTIN
    setDefault("WEB_SOURCE_DIR", WEB_SOURCE_DIR_BUILTIN);
    setDefault("WEB_BINARY_DIR", WEB_BINARY_DIR_BUILTIN);
#endif
#ifdef WEB_ENGINE_DICTIONARY_DIR_BUILTIN
    setDefault("QTWEBENGINE_DICTIONARIES_PATH", WEB_ENGINE_DICTIONARY_DIR_BUILTIN);
#endif
}
} // namespace testmain

// OwnFolders: the run's caches and data in folders of its own, not the user's.
template <class... Tests> int RunTestsIn(bool OwnFolders, int argc, char** argv) {
    testmain::SetTestEnvironmentDefaults();
    // Without a session (CI, a root shell) Qt would make /tmp/runtime-<user> and leave it there,
    // and the editor its preview folder beside it: this run's own folder goes with the run.
    std::unique_ptr<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<QTemporaryDir>();
        QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    // Nothing of a run lands in the user's real folders: the engine's data, Qt's and the
    // graphics driver's caches go to this run's own folders (a test may point them elsewhere).
    QTemporaryDir folders;
    for (const char* kind : {"cache", "data", "config"}) {
        if (!OwnFolders)
            break;
        QDir(folders.path()).mkpath(QString::fromLatin1(kind));
        qputenv(QByteArray("XDG_") + QByteArray(kind).toUpper() + "_HOME",
                QFile::encodeName(folders.path() + '/' + QString::fromLatin1(kind)));
    }
    QApplication app(argc, argv);
    const int failures = (testmain::RunOne<Tests>(argc, argv) + ...);
    return failures == 0 ? 0 : 1;
}

template <class... Tests> int RunTests(int argc, char** argv) {
    return RunTestsIn<Tests...>(true, argc, argv);
}

// A session started by a script in a home of its own, to use the user's folders as the program does.
#define WEB_TEST_MAIN_IN_USER_FOLDERS(...)                                                                   \
    int main(int argc, char** argv) {                                                                        \
        return RunTestsIn<__VA_ARGS__>(false, argc, argv);                                                   \
    }

#define WEB_TEST_MAIN(...)                                                                                   \
    int main(int argc, char** argv) {                                                                        \
        return RunTests<__VA_ARGS__>(argc, argv);                                                            \
    }
