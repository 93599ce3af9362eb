#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pelora {

class Request;

// Closes the core's connections whose chain goes from `group` to `member`, as
// after choosing another member of that group; returns how many it closed. A
// connection that ends by itself meanwhile is not an error.
QCoro::Task<int> closeConnectionsThrough(Request& request, QString group, QString member);

} // namespace pelora
