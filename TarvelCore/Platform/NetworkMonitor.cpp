#include "Platform/NetworkMonitor.h"
#include "Platform/GioTypes.h"
#include "Platform/ThreadName.h"

#include <gio/gio.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tarvel {

namespace {

// A default route: destination 0.0.0.0/0 in the IPv4 table, ::/0 in the IPv6 table
// (the loopback device does not count).
bool hasDefaultRoute() {
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, dest, gateway, flags;
        in >> iface >> dest >> gateway >> flags;
        if (iface != "lo" && dest == "00000000") return true;
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string dest, destLen, src, srcLen, next, metric, refs, use, flags, iface;
        in >> dest >> destLen >> src >> srcLen >> next >> metric >> refs >> use >> flags >> iface;
        if (iface != "lo" && destLen == "00" && dest == std::string(32, '0')) return true;
    }
    return false;
}

// NetworkManager's "Metered": 1 (yes) and 3 (guessed yes) count as metered. No
// NetworkManager, or no system bus, reads as unmetered.
bool isMetered() {
    ensureGioTypes();
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.NetworkManager", "Metered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    bool metered = false;
    if (reply) {
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) {
            guint32 v = g_variant_get_uint32(boxed);
            metered = v == 1 || v == 3;
        }
        if (boxed) g_variant_unref(boxed);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return metered;
}

class SystemMonitor final : public NetworkMonitor {
public:
    explicit SystemMonitor(Handler handler) : handler_(std::move(handler)) {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd_ >= 0) {
            sockaddr_nl addr{};
            addr.nl_family = AF_NETLINK;
            addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~SystemMonitor() override {
        stopping_ = true;
        if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
        thread_.join();
        if (fd_ >= 0) close(fd_);
        for (int f : wake_)
            if (f >= 0) close(f);
    }

private:
    void report() {
        NetworkPath path = currentPath();
        if (last_ && *last_ == path) return;
        last_ = path;
        handler_(path);
    }
    void loop() {
        nameThisThread("td-network");
        report();
        while (!stopping_) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int n = poll(fds, 2, fd_ >= 0 ? 60000 : 5000);
            if (stopping_) return;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                char buffer[8192];
                while (recv(fd_, buffer, sizeof buffer, 0) > 0) {
                }
                // Routes settle over a burst of events; look once it has passed.
                poll(nullptr, 0, 200);
            }
            report();
        }
    }

    Handler handler_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::optional<NetworkPath> last_;
    std::thread thread_;
};

}  // namespace

NetworkPath NetworkMonitor::currentPath() {
    NetworkPath path;
    path.satisfied = hasDefaultRoute();
    path.expensive = path.satisfied && isMetered();
    return path;
}

std::unique_ptr<NetworkMonitor> NetworkMonitor::system(Handler handler) {
    return std::make_unique<SystemMonitor>(std::move(handler));
}

}  // namespace tarvel
