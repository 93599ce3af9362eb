/*
 * One blocking exchange per call with no result reported: a failed socket, connect or send just
 * ends it early, and the descriptor is still closed.
 */
#include "loopback_exchange.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora::fuzz {

void exchange_with_loopback(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that stops answering shows as a slow input rather than a hang.
    timeval limit{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < size) {
            // The server may close before taking all the input; without MSG_NOSIGNAL that would
            // raise SIGPIPE and end the process.
            auto n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        // Gives the server its end of input; one waiting for more bytes would otherwise hold the
        // read below until the timeout.
        shutdown(fd, SHUT_WR);
        char answer[4096];
        while (recv(fd, answer, sizeof answer, 0) > 0) {
        }
    }
    close(fd);
}

} // namespace pelora::fuzz
