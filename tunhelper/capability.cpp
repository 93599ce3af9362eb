/*
 * Raw system calls read and change the calling thread's capability sets, and a failed call is
 * answered as if the right were absent.
 */
#include "capability.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelora::tunhelper {

namespace {

constexpr unsigned net_admin_bit = 1u << CAP_NET_ADMIN; // in the first word

bool read_capabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
    // Version 3 spreads each set over two 32-bit words, hence the array of two; pid 0 means the
    // calling thread.
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

} // namespace

bool has_net_admin() {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2] = {};
    return read_capabilities(header, data) && (data[0].permitted & net_admin_bit) != 0;
}

bool pass_net_admin_to_children() {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2] = {};
    if (!read_capabilities(header, data) || (data[0].permitted & net_admin_bit) == 0)
        return false;
    data[0].effective |= net_admin_bit;
    // The kernel raises an ambient capability only when it is both permitted and inheritable, so
    // capset comes before prctl.
    data[0].inheritable |= net_admin_bit;
    if (syscall(SYS_capset, &header, data) != 0)
        return false;
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0;
}

} // namespace pelora::tunhelper
