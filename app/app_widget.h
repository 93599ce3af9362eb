#pragma once

class QQmlEngine;

namespace pelora {

class AppModule;
class MainWindow;

// Font, Chinese locale and the toolkit's Chinese texts, for the whole process.
void applyAppearance();

// Lets an engine import the program's QML module.
void prepareEngine(QQmlEngine& engine);

// What the main view brings to the desktop: the tray, closing to the tray, the
// tray's "退出" as the one way to end, the activation log and the import of
// subscription links.
void startDesktopShell(MainWindow& window, AppModule& module);

// Creates the root module and shows the root view in the main window.
void startRootView(MainWindow& window);

} // namespace pelora
