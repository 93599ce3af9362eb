#pragma once

namespace pelora {

// Chinese for the toolkit's own texts (standard buttons such as "确定"), in
// place before any dialog can appear. False when Qt's translation is missing;
// the program then runs with the toolkit's English texts.
bool installToolkitTranslations();

} // namespace pelora
