#include "helper_session.h"

#include "capability.h"
#include "tun/helper_protocol.h"
#include "tun/tun_device.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora::tunhelper {

namespace vt = vortan::tun;

namespace {

std::string error_answer(const std::string& reason) {
    return std::string(vt::helper::error_prefix) + reason;
}

bool is_ip_socket(int descriptor) {
    int domain = 0;
    socklen_t size = sizeof domain;
    return getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
           (domain == AF_INET || domain == AF_INET6);
}

} // namespace

int HelperSession::run() {
    while (auto message = next_message()) {
        answer(*message);
        for (int descriptor : message->descriptors)
            close(descriptor);
    }
    undo();
    return 0;
}

std::optional<vt::ReceivedMessage> HelperSession::next_message() {
    // The ending signals are blocked but for this wait, so one arriving
    // between requests still ends the wait and the helper undoes its work.
    sigset_t open_for_signals;
    sigemptyset(&open_for_signals);
    pollfd wanted{socket_, POLLIN, 0};
    if (ppoll(&wanted, 1, nullptr, &open_for_signals) <= 0)
        return std::nullopt;
    return vt::receive_message(socket_, vt::helper::max_message);
}

void HelperSession::answer(const vt::ReceivedMessage& message) {
    auto request = message.truncated ? std::nullopt : vt::helper::parse_request(message.text);
    bool marks = request && request->kind == vt::helper::RequestKind::Mark;
    // A mark request brings one IP socket along, an open request nothing.
    bool attachments_fit =
        marks ? message.descriptors.size() == 1 && is_ip_socket(message.descriptors.front())
              : message.descriptors.empty();
    std::string reply;
    int device = -1;
    if (!request || !attachments_fit)
        reply = error_answer("refused: not a request this helper serves");
    else if (!has_net_admin())
        reply = vt::helper::no_capability_answer;
    else if (marks)
        reply = mark(message.descriptors.front());
    else if (opened_)
        reply = error_answer("refused: the device is open already");
    else
        reply = open(request->network, device);
    vt::send_message(socket_, reply, device);
    if (device >= 0)
        close(device);
}

std::string HelperSession::open(const vt::DeviceNetwork& network, int& device) {
    if (!pass_net_admin_to_children())
        return error_answer("cannot hand CAP_NET_ADMIN on to ip");
    auto plan = vt::plan_network(network);
    // A crashed run's rules go first: a core killed while its helper was
    // killed too left them.
    for (const auto& command : plan.leftovers)
        for (int i = 0; i < 16 && !vt::run_ip(command); ++i) {
        }
    try {
        device = vt::open_tun_device(network.device, vt::DeviceClaim::OnlyFresh);
    } catch (const std::exception& error) {
        return error_answer(error.what());
    }
    opened_ = plan;
    // Removes the rules should this helper be killed before it can.
    watchdog_ = vt::start_watchdog(plan.teardown);
    for (const auto& command : plan.setup) {
        auto failure = vt::run_ip(command);
        // A system without IPv6 has no IPv6 traffic to capture.
        if (failure && command[0] == "-6")
            continue;
        if (failure) {
            undo();
            close(device);
            device = -1;
            return error_answer(*failure);
        }
    }
    return std::string(vt::helper::ok_answer);
}

std::string HelperSession::mark(int socket) {
    std::uint32_t mark = vt::bypass_mark;
    if (setsockopt(socket, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return error_answer(std::string("cannot mark the socket: ") + std::strerror(errno));
    return std::string(vt::helper::ok_answer);
}

void HelperSession::undo() {
    if (!opened_)
        return;
    vt::stop_watchdog(watchdog_);
    for (const auto& command : opened_->teardown)
        vt::run_ip(command);
    opened_.reset();
}

} // namespace pelora::tunhelper
