#pragma once

#include <QQuickView>

namespace pelora {

// The program's one window. It hosts the root view and stays hidden until
// start-up has laid it out.
class MainWindow : public QQuickView {
    Q_OBJECT

public:
    static constexpr QSize startSize{900, 650};
    static constexpr QSize smallestSize{460, 600};

    MainWindow();

    // Normal state, start size, centred on the screen under the pointer, minimum size.
    void applyStartOptions();
    void showAndFocus();

    Q_INVOKABLE void startDrag();
};

} // namespace pelora
