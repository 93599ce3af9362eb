#pragma once

class QQmlEngine;

namespace pelora {

class AppModule;
class MainWindow;

// Font, Chinese locale and the toolkit's Chinese texts, for the whole process.
void applyAppearance();

// Makes the frame's C++ types and process-wide objects known to QML; once.
void registerFrameTypes();

// Hands the root module's stores, the router, the notices, the route table and the
// account guard to the screens. The module stays the one owner of its stores and
// must outlive every view.
void installFrame(AppModule& module);

// Lets an engine import the program's QML module.
void prepareEngine(QQmlEngine& engine);

// Creates the root module and shows the root view in the main window.
void startRootView(MainWindow& window);

} // namespace pelora
