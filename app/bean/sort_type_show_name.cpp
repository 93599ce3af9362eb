/*
 * Turns a sort order into its on-screen label, using the enumerator's value as list index.
 */
#include "bean/type_enum.h"

namespace pelora {

QString SortTypeShowName::showName(SortType type) {
    return showNameList().at(qsizetype(type));
}

QStringList SortTypeShowName::showNameList() {
    // The order must follow SortType: Delay has the value 2 and takes the third label.
    return {QStringLiteral("默认"), QStringLiteral("名称"), QStringLiteral("延迟")};
}

} // namespace pelora
