#pragma once

#include <QCoro/QCoroTask>
#include <QRandomGenerator>
#include <QString>

namespace pelora {

class MainWindow;

// The start-up sequence: fixes Constants, chooses the account service, reads its
// base information, lays out the window, binds and starts the core, then hands
// over to the root view. Runs once per process; a failure ends it by throwing.
QCoro::Task<void> main(MainWindow& window);

// Chooses Constants::apiUrl: the first candidate that answers the probe, else "".
QCoro::Task<void> _checkApi();
// Probes one base URL; true only for a 200 within the probe's time limit.
QCoro::Task<bool> checkUrl(QString baseUrl);
// Reads the base information into Constants, within the probe's limit; false on
// any failure.
QCoro::Task<bool> _getBase();

// Draws the controller port: 10000 to 19998, uniformly.
int drawControllerPort(QRandomGenerator& generator);

// Limit of one probe, connection and answer together, and of the base information:
// a service that answers the probe and then stalls must not keep the window hidden.
inline constexpr int probeTimeoutMs = 5000;

} // namespace pelora
