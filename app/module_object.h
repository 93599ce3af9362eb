#pragma once

#include "app_module.h"
#include "pages/router/page_route.h"

namespace pelora {

// What a QML singleton of the engine's root module stands for; C++ keeps owning it.
template <typename T> T* moduleObject(QQmlEngine* engine, T& (AppModule::*accessor)()) {
    T& object = (AppModule::of(engine).*accessor)();
    keepCppOwnership(&object);
    return &object;
}

} // namespace pelora
