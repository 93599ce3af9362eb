/*
 * Sends and receives one datagram together with file descriptors carried as SCM_RIGHTS control
 * data. Both directions repeat a call that a signal interrupted. An empty text must not be sent,
 * because the receiver reads a length of 0 as the end of the stream.
 */
#include "tun/descriptor_passing.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace vortan::tun {

namespace {

// A request carries one descriptor; room for a few more tells a sender that
// attached too many from one that attached the right number.
constexpr std::size_t descriptors_taken = 4;

} // namespace

bool send_message(int socket, std::string_view text, int attached) {
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (attached >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN counts the header and the int without the trailing padding that CMSG_SPACE
        // reserved.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &attached, sizeof(int));
    }
    ssize_t sent;
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default ends
    // the process.
    while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(text.size());
}

std::optional<ReceivedMessage> receive_message(int socket, std::size_t limit) {
    // One byte beyond the limit reveals an overlong datagram: with a limit of 10, a 12-byte one
    // gives n = 11 and is marked truncated.
    std::string buffer(limit + 1, '\0');
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * descriptors_taken)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
        if (n == 0)
            errno = 0;
        return std::nullopt;
    }
    ReceivedMessage received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The header is taken off first: with 16 header bytes and a cmsg_len of 24, two 4-byte
        // descriptors follow.
        std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            received.descriptors.push_back(descriptor);
        }
    }
    auto size = static_cast<std::size_t>(n);
    // A truncated message is still returned with its descriptors, so that the caller can close
    // them.
    received.truncated = size > limit || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    received.text = buffer.substr(0, std::min(size, limit));
    return received;
}

} // namespace vortan::tun
