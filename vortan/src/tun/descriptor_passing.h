// Datagrams with descriptors attached (SCM_RIGHTS) over a SOCK_SEQPACKET Unix
// socket: how the TUN helper hands the device to the core and the core its
// sockets to the helper.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::tun {

// Sends `text` with `attached` (when not -1); false on failure (errno set).
bool send_message(int socket, std::string_view text, int attached = -1);

struct ReceivedMessage {
    std::string text;
    std::vector<int> descriptors; // received close-on-exec; the receiver closes them
    bool truncated = false;       // longer than `limit`, or more descriptors than taken
};

// The next datagram of at most `limit` bytes; nothing at the end of the
// stream or on failure (errno set, 0 at the end).
std::optional<ReceivedMessage> receive_message(int socket, std::size_t limit);

} // namespace vortan::tun
