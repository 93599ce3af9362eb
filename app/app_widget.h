#pragma once

class QQmlEngine;

namespace pelora {

class MainWindow;

// Font, Chinese locale and the toolkit's Chinese texts, for the whole process.
void applyAppearance();

// Lets an engine import the program's QML module.
void prepareEngine(QQmlEngine& engine);

// Creates the root module and shows the root view in the main window.
void startRootView(MainWindow& window);

} // namespace pelora
