/*
 * Tests the channel pair: a sender that can be copied or moved into a thread, and a receiver whose
 * calls report through RecvStatus why no value came. Values arrive in send order, and the receiver
 * tells Empty, TimedOut and Closed apart. Closed comes only once no open sender is left, and send
 * returns false after the receiver is destroyed.
 */
#include "platform/chan.h"

#include <gtest/gtest.h>

#include <thread>

namespace brisken::chan {
namespace {

TEST(Channel, DeliversInOrderThenReportsTheEnd) {
    auto [tx, rx] = channel<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) tx.send(i);
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    RecvStatus status;
    // The sender was moved into the thread's lambda and is destroyed when the producer ends, so
    // after join recv returns at once with Closed.
    EXPECT_FALSE(rx.recv(&status));
    EXPECT_EQ(status, RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("b"));
}

TEST(Channel, TryRecvAndTimeoutsDistinguishEmptyFromClosed) {
    auto [tx, rx] = channel<int>();
    RecvStatus status;
    EXPECT_FALSE(rx.try_recv(&status));
    EXPECT_EQ(status, RecvStatus::Empty);
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(10), &status));
    EXPECT_EQ(status, RecvStatus::TimedOut);
    // Closing one copy leaves the channel open: the other copy still delivers 7, and only closing
    // it too yields Closed.
    auto copy = tx;
    tx.close();
    copy.send(7);
    EXPECT_EQ(rx.try_recv(), 7);
    copy.close();
    EXPECT_FALSE(rx.try_recv(&status));
    EXPECT_EQ(status, RecvStatus::Closed);
}

}  // namespace
}  // namespace brisken::chan
