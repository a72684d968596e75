// The command connection's socket against real sockets on 127.0.0.1: bytes
// both ways, the bounded waits, a peer that goes away, and Close from another
// thread ending every wait.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "media/net/QmSocketer.h"
#include "support/Loopback.h"

namespace {

using media::CQmSocketer;
using testsupport::Fd;
using testsupport::LoopbackListener;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A connected pair: the client socket and the accepted server end.
struct Pair {
  // Members are destroyed in reverse order, so the server end closes first, then the client, and
  // the listener last.
  LoopbackListener listener;
  CQmSocketer client;
  Fd server;
  // A constructor has no result to return, so an early return leaves `server` invalid and Ok()
  // false; a test must check Ok() before it uses the pair. One thread is enough for both ends,
  // because the kernel completes the connect into the listen queue before Accept is called.
  explicit Pair(const CQmSocketer::Timing& t = {}) : client(t) {
    if (!listener.Valid()) return;
    if (client.Connect("127.0.0.1", listener.Port()) != 1) return;
    server = listener.Accept();
  }
  bool Ok() const { return server.Valid() && client.IsOpen(); }
};

TEST(Socketer, CarriesBytesBothWays) {
  Pair p;
  ASSERT_TRUE(p.Ok());
  const std::vector<uint8_t> out = {0x00, 0x00, 0x01, 0xFE, '0', '0', '1', '0', '0', '0', '8', '5', '0', '0', '0', 'C'};
  ASSERT_EQ(p.client.Send(out.data(), static_cast<int32_t>(out.size())), 1);
  std::vector<uint8_t> got(out.size());
  ASSERT_TRUE(testsupport::ReadExact(p.server.Get(), got.data(), got.size()));
  EXPECT_EQ(got, out);

  std::vector<uint8_t> in(100000);
  // 7 is odd, so the byte pattern repeats only every 256 bytes and a lost or shifted stretch shows
  // up in the comparison.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  // The write needs its own thread: 100000 bytes may exceed what the socket buffers hold, and
  // WriteAll would then block until the client reads.
  std::thread writer([&] { testsupport::WriteAll(p.server.Get(), in); });
  std::vector<uint8_t> back(in.size());
  int32_t total = 0;
  while (total < static_cast<int32_t>(back.size())) {
    // Recv may return fewer bytes than asked, so each pass asks only for the remainder. A result
    // of 0 ends the loop, so a stalled link fails the checks below instead of spinning.
    const int32_t n = p.client.Recv(back.data() + total, static_cast<int32_t>(back.size()) - total);
    if (n == 0) break;
    total += n;
  }
  writer.join();
  EXPECT_EQ(total, static_cast<int32_t>(in.size()));
  EXPECT_EQ(back, in);
}

TEST(Socketer, RecvOfASilentPeerGivesNothingAfterItsBoundedWait) {
  CQmSocketer::Timing t;
  t.recvWaitPolls = 20;  // 200 ms
  Pair p(t);
  ASSERT_TRUE(p.Ok());
  uint8_t b[32];
  const auto start = Clock::now();
  EXPECT_EQ(p.client.Recv(b, 32), 0);
  // The lower bound sits under the nominal 200 ms to leave room for timer rounding, yet still
  // proves that Recv did wait.
  EXPECT_GE(MsSince(start), 150);
  EXPECT_TRUE(p.client.IsOpen());
}

TEST(Socketer, ShortDataIsReturnedWhenThePeerGoesQuiet) {
  CQmSocketer::Timing t;
  t.recvPasses = 10;
  Pair p(t);
  ASSERT_TRUE(p.Ok());
  const std::vector<uint8_t> some = {1, 2, 3, 4, 5};
  ASSERT_TRUE(testsupport::WriteAll(p.server.Get(), some));
  uint8_t b[32] = {};
  // 32 bytes are asked for and five exist, so Recv has to stop waiting for the rest and report the
  // five. Silence alone does not count as a lost link.
  EXPECT_EQ(p.client.Recv(b, 32), 5);
  EXPECT_EQ(b[4], 5);
  EXPECT_TRUE(p.client.IsOpen());
}

TEST(Socketer, APeerThatClosesIsALostLinkAtOnce) {
  Pair p;  // the program's own bounds: a slow detection would take 1.5 s
  ASSERT_TRUE(p.Ok());
  const std::vector<uint8_t> some = {9, 8, 7};
  ASSERT_TRUE(testsupport::WriteAll(p.server.Get(), some));
  p.server.Reset();
  uint8_t b[32];
  const auto start = Clock::now();
  // The three bytes sent before the close must still be delivered, and the same call must also
  // notice the end of the stream.
  EXPECT_EQ(p.client.Recv(b, 32), 3);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(p.client.PeerGone());
  EXPECT_FALSE(p.client.IsOpen());
  EXPECT_EQ(p.client.Recv(b, 32), 0);
  // Sending to the gone peer fails instead of raising SIGPIPE.
  EXPECT_EQ(p.client.Send(b, 16), 0);
  // TCP often accepts the first write after a peer has closed and raises the signal on a later
  // one, so the send is repeated.
  EXPECT_EQ(p.client.Send(b, 16), 0);
}

TEST(Socketer, ConnectRefusesBadAddressesWithoutTrying) {
  // One DNS label may have at most 63 characters, so this name cannot be resolved.
  const std::string longName(64, 'a');
  struct Case {
    std::string host;
    int port;
  } cases[] = {{"127.0.0.1", 0},        {"127.0.0.1", -1}, {"127.0.0.1", 65536}, {"127.0.0.1", 70000},
               {longName, 80},          {"", 80},          {"no-such-host.invalid", 80},
               {"127.0.0.1", testsupport::UnusedPort()}};
  for (const Case& c : cases) {
    CQmSocketer s;
    const auto start = Clock::now();
    EXPECT_EQ(s.Connect(c.host, c.port), 0) << c.host << ":" << c.port;
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_FALSE(s.IsOpen());
    // Close must also be harmless on a socket that never connected.
    s.Close();
  }
}

TEST(Socketer, OperationsAfterCloseFailAtOnce) {
  Pair p;
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(p.client.Close(), 1);
  EXPECT_EQ(p.client.Close(), 1);
  uint8_t b[4] = {};
  const auto start = Clock::now();
  EXPECT_EQ(p.client.Recv(b, 4), 0);
  EXPECT_EQ(p.client.Send(b, 4), 0);
  EXPECT_LT(MsSince(start), 100);
  // The server sees the connection end.
  uint8_t x;
  EXPECT_FALSE(testsupport::ReadExact(p.server.Get(), &x, 1, std::chrono::seconds(5)));
}

// A listener whose queue is full: a further connect gets no answer.
struct SilentHost {
  LoopbackListener listener{0};
  std::vector<Fd> fillers;
  // Connects without ever accepting, so each success occupies a place in the listener's queue, and
  // the first failure shows that it is full. Short attempts keep that failing connect quick. False
  // means that the listener is invalid or all eight connects succeeded; the callers then skip
  // their test.
  bool Fill() {
    if (!listener.Valid()) return false;
    for (int i = 0; i < 8; ++i) {
      CQmSocketer::Timing quick;
      quick.connectAttempts = 3;
      quick.connectPauseMs = 10;
      auto s = std::make_unique<CQmSocketer>(quick);
      if (s->Connect("127.0.0.1", listener.Port()) != 1) return true;  // the queue is full
      kept.push_back(std::move(s));
    }
    return false;
  }
  // Keeps the connected sockets alive, since closing them would defeat the full queue.
  std::vector<std::unique_ptr<CQmSocketer>> kept;
};

TEST(Socketer, ConnectToAHostThatDoesNotAnswerEndsAfterItsBound) {
  SilentHost host;
  if (!host.Fill()) GTEST_SKIP() << "this kernel answers every connect";
  CQmSocketer s;
  const auto start = Clock::now();
  EXPECT_EQ(s.Connect("127.0.0.1", host.listener.Port()), 0);
  const int64_t ms = MsSince(start);
  // The lower bound shows that the default timing really waited for an answer and did not fail at
  // once.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 5000);
}

TEST(Socketer, CloseFromAnotherThreadEndsAWaitingConnect) {
  SilentHost host;
  if (!host.Fill()) GTEST_SKIP() << "this kernel answers every connect";
  CQmSocketer::Timing slow;
  slow.connectAttempts = 1000;  // would wait some 110 s
  // Declared before the future, so it is destroyed after it: the destructor of a std::async future
  // waits for the task, which still uses this socket.
  CQmSocketer s(slow);
  auto result = std::async(std::launch::async, [&] { return s.Connect("127.0.0.1", host.listener.Port()); });
  // The yield only invites the other thread to run. Close may come before or during the connect,
  // and the result must be 0 in either order.
  std::this_thread::yield();
  const auto start = Clock::now();
  s.Close();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_LT(MsSince(start), 5000);
}

TEST(Socketer, CloseFromAnotherThreadEndsAWaitingRecv) {
  CQmSocketer::Timing slow;
  slow.recvWaitPolls = 100000;  // some 1000 s
  Pair p(slow);
  ASSERT_TRUE(p.Ok());
  std::promise<void> started;
  auto result = std::async(std::launch::async, [&] {
    uint8_t b[32];
    // Signalled just before Recv, not from inside it, so Close may also arrive slightly before the
    // wait begins; that order must give 0 as well.
    started.set_value();
    return p.client.Recv(b, 32);
  });
  started.get_future().wait();
  p.client.Close();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
}

}  // namespace
