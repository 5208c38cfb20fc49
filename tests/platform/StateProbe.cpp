// A member program of the family, as small as can be: prints where it finds the state files, one
// a line (settings, history, drafts folder), so that a test can compare it with the main program.
#include "platform/core/StateFiles.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n%s\n%s\n", StateFilePath("adat.ini", TStateKind::Config).c_str(),
                StateFilePath("list.l", TStateKind::Data).c_str(),
                StateFilePath("piszkozatok", TStateKind::Data).c_str());
    return 0;
}
