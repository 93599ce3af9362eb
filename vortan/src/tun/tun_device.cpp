#include "tun/tun_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vortan::tun {

int open_tun_device(const std::string& name) {
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int open_error = errno;
    const std::string rights = "needs administrator rights (CAP_NET_ADMIN): start Pelora as "
                               "administrator to use TUN mode";
    if (fd < 0) {
        int error = open_error;
        if (error == EACCES || error == EPERM)
            throw std::runtime_error("creating the TUN device " + name + " " + rights);
        if (error == ENOENT)
            throw std::runtime_error("/dev/net/tun does not exist: the kernel's tun module is "
                                     "not loaded (modprobe tun)");
        throw std::runtime_error(std::string("cannot open /dev/net/tun: ") + std::strerror(error));
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        int error = errno;
        close(fd);
        if (error == EPERM)
            throw std::runtime_error("creating the TUN device " + name + " " + rights);
        throw std::runtime_error("cannot create the TUN device " + name + ": " +
                                 std::strerror(error));
    }
    return fd;
}

} // namespace vortan::tun
