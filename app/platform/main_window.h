#pragma once

#include <QQuickView>
#include <QStringList>
#include <functional>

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
    // The user started the program again: bring the window back in front, once
    // start-up has laid it out; until then start-up shows it itself.
    void reopen();

    // From now on the close button no longer ends the program: it hides the
    // window while `trayShown` says the tray icon can bring it back, and
    // minimises it otherwise, so that it is never out of reach.
    void preventClose(std::function<bool()> trayShown);
    // What ends the program in order ("退出", termination signals); until one is
    // set, ending quits at once.
    void setExitSequence(std::function<void()> sequence);
    void requestExit();

    // Arguments that may be links for the program, from its command line or a
    // later start; kept until the main view takes them.
    void openLinks(const QStringList& arguments);
    QStringList takeLinks();

    Q_INVOKABLE void startDrag();

signals:
    void linksArrived();

protected:
    bool event(QEvent* event) override;

private:
    bool _laidOut = false;
    bool _closePrevented = false;
    std::function<bool()> _trayShown;
    std::function<void()> _exitSequence;
    QStringList _links;
};

} // namespace pelora
