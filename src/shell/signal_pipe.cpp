/*
 * Turns termination signals into a Qt signal. The handler writes one byte to a non-blocking pipe,
 * and a socket notifier on the read end picks it up and emits caught(). The descriptors are
 * file-wide because a plain handler gets no object, so a single installed SignalPipe at a time can
 * use them.
 */
#include "shell/signal_pipe.h"

#include "base/log.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

static int g_pipe[2] = {-1, -1};

static void on_signal(int sig) {
    unsigned char b = (unsigned char)sig;
    ssize_t r = write(g_pipe[1], &b, 1);
    (void)r;
}

SignalPipe::SignalPipe(QObject *parent) : QObject(parent) {}

SignalPipe::~SignalPipe() {
    if (g_pipe[0] >= 0) {
        // Default actions return before the pipe closes, so no handler writes to a closed
        // descriptor.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

bool SignalPipe::install() {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier]() {
        unsigned char b = 0;
        if (read(g_pipe[0], &b, 1) != 1) return;
        // Just the first signal is reported.
        notifier->setEnabled(false);
        log_info("caught signal %d, shutting down", (int)b);
        emit caught((int)b);
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The session's end (a closed terminal, a logout) ends the program as
    // SIGTERM does.
    sigaction(SIGHUP, &sa, nullptr);
    return true;
}
