// POSIX side of the tools' interrupt watch: SIGINT and SIGTERM blocked in the
// program's threads and taken by one thread in sigwait, so that a signal is
// counted whichever thread the system would have picked for it.
#if !defined(_WIN32)

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/tool_support.h"

namespace qorvend::platform {

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
std::atomic<bool> watching{false};
pthread_t waiter;

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Only for a thread that unblocked the signals itself; ours never take this path.
extern "C" void countInterrupt(int) {
    interrupts.fetch_add(1);
}

extern "C" void* waitForInterrupts(void*) {
    const sigset_t set = interruptSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        // stopInterruptWatch clears the flag before it wakes this thread.
        if (!watching.load()) return nullptr;
        interrupts.fetch_add(1);
    }
}

}  // namespace

void startInterruptWatch() {
    if (watching.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = countInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The waiter is started with the signals blocked too: sigwait is what takes them.
    if (pthread_create(&waiter, nullptr, waitForInterrupts, nullptr) != 0) {
        // No thread: the handler counts them, in whichever thread unblocks them first.
        watching = false;
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void stopInterruptWatch() {
    if (!watching.exchange(false)) return;
    pthread_kill(waiter, SIGINT);  // ends the sigwait; the cleared flag says it is no interrupt
    pthread_join(waiter, nullptr);
}

int interruptCount() {
    return interrupts.load();
}

}  // namespace qorvend::platform

#endif
