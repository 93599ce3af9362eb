// Sends bytes to a server on 127.0.0.1, closes the sending half and reads the
// answer until the server closes, for harnesses of code that lives in sessions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora::fuzz {

void exchange_with_loopback(std::uint16_t port, const std::uint8_t* data, std::size_t size);

} // namespace pelora::fuzz
