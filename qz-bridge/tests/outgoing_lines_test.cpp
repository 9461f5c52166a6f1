/*
 * Checks the rules of a queue that lets a producer write its own line when nothing else is going
 * out, and otherwise leaves the line to a writer task. An offer answered WriteNow makes the caller
 * the one writer until it reports through direct_done; a line handed out by take is likewise in
 * flight until written. The tests play both roles on one thread, so each interleaving is spelled
 * out by the order of the calls.
 */
#include "outgoing_lines.hpp"

#include <gtest/gtest.h>

using qz::bridge::detail::OutgoingLines;
using Offer = OutgoingLines::Offer;

TEST(OutgoingLines, TheRestOfAPartlyWrittenLineGoesBeforeLinesQueuedMeanwhile) {
  OutgoingLines q(32);
  q.add_sender();
  std::string a = "AAAAAAAAAA\n", b = "BB\n", c = "CC\n";
  ASSERT_EQ(q.offer(a), Offer::WriteNow);
  EXPECT_EQ(q.take(), std::nullopt);  // the writer task waits while a producer writes
  ASSERT_EQ(q.offer(b), Offer::Queued);
  // Of the 11 bytes of a, 4 were written, so the 7 left, six letters and the line end, must go out
  // before b or the peer would see two lines mixed.
  q.direct_done(a, 4, true);
  // Nobody is writing at this point, yet c may not be written directly, because it would overtake
  // the rest of a and b.
  ASSERT_EQ(q.offer(c), Offer::Queued);
  EXPECT_EQ(q.take(), "AAAAAA\n");
  EXPECT_EQ(q.take(), std::nullopt);  // one writer at a time
  q.written(true);
  EXPECT_EQ(q.take(), "BB\n");
  q.written(true);
  EXPECT_EQ(q.take(), "CC\n");
  q.written(true);
  EXPECT_FALSE(q.has_lines());
  std::string d = "D\n";
  EXPECT_EQ(q.offer(d), Offer::WriteNow);  // idle again: the next producer writes itself
  q.direct_done(d, 0, true);               // the socket took nothing: the writer task sends it all
  EXPECT_EQ(q.take(), "D\n");
}

TEST(OutgoingLines, HoldsAtMostItsCapacity) {
  OutgoingLines q(32);
  q.add_sender();
  std::string first = "0\n";
  ASSERT_EQ(q.offer(first), Offer::WriteNow);
  // The line being written directly takes no place: 32 more fit beside it, and the 33rd is
  // refused.
  for (int k = 1; k <= 32; ++k) {
    std::string line = std::to_string(k) + "\n";
    ASSERT_EQ(q.offer(line), Offer::Queued) << k;
  }
  std::string more = "33\n";
  EXPECT_EQ(q.offer(more), Offer::Full);
  EXPECT_FALSE(q.has_room());
  q.direct_done(first, first.size(), true);
  EXPECT_EQ(q.take(), "1\n");
  // A place is free as soon as take hands the line out, before written is called.
  EXPECT_TRUE(q.has_room());
  EXPECT_EQ(q.offer(more), Offer::Queued);
}

TEST(OutgoingLines, AFailedWriteDropsTheQueueAndRefusesMore) {
  // The failure is reported once by the producer and once by the writer task; both must leave the
  // queue in the same state.
  for (bool by_writer : {false, true}) {
    OutgoingLines q(32);
    q.add_sender();
    std::string a = "a\n", b = "b\n", c = "c\n";
    ASSERT_EQ(q.offer(a), Offer::WriteNow);
    ASSERT_EQ(q.offer(b), Offer::Queued);
    if (by_writer) {
      q.direct_done(a, a.size(), true);
      ASSERT_EQ(q.take(), "b\n");
      q.written(false);
    } else {
      q.direct_done(a, 1, false);
    }
    EXPECT_TRUE(q.failed());
    // Finished although its sender was never removed: a failure ends the queue without waiting for
    // senders.
    EXPECT_TRUE(q.finished());
    EXPECT_EQ(q.take(), std::nullopt);
    EXPECT_EQ(q.offer(c), Offer::Closed) << by_writer;
  }
}

TEST(OutgoingLines, EndsOnlyOnceDrainedAndEverySenderIsGone) {
  OutgoingLines q(32);
  q.add_sender();
  q.add_sender();
  std::string a = "a\n", b = "b\n";
  ASSERT_EQ(q.offer(a), Offer::WriteNow);
  ASSERT_EQ(q.offer(b), Offer::Queued);
  q.direct_done(a, a.size(), true);
  EXPECT_FALSE(q.remove_sender());
  // True tells the caller that the last sender has gone.
  EXPECT_TRUE(q.remove_sender());
  EXPECT_FALSE(q.finished());  // b is still to be written
  ASSERT_EQ(q.take(), "b\n");
  // Handing b out is not enough; the queue ends when its write is reported, so a writer that stops
  // on finished does not lose the line.
  EXPECT_FALSE(q.finished());
  q.written(true);
  EXPECT_TRUE(q.finished());
}
