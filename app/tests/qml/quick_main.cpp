// The one Qt Quick Test program: `--scenario NAME` says how the core is reached,
// the rest (`-input DIR` for the scenario's QML files among it) goes to Qt Quick Test.
#include "quick_setup.h"

#include <QtQuickTest>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    QString scenario;
    std::vector<char*> quickArguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc)
            scenario = QString::fromLocal8Bit(argv[++i]);
        else
            quickArguments.push_back(argv[i]);
    }
    if (!quickScenarios.contains(scenario)) {
        std::fprintf(stderr,
                     "usage: %s --scenario NAME -input DIR [Qt Quick Test options]\n"
                     "NAME is one of: %s\n",
                     argv[0], qPrintable(quickScenarios.join(QStringLiteral(", "))));
        return 2;
    }
    const int quickArgc = static_cast<int>(quickArguments.size());
    quickArguments.push_back(nullptr);
    QuickSetup setup(scenario);
    return quick_test_main_with_setup(quickArgc, quickArguments.data(), "pelora_quick", nullptr,
                                      &setup);
}
