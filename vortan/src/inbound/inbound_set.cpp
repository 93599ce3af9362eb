/*
 * Keeps the listening ports in step with the settings. apply() turns the settings into one wish
 * per inbound, compares them with the stored ones, closes what differs and opens the replacements,
 * and enters them in ports_ only when all of them opened. On a failure it closes the new ports and
 * reopens the old ones. Changes to ports_ are made under mutex_, which bound_port() also takes.
 */
#include "inbound/inbound_set.h"

#include "core.h"
#include "inbound/inbound_port.h"

#include <vector>

namespace vortan {

std::map<std::string, InboundSet::Wish> InboundSet::wishes(const Settings& settings) {
    std::string address = "127.0.0.1";
    // Without allow_lan the bind address is ignored and the ports stay on loopback.
    if (settings.allow_lan)
        address = settings.bind_address.empty() || settings.bind_address == "*"
                      ? "0.0.0.0"
                      : settings.bind_address;
    return {{"mixed", {address, settings.mixed_port, inbound_mixed}},
            {"http", {address, settings.http_port, inbound_http}},
            {"socks", {address, settings.socks_port, inbound_socks5}}};
}

int InboundSet::bound_port(const std::string& inbound) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(inbound);
    // An inbound that is switched off has an entry with a null port, which also reads as 0.
    return it == ports_.end() || !it->second.second ? 0 : it->second.second->port();
}

void InboundSet::clear() {
    std::lock_guard lock(mutex_);
    ports_.clear();
}

std::optional<std::string> InboundSet::apply(const Settings& settings) {
    auto wanted = wishes(settings);
    std::vector<std::string> changed;
    for (const auto& [name, wish] : wanted) {
        auto it = ports_.find(name);
        auto current = it == ports_.end() ? Wish{} : it->second.first;
        if (!(current == wish) && !(current.port == 0 && wish.port == 0))
            changed.push_back(name);
    }
    if (changed.empty())
        return std::nullopt;
    // Close first: the same port may move to another address.
    auto previous = ports_;
    for (const auto& name : changed) {
        if (auto it = ports_.find(name); it != ports_.end() && it->second.second)
            it->second.second->close();
        // Locked for each erase only, so readers are not held up while ports are opened below.
        std::lock_guard lock(mutex_);
        ports_.erase(name);
    }
    auto& log = core_.log();
    std::optional<std::string> failure;
    std::vector<std::pair<std::string, Entry>> opened;
    for (const auto& name : changed) {
        const auto& wish = wanted.at(name);
        if (wish.port == 0) {
            // Stored without a port, so that the next apply() finds the wish already met.
            opened.push_back({name, {wish, nullptr}});
            continue;
        }
        try {
            auto port = InboundPort::open(core_, wish.address,
                                          static_cast<std::uint16_t>(wish.port), wish.protocols);
            opened.push_back({name, {wish, port}});
        } catch (const boost::system::system_error& error) {
            // An address that cannot be parsed ends up here too, since make_address() throws the
            // same type.
            failure = "cannot open the " + name + " port " + wish.address + ":" +
                      std::to_string(wish.port) + ": " + error.code().message();
            break;
        }
    }
    if (failure) {
        // The new ports go first because they may occupy an old one: if mixed has just taken the
        // port http used before, http could not be reopened.
        for (auto& [name, entry] : opened) {
            if (entry.second)
                entry.second->close();
        }
        for (const auto& name : changed) {
            auto it = previous.find(name);
            // Inbounds that were closed before have nothing to restore.
            if (it == previous.end() || it->second.first.port == 0)
                continue;
            const auto& wish = it->second.first;
            try {
                auto port = InboundPort::open(
                    core_, wish.address, static_cast<std::uint16_t>(wish.port), wish.protocols);
                std::lock_guard lock(mutex_);
                ports_[name] = {wish, port};
            } catch (const boost::system::system_error& error) {
                // The entry stays absent, so the inbound reads as closed and a later apply() that
                // wants it tries again.
                log.error("cannot reopen the " + name + " port " + std::to_string(wish.port) +
                          ": " + error.code().message());
            }
        }
        log.error(*failure);
        return failure;
    }
    std::lock_guard lock(mutex_);
    for (auto& [name, entry] : opened) {
        if (entry.second)
            log.info(name + " port listening on " + entry.first.address + ":" +
                     std::to_string(entry.second->port()));
        ports_[name] = entry;
    }
    return std::nullopt;
}

} // namespace vortan
