#pragma once

#include "app_module.h"
#include "scripted_http_server.h"
#include "temp_home.h"

#include <memory>

namespace pelora::test {

// The program's composition in a home directory of its own, reaching a scripted
// core controller, with the desktop's proxy settings in gsettings' keyfile
// backend: where the tests of the stores and of the shell start from.
struct DesktopComposition {
    DesktopComposition();

    // False when gsettings is missing: the tests cannot run then.
    const bool hasGsettings;
    TempHome home;
    ScriptedHttpServer controller;
    std::unique_ptr<AppModule> module;
};

} // namespace pelora::test
