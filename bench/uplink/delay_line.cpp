// The propagation delay of bench_uplink's emulated link, for a kernel without netem: two
// TUN devices, one in the client's network namespace and one in the server's, and every
// packet read from one is written to the other a fixed time later, in order. Nothing is
// dropped or shaped here; the bottleneck and its queue are tc's, on the devices.
//   uplink_delay_line <client-device> <server-netns-path> <server-device> <one-way-ms>
// Prints "ready" once both devices exist; runs until it is killed.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

/// A TUN device (IP packets, no extra header) named `name` in the calling thread's
/// network namespace; it lives as long as the descriptor.
FileDescriptor openTun(const std::string& name) {
    FileDescriptor fd(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot open /dev/net/tun");
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    if (ioctl(fd.get(), TUNSETIFF, &request) < 0) {
        fail("cannot create " + name);
    }
    return fd;
}

struct Packet {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
};

/// One direction of the link.
class Direction {
public:
    Direction(int from, int to, Clock::duration delay) : from_(from), to_(to), delay_(delay) {}

    /// Takes every packet waiting on the source device.
    void read() {
        std::array<unsigned char, 65536> buffer{};
        while (true) {
            const ssize_t size = ::read(from_, buffer.data(), buffer.size());
            if (size <= 0) {
                return;
            }
            queue_.push_back({Clock::now() + delay_, {buffer.begin(), buffer.begin() + size}});
        }
    }
    /// Writes every packet whose time has come; a refused write loses the packet, as a
    /// link would.
    void write(Clock::time_point now) {
        while (!queue_.empty() && queue_.front().due <= now) {
            const auto& bytes = queue_.front().bytes;
            [[maybe_unused]] const ssize_t written = ::write(to_, bytes.data(), bytes.size());
            queue_.pop_front();
        }
    }
    /// When the next packet is due, if one waits.
    bool next(Clock::time_point& due) const {
        if (queue_.empty()) {
            return false;
        }
        due = queue_.front().due;
        return true;
    }

private:
    int from_;
    int to_;
    Clock::duration delay_;
    std::deque<Packet> queue_;
};

void run(const std::string& clientName, const std::string& serverNetns,
         const std::string& serverName, std::chrono::milliseconds oneWay) {
    const FileDescriptor client = openTun(clientName);
    {
        const FileDescriptor netns(open(serverNetns.c_str(), O_RDONLY | O_CLOEXEC));
        if (netns.get() < 0 || setns(netns.get(), CLONE_NEWNET) < 0) {
            fail("cannot enter " + serverNetns);
        }
    }
    const FileDescriptor server = openTun(serverName);
    std::printf("ready\n");
    std::fflush(stdout);

    Direction up(client.get(), server.get(), oneWay);
    Direction down(server.get(), client.get(), oneWay);
    std::array<pollfd, 2> fds{{{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}}};
    while (true) {
        const Clock::time_point now = Clock::now();
        up.write(now);
        down.write(now);
        Clock::time_point due = Clock::time_point::max();
        Clock::time_point candidate;
        if (up.next(candidate)) {
            due = std::min(due, candidate);
        }
        if (down.next(candidate)) {
            due = std::min(due, candidate);
        }
        timespec wait{};
        timespec* timeout = nullptr;
        if (due != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(due - Clock::now(), Clock::duration::zero()));
            wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            timeout = &wait;
        }
        if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
            fail("poll");
        }
        if (fds[0].revents & POLLIN) {
            up.read();
        }
        if (fds[1].revents & POLLIN) {
            down.read();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <client-device> <server-netns-path> <server-device> "
                     "<one-way-ms>\n",
                     argv[0]);
        return 2;
    }
    try {
        run(argv[1], argv[2], argv[3], std::chrono::milliseconds(std::stoi(argv[4])));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "uplink_delay_line: %s\n", error.what());
        return 1;
    }
}
