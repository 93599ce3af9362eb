// The entry of one Qt Quick Test process; its scenario is fixed when it is built.
#include "quick_setup.h"

#include <QtQuickTest>

const char* const quickScenario = PELORA_QUICK_SCENARIO;

QUICK_TEST_MAIN_WITH_SETUP(pelora_quick, QuickSetup)
