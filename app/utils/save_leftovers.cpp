/*
 * Deletes the temporary files that interrupted saves of one file left in its directory.
 */
#include "utils/save_leftovers.h"

#include <QDir>
#include <QFileInfo>

namespace pelora {

void removeSaveLeftovers(const QString& path) {
    const QFileInfo file(path);
    QDir directory = file.dir();
    // Each question mark matches exactly one character; Hidden is needed for names that begin with
    // a dot.
    const QStringList leftovers = directory.entryList({file.fileName() + QStringLiteral(".??????")},
                                                      QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers)
        directory.remove(name);
}

} // namespace pelora
