#pragma once

#include "pages/router/page_route.h"

namespace pelora {

// The main module under "/": the initialization screen with its error view as a
// child, and the main view "/tab" whose children are the menu modules.
class IndexModule : public Module {
public:
    std::vector<PageRoute> routes() const override;
    // The menu modules, the same objects as the menu table's.
    std::vector<const Module*> imports() const;
};

} // namespace pelora
