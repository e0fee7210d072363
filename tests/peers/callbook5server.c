/* Dummy server process for the stand-in service manager. Runs until SIGTERM, then takes a moment
 * to shut down, like a real service finishing its work. An optional first argument caps its
 * lifetime in seconds, so that one left behind by a crashed test still goes away. */
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t terminated;

static void on_term(int sig) {
    (void)sig;
    terminated = 1;
}

int main(int argc, char** argv) {
    struct sigaction sa = {0};
    sigset_t blocked, waiting;
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGTERM);
    if (argc > 1)
        alarm((unsigned)atoi(argv[1]));
    while (!terminated)
        sigsuspend(&waiting);
    struct timespec linger = {0, 300 * 1000 * 1000};
    nanosleep(&linger, NULL);
    return 0;
}
