#pragma once

#include <QString>

namespace pelora {

// QSaveFile writes beside the file as "<name>.XXXXXX" and renames that over the
// file on commit; a process killed in between leaves it behind. Each save
// removes such leftovers of its own file first, so they never pile up.
void removeSaveLeftovers(const QString& path);

} // namespace pelora
