/*
 * Scales a byte count down by 1024 per unit and formats it with that unit's name.
 */
#include "utils/dataformat.h"

#include "bean/type_enum.h"

namespace pelora {

QString dataformat(qint64 bytes) {
    const QStringList units = EnumValue<DataUnit>::valueList();
    double value = double(bytes);
    double shown = value;
    int steps = 0;
    // 1536 takes two passes: shown ends at 1.5 and steps at 2, so index 1 names the unit.
    do {
        shown = value;
        ++steps;
        value /= 1024;
    } while (shown > 1024 && steps < units.size());
    return QString::number(shown, 'f', 1) + u' ' + units.at(steps - 1);
}

} // namespace pelora
