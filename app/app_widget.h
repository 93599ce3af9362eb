#pragma once

namespace pelora {

class MainWindow;

// Creates the root module and shows the root view in the main window.
void startRootView(MainWindow& window);

} // namespace pelora
