// vxmediad's connections as a hostile local client meets them: half-sent
// and trickled records hold up nobody but their sender and are cut off;
// connections past the cap get a clear refusal; sizes and counts that claim
// more than a request carries allocate nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "remoteserver_testutil.h"
#include "vxmovietypes.h"

namespace {

using remotetest::RawClient;
using remotetest::Vxmediad;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the server, for bytes no RPC client sends.
class RawSocket {
public:
  explicit RawSocket(unsigned port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(std::string const& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server closed the connection within the seconds given.
  bool closedWithin(int seconds) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

private:
  int fd_ = -1;
};

// A call record of the server's program: record mark, call header without
// credentials, then the argument words.
std::string callRecord(uint32_t xid, uint32_t proc, std::vector<uint32_t> const& args = {}) {
  std::vector<uint32_t> words = {xid, 0, 2, 0x31D1, 1, proc, 0, 0, 0, 0};
  words.insert(words.end(), args.begin(), args.end());
  std::string out;
  auto put = [&out](uint32_t w) {
    uint32_t const n = htonl(w);
    out.append(reinterpret_cast<char const*>(&n), sizeof n);
  };
  put(0x80000000u | static_cast<uint32_t>(4 * words.size()));
  for (uint32_t w : words) put(w);
  return out;
}

// Seconds a ping through the client took, or a large number when it failed.
double pingSeconds(CLIENT* client) {
  Clock::time_point const t0 = Clock::now();
  uint* r = vxmoviepingremotehost_1(nullptr, client);
  return r && *r == 0 ? std::chrono::duration<double>(Clock::now() - t0).count() : 1e9;
}

TEST(RemoteConnections, HalfSentAndTrickledRecordsDelayNoOtherClient) {
  Vxmediad server({"--debug", "remoteMediaApiRecordTimeout=2"});
  ASSERT_NE(server.port(), 0u);
  // 8 bytes of a 44-byte record, and then nothing.
  RawSocket half(server.port());
  ASSERT_TRUE(half.ok());
  ASSERT_TRUE(half.send(callRecord(1, 103).substr(0, 8)));
  // A whole record, one byte a second.
  RawSocket slow(server.port());
  ASSERT_TRUE(slow.ok());
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    std::string const rec = callRecord(2, 103);
    for (size_t i = 0; i < rec.size() && !done && slow.send(rec.substr(i, 1)); ++i)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  });

  RawClient other(server.port());
  ASSERT_NE(other.get(), nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_LT(pingSeconds(other.get()), 1.0) << "call " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Neither record is whole within the limit: both connections are closed.
  EXPECT_TRUE(half.closedWithin(5));
  EXPECT_TRUE(slow.closedWithin(5));
  done = true;
  trickle.join();
  EXPECT_LT(pingSeconds(other.get()), 1.0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(vxtest::countOf(server.log(), "a record took longer than 2 s; connection closed"), 2u) << server.log();
}

TEST(RemoteConnections, ConnectionsPastTheCapGetASystemError) {
  Vxmediad server({"--max-connections", "2"});
  ASSERT_NE(server.port(), 0u);
  auto first = std::make_unique<RawClient>(server.port());
  RawClient second(server.port());
  EXPECT_LT(pingSeconds(first->get()), 1.0);
  EXPECT_LT(pingSeconds(second.get()), 1.0);
  {
    RawClient third(server.port());
    ASSERT_NE(third.get(), nullptr);
    EXPECT_EQ(vxmoviepingremotehost_1(nullptr, third.get()), nullptr);
    EXPECT_EQ(third.status(), RPC_SYSTEMERROR);
  }
  // A connection that ends gives its place to the next.
  first.reset();
  bool served = false;
  for (int i = 0; i < 30 && !served; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawClient next(server.port());
    served = vxmoviepingremotehost_1(nullptr, next.get()) != nullptr;
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(vxtest::contains(server.log(), "refused: 2 connections are served, the most allowed")) << server.log();
}

// The error code of a sized answer, which is released.
template <class Out> int sizedCode(Out* r, xdrproc_t free) {
  if (!r) return -1;
  int const code = r->errCode;
  xdr_free(free, reinterpret_cast<char*>(r));
  return code;
}

int readFrameCode(CLIENT* c, unsigned handle, int size) {
  readFrame_data d{0, handle, 0, 0, size};
  return sizedCode(vxmoviereadframe_1(&d, c), reinterpret_cast<xdrproc_t>(&xdr_opaqueAndErrCode_out));
}

TEST(RemoteConnections, HugeBufferSizesAllocateNothing) {
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  vxMovieCreate_data create{0};
  uint* made = vxmoviecreate_1(&create, client.get());
  ASSERT_NE(made, nullptr);
  unsigned const movie = *made;
  unsigned const bad = movie + 1000;
  long const peakBefore = server.statusKb("VmPeak");
  ASSERT_GT(peakBefore, 0);

  struct Row {
    char const* what;
    std::function<int(CLIENT*, unsigned, int)> call;
  } const rows[] = {
      {"readFrame", &readFrameCode},
      {"getPath",
       [](CLIENT* c, unsigned h, int size) {
         getPath_data d{0, h, 0, size};
         return sizedCode(vxmoviegetpath_1(&d, c), reinterpret_cast<xdrproc_t>(&xdr_stringAndErrCode_out));
       }},
      {"getUmid",
       [](CLIENT* c, unsigned h, int size) {
         getUmid_data d{0, h, size};
         return sizedCode(vxmoviegetumid_1(&d, c), reinterpret_cast<xdrproc_t>(&xdr_stringAndErrCode_out));
       }},
      {"getFrameData",
       [](CLIENT* c, unsigned h, int size) {
         getFrameData_data d{0, h, 0, 0, 1, 0, size};
         return sizedCode(vxmoviegetframedata_1(&d, c), reinterpret_cast<xdrproc_t>(&xdr_opaqueAndErrCode_out));
       }},
  };
  for (Row const& row : rows) EXPECT_EQ(row.call(client.get(), bad, INT_MAX), vxMovieErrInvalidHandle) << row.what;
  // A real movie takes at most what a reply can carry.
  for (Row const& row : rows) EXPECT_NE(row.call(client.get(), movie, INT_MAX), -1) << row.what;
  long const peakAfter = server.statusKb("VmPeak");
  EXPECT_LT(peakAfter - peakBefore, 256 * 1024) << "kB of address space the calls took";
  EXPECT_EQ(server.stop(), 0);
}

// The argument words of a record as a client's stub would send them.
struct RawWords {
  std::vector<uint32_t> words;
};

bool_t putWords(XDR* x, RawWords* w) {
  for (uint32_t& word : w->words)
    if (!xdr_u_int(x, &word)) return FALSE;
  return TRUE;
}

// The words routine puts on the wire for args.
template <class A> std::vector<uint32_t> wordsOf(bool_t (*routine)(XDR*, A*), A& args) {
  std::vector<uint32_t> words(64);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(words.data()), static_cast<u_int>(4 * words.size()), XDR_ENCODE);
  bool const ok = routine(&x, &args);
  words.resize(ok ? xdr_getpos(&x) / 4 : 0);
  xdr_destroy(&x);
  for (uint32_t& w : words) w = ntohl(w);
  return words;
}

TEST(RemoteConnections, CountsBeyondTheRecordAreRefusedCheaply) {
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  EXPECT_LT(pingSeconds(client.get()), 1.0);
  long const peakBefore = server.statusKb("VmPeak");
  long const rssBefore = server.statusKb("VmHWM");

  // Each record is a real one with one byte of data or value, whose count
  // then claims the protocol's whole bound.
  char byte = 'x';
  writeFrame_data frame{};
  frame.data.dataOrNull_u.data.data_len = 1;
  frame.data.dataOrNull_u.data.data_val = &byte;
  setFrameData_data frameData{};
  frameData.data.dataOrNull_u.data.data_len = 1;
  frameData.data.dataOrNull_u.data.data_val = &byte;
  setMovieProperty_data prop{};
  prop.prop.name = const_cast<char*>("title");
  prop.prop.value.value_len = 1;
  prop.prop.value.value_val = &byte;
  struct Row {
    char const* what;
    unsigned proc;
    std::vector<uint32_t> words;
    size_t countAt;  // from the end
    uint32_t count;
  } const rows[] = {
      {"writeFrame", 166, wordsOf(&xdr_writeFrame_data, frame), 2, VX_FRAME_DATA_MAX},
      {"setFrameData", 150, wordsOf(&xdr_setFrameData_data, frameData), 2, VX_FRAME_DATA_MAX},
      {"setMovieProperty", 154, wordsOf(&xdr_setMovieProperty_data, prop), 3, VX_PROPERTY_MAX},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_GT(row.words.size(), row.countAt);
    RawWords raw{row.words};
    ASSERT_EQ(raw.words[raw.words.size() - row.countAt], 1u);
    raw.words[raw.words.size() - row.countAt] = row.count;
    Clock::time_point const t0 = Clock::now();
    timeval const wait{10, 0};
    clnt_stat const stat = clnt_call(client.get(), row.proc, reinterpret_cast<xdrproc_t>(&putWords), &raw,
                                     reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(&xdr_void)), nullptr, wait);
    EXPECT_EQ(stat, RPC_CANTDECODEARGS);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0);
  }
  EXPECT_LT(pingSeconds(client.get()), 1.0);
  EXPECT_LT(server.statusKb("VmPeak") - peakBefore, 16 * 1024) << "kB of address space the records took";
  EXPECT_LT(server.statusKb("VmHWM") - rssBefore, 16 * 1024) << "kB of memory the records took";
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
