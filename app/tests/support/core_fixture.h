#pragma once

#include <QString>

namespace pelora::test {

// Starts the real core library in this process as the client's start does: opens
// it, gives it `homeDir` (with a config.yaml whose mixed port is a free one),
// starts its controller on a free port of 127.0.0.1, then its service, which opens
// config.yaml's ports, and keeps TUN off the host (keepTunOffTheHost). Sets
// Constants::homeDir and returns the controller's address; where the client talks
// to is left to the caller. One core per process: call it once. Throws
// std::runtime_error when any step fails.
QString launchCore(const QString& homeDir);

// launchCore, with the client talking straight to the controller
// (Constants::rustAddr). Call it once, in initTestCase.
void startCore(const QString& homeDir);

// Tests run as root on shared machines, where a core that really switched TUN
// on would route the whole host into its device. This gives the core at
// `controllerAddress` ("host:port") a device name that cannot be a TUN
// device, so every TUN request fails with a reason, as the tests expect.
// Throws std::runtime_error when the core does not take it.
void keepTunOffTheHost(const QString& controllerAddress);

} // namespace pelora::test
