/*
 * Listens on port 0 so that the system picks the port; the probe's destructor frees it on return.
 */
#include "free_port.h"

#include <QTcpServer>
#include <stdexcept>

namespace pelora::test {

quint16 freeLocalPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port on 127.0.0.1");
    return probe.serverPort();
}

} // namespace pelora::test
