// CAP_NET_ADMIN, the one right the helper is installed with: whether it has
// it, and handing it on to the `ip` commands it runs.
#pragma once

namespace pelora::tunhelper {

bool has_net_admin();

// Raises CAP_NET_ADMIN into the ambient set, which is what a program without
// file capabilities of its own (`ip`) keeps across exec.
bool pass_net_admin_to_children();

} // namespace pelora::tunhelper
