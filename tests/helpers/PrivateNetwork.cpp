#include "PrivateNetwork.h"

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test
{
bool isolateNetwork (const std::string& folderForResolvConf)
{
    if (unshare (CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;

    // Mounts made from here on stay in this namespace.
    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;

    const int fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up =
        fd >= 0 && ioctl (fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags |= IFF_UP, ioctl (fd, SIOCSIFFLAGS, &request) == 0);

    if (fd >= 0)
        close (fd);

    if (!up)
        return false;

    // One attempt with a long time-out: a name server that never answers keeps a lookup waiting.
    const auto resolvConf = folderForResolvConf + "/resolv.conf";
    auto* file = std::fopen (resolvConf.c_str(), "w");

    if (file == nullptr)
        return false;

    const bool written = std::fputs ("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n", file) >= 0;

    if (std::fclose (file) != 0 || !written)
        return false;

    return mount (resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace orvex::test
