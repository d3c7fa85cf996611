#include "base/ready.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One poll over real descriptors, as a service pass takes it, then what each
// part of the pass is told about the descriptor it would read.
TEST(Ready, OnlyDescriptorsWithInputOrTroubleAreRead) {
    int quiet[2], fed[2], hung[2], sock[2];
    ASSERT_EQ(pipe(quiet), 0);
    ASSERT_EQ(pipe(fed), 0);
    ASSERT_EQ(pipe(hung), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
    ASSERT_EQ(write(fed[1], "x", 1), 1);
    close(hung[1]); // the writer went away: a hang-up the reader must see

    struct pollfd fds[] = {
        {quiet[0], POLLIN, 0},  {fed[0], POLLIN, 0},
        {hung[0], POLLIN, 0},   {sock[0], POLLIN | POLLOUT, 0}, // writable, nothing to read
        {quiet[1], POLLOUT, 0},                                 // watched for writing only
    };
    ASSERT_GE(poll(fds, 5, 0), 0);
    const rlv_ready ready{fds, 5};

    struct Case {
        const char *what;
        int fd;
        bool read;
    } cases[] = {
        {"empty pipe", quiet[0], false},
        {"pipe with data", fed[0], true},
        {"pipe whose writer closed", hung[0], true},
        {"socket found writable only", sock[0], false},
        {"descriptor watched for writing only", quiet[1], true},
        {"descriptor not looked at (made since)", sock[1], true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ready_may_read(&ready, c.fd), c.read) << c.what;
        EXPECT_TRUE(ready_may_read(nullptr, c.fd)) << c.what << ", no look taken";
    }

    // What the sound server's loop takes over instead of polling again.
    EXPECT_EQ(ready_revents(&ready, fed[0], POLLIN), POLLIN);
    EXPECT_EQ(ready_revents(&ready, quiet[0], POLLIN), 0);
    EXPECT_EQ(ready_revents(&ready, hung[0], POLLIN) & POLLHUP, POLLHUP);
    EXPECT_EQ(ready_revents(&ready, sock[0], POLLIN | POLLOUT), POLLOUT);
    EXPECT_EQ(ready_revents(&ready, quiet[1], POLLIN), -1) << "looked at for writing only";
    EXPECT_EQ(ready_revents(&ready, sock[1], POLLIN), -1);
    EXPECT_EQ(ready_revents(nullptr, fed[0], POLLIN), -1);

    for (int fd : {quiet[0], quiet[1], fed[0], fed[1], hung[0], sock[0], sock[1]})
        close(fd);
}

} // namespace
