// The controller's credential: a secret the client hands over in config.yaml
// and sends back as "Authorization: Bearer <secret>" on every request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vortan {

// The top-level `secret` of the YAML file at `path`; empty when the file, the
// member or a usable text is missing.
std::string read_controller_secret(const std::filesystem::path& path);

// Whether an Authorization header carries `secret` as its bearer token. The
// comparison takes the same time wherever the texts differ.
bool bearer_matches(std::string_view authorization, std::string_view secret);

} // namespace vortan
