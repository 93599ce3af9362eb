/*
 * Turns a device name into a non-blocking descriptor that carries IP packets, by opening the
 * kernel's TUN node and tying the descriptor to an interface with one ioctl. A lack of rights is
 * thrown as TunRightsError, apart from other failures, because TunMode answers that type alone by
 * starting the helper.
 */
#include "tun/tun_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vortan::tun {

int open_tun_device(const std::string& name, DeviceClaim claim) {
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const std::string rights =
        "creating the TUN device " + name + " needs administrator rights (CAP_NET_ADMIN)";
    if (fd < 0) {
        int error = errno;
        if (error == EPERM)
            throw TunRightsError(rights);
        // Without udev's rule the node is root's alone, which CAP_NET_ADMIN does not open.
        if (error == EACCES)
            throw TunRightsError(rights + ", and /dev/net/tun is open to root alone: make it "
                                          "readable and writable by all (chmod 0666 /dev/net/tun)");
        if (error == ENOENT)
            throw std::runtime_error("/dev/net/tun does not exist: the kernel's tun module is "
                                     "not loaded (modprobe tun)");
        throw std::runtime_error(std::string("cannot open /dev/net/tun: ") + std::strerror(error));
    }
    // Zeroed first, so the name stays terminated: strncpy copies at most 15 of the 16 bytes and
    // adds no terminator to a name that fills them.
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (claim == DeviceClaim::OnlyFresh)
        request.ifr_flags |= IFF_TUN_EXCL;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        // Kept before close(), which may overwrite errno.
        int error = errno;
        close(fd);
        // Opening the node can succeed without CAP_NET_ADMIN; creating the interface is then
        // refused here.
        if (error == EPERM)
            throw TunRightsError(rights);
        if (error == EBUSY && claim == DeviceClaim::OnlyFresh)
            throw std::runtime_error("a network device named " + name +
                                     " exists already: name another in tun.device");
        throw std::runtime_error("cannot create the TUN device " + name + ": " +
                                 std::strerror(error));
    }
    return fd;
}

} // namespace vortan::tun
