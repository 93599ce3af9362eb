#pragma once

#include <QString>
#include <QtGlobal>

namespace pelora {

// A byte count as "number unit" with one decimal ("1.5 KB"). A value moves to the
// next unit only when it is above 1024, so 1024 stays "1024.0 Byte". Counts beyond
// the last unit stay in PB.
QString dataformat(qint64 bytes);

} // namespace pelora
