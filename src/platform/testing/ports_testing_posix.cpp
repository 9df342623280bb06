// POSIX helpers of the port tests.
#if !defined(_WIN32)

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial_posix.h"
#include "platform/testing/ports_testing.h"

namespace qorvend::platform::testing {

namespace {

// Lets port tests run without serial hardware by building a raw pseudo-terminal pair: the test
// writes and reads at farEnd, while the code under test can open the other end by devicePath. The
// constructor opens both ends or leaves both at -1, and queries about speed, flow control and
// unread bytes go to deviceSide. Free functions look at the process itself through /proc, telling
// whether a thread sleeps in ppoll and how many descriptors are open. The file lock is a
// descriptor handed out as a token.
bool makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    farEnd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (farEnd < 0) return;
    const char* name = nullptr;
    if (grantpt(farEnd) != 0 || unlockpt(farEnd) != 0 || (name = ptsname(farEnd)) == nullptr) {
        close(farEnd);
        farEnd = -1;
        return;
    }
    devicePath = name;
    // Holding this end open also keeps farEnd readable when another opener of devicePath closes
    // it; on Linux, reads there fail with EIO once no device side is open.
    deviceSide = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Both ends need raw mode, or the line discipline would echo, buffer by line and translate
    // bytes in binary traffic.
    if (deviceSide < 0 || !makeRaw(deviceSide) || !makeRaw(farEnd)) {
        if (deviceSide >= 0) close(deviceSide);
        close(farEnd);
        deviceSide = farEnd = -1;
    }
}

PseudoTerminal::~PseudoTerminal() {
    hangUp();
    if (deviceSide >= 0) close(deviceSide);
}

void PseudoTerminal::hangUp() {
    // Resetting to -1 below lets the destructor call this again after an explicit hangUp without
    // closing a reused descriptor.
    if (farEnd >= 0) close(farEnd);
    farEnd = -1;
}

bool PseudoTerminal::send(const void* data, size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t n = write(farEnd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

size_t PseudoTerminal::receive(void* buffer, size_t count, int timeoutMs) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < count) {
        pollfd entry{farEnd, POLLIN, 0};
        // The timeout starts afresh on each pass, so it bounds the gap between arrivals, not the
        // whole call: with 50 ms, three bytes spaced 40 ms apart are all received.
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (entry.revents & POLLIN) == 0) break;
        const ssize_t n = read(farEnd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int PseudoTerminal::unreadAtDevice() const {
    int pending = 0;
    return ioctl(deviceSide, FIONREAD, &pending) == 0 ? pending : -1;
}

uint32_t PseudoTerminal::deviceSpeed() const {
    return serial::lineSpeed(deviceSide);
}

bool PseudoTerminal::takesAnyRate() const {
    return serial::takesAnyLineSpeed(deviceSide);
}

bool PseudoTerminal::deviceRtsCts() const {
    termios settings{};
    return tcgetattr(deviceSide, &settings) == 0 && (settings.c_cflag & CRTSCTS) != 0;
}

int currentThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

namespace {

// The number of the system call a thread sleeps in: the first field of its
// syscall file ("running" while it runs, then -1 here).
long sleepingSyscall(int threadId) {
    std::ifstream file("/proc/self/task/" + std::to_string(threadId) + "/syscall");
    long number = -1;
    // Text such as "running" makes the extraction store 0, which can be a real system call number,
    // so failure must return -1 explicitly.
    return file >> number ? number : -1;
}

// The number the kernel reports for a thread waiting in ppoll, learnt from a
// thread that does just that: under a user-mode emulator (32-bit code on a
// 64-bit kernel) it is the kernel's own number, not this program's SYS_ppoll.
long ppollAsReported() {
    static const long number = [] {
        int fds[2];
        if (pipe(fds) != 0) return static_cast<long>(SYS_ppoll);
        std::atomic<int> threadId{0};
        std::thread waiter([&] {
            threadId = currentThreadId();
            pollfd wanted{fds[0], POLLIN, 0};
            while (ppoll(&wanted, 1, nullptr, nullptr) < 0 && errno == EINTR) {
            }
        });
        long found = -1;
        for (int tries = 0; found < 0 && tries < 10000; ++tries) {
            if (threadId != 0) found = sleepingSyscall(threadId);
            if (found < 0) usleep(1000);
        }
        const char wake = 1;
        // The byte makes the pipe readable and ends the waiter's ppoll; without it, join would
        // block forever.
        while (write(fds[1], &wake, 1) < 0 && errno == EINTR) {
        }
        waiter.join();
        close(fds[0]);
        close(fds[1]);
        return found >= 0 ? found : static_cast<long>(SYS_ppoll);
    }();
    return number;
}

}  // namespace

bool threadWaitsInPoll(int threadId) {
    // The reference number is never negative, so a running or vanished thread, reported as -1,
    // cannot match.
    return sleepingSyscall(threadId) == ppollAsReported();
}

size_t openDescriptorCount() {
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;  // includes the directory's own descriptor, as every count does
}

intptr_t lockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // flock belongs to the open file description, so a second lockFile on the same path waits even
    // within this process.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void unlockFile(intptr_t token) {
    if (token >= 0) close(static_cast<int>(token));
}

}  // namespace qorvend::platform::testing

#endif
