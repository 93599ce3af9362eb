// The process's limit on open descriptors, which bounds how many connections
// the core can carry at once.
#pragma once

#include <cstdint>

namespace vortan {

// Raises the soft limit to the hard one and returns the soft limit in force.
// Every tunnel holds two sockets and, while bytes move, a pipe pair; desktop
// sessions start programs with a soft limit of 1024, which a browser's
// connections alone can exhaust. Epoll has no limit of its own to respect.
std::uint64_t raise_descriptor_limit();

} // namespace vortan
