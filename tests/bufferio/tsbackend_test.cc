// The transport-stream back end over demultiplexers of small transport
// streams written here: stream names, ".time" names, addresses that are
// not live demultiplexers, the descriptor table and reads racing the
// demultiplexer's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "mpegts/bufferiots.h"
#include "mpegts/bufferiots.h"
#include "bufferio_testutil.h"
#include "mpegts/tsdemux.h"
#include "foundation/clock.h"
#include "ts_testutil.h"
#include "vxtest.h"

namespace {

BufferedIOTsInit& tsfs() {
  _tsInit();
  return *BufferedIOTsInit::singleton();
}

std::string streamName(void const* demux, int stream, char const* suffix = "") {
  char buf[96];
  snprintf(buf, sizeof buf, "tsfs:///%p/0/%d%s", demux, stream, suffix);
  return buf;
}

// A demultiplexer over a transport stream whose one stream (MPEG-2 video)
// carries payload, in PES packets of 2000 bytes.
struct BackEndDemux {
  vxtest::TempFile file{"tsbackend"};
  std::unique_ptr<TsDemux> demux;
  unsigned long long tsSize = 0;
  TsDemux* get() const { return demux.get(); }
  void reset() { demux.reset(); }
};

std::unique_ptr<BackEndDemux> makeDemux(std::vector<uint8_t> const& payload) {
  tstest::TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}});
  for (size_t at = 0, n = 0; at < payload.size(); at += n) {
    n = std::min<size_t>(2000, payload.size() - at);
    w.pes(0x100, 0xE0, 90000 + at, 0, std::vector<uint8_t>(payload.begin() + static_cast<long>(at),
                                                           payload.begin() + static_cast<long>(at + n)));
  }
  auto d = std::make_unique<BackEndDemux>();
  d->file.write(std::string(w.bytes.begin(), w.bytes.end()));
  d->tsSize = w.bytes.size();
  d->demux = std::make_unique<TsDemux>();
  EXPECT_TRUE(d->demux->open(d->file.path().c_str()));
  return d;
}

}  // namespace

// A stream opens for reading only; its reads are the stream's payload.
TEST(TsBackEnd, StreamNamesOpenForReading) {
  tsfs();
  std::vector<uint8_t> payload = biotest::pattern(5000, 51);
  auto demux = makeDemux(payload);
  std::string name = streamName(demux->get(), 0);
  EXPECT_EQ(BufferedIOTsInit::open(name.c_str(), 1, 0), -1);   // for writing
  int fd = BufferedIOTsInit::open(name.c_str(), 0, 0);
  ASSERT_GE(fd, 1);
  std::vector<uint8_t> buf(6000);
  EXPECT_EQ(BufferedIOTsInit::pread(fd, buf.data(), 3000, 0), 3000);
  EXPECT_EQ(BufferedIOTsInit::pread(fd, buf.data() + 3000, 3000, 3000), 2000);
  buf.resize(5000);
  EXPECT_EQ(buf, payload);
  EXPECT_EQ(BufferedIOTsInit::close(fd), 0);
  // A stream number outside the program opens, and reads nothing.
  fd = BufferedIOTsInit::open(streamName(demux->get(), 7).c_str(), 0, 0);
  ASSERT_GE(fd, 1);
  EXPECT_EQ(BufferedIOTsInit::pread(fd, buf.data(), 100, 0), 0);
  EXPECT_EQ(BufferedIOTsInit::close(fd), 0);
  BasicIOTypes::Info info;
  ASSERT_TRUE(tsfs().getInfo(name.c_str(), OsPathId(7), info));
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, static_cast<int64_t>(20 * demux->tsSize));
  EXPECT_EQ(info.id, OsPathId(7));
  EXPECT_EQ(info.sizeAdvice, BasicIOTypes::lgStripe);
}

// A ".time" name opens for writing, takes writes without keeping them and
// reads as empty; its information is now, with no-stripe advice.
TEST(TsBackEnd, TimeNames) {
  tsfs();
  std::string name = streamName(nullptr, 3, ".time");
  int fd = BufferedIOTsInit::open(name.c_str(), 1, 0);
  ASSERT_GE(fd, 1);
  char buf[16] = "abc";
  EXPECT_EQ(BufferedIOTsInit::pwrite(fd, buf, 3, 0), 3);
  EXPECT_EQ(BufferedIOTsInit::pread(fd, buf, 16, 0), 0);
  EXPECT_EQ(BufferedIOTsInit::close(fd), 0);
  long long before = Clock::now();
  BasicIOTypes::Info info;
  ASSERT_TRUE(tsfs().getInfo(name.c_str(), OsPathId(0), info));
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.sizeAdvice, BasicIOTypes::noStripe);
  EXPECT_GE(info.modTime, before);
  EXPECT_LE(info.modTime, Clock::now());
  EXPECT_EQ(info.createTime, info.modTime);
  EXPECT_FALSE(BufferedIOTsInit::isTimeName(".tim"));
  EXPECT_FALSE(BufferedIOTsInit::isTimeName("time"));
}

// An address that is not a live demultiplexer is refused without ever
// being followed: null, made up, freed, or pointing at other memory.
TEST(TsBackEnd, AddressesThatAreNotLiveDemultiplexersAreRefused) {
  tsfs();
  int notADemux = 42;
  void const* freed;
  {
    auto gone = makeDemux({1, 2, 3});
    freed = gone->get();
  }
  std::string const names[] = {
      "tsfs:///0x0/0/0", "tsfs:///(nil)/0/0", "tsfs:///0x1/0/0", "tsfs:///0xdeadbeef0000/0/0",
      "tsfs:///garbage/0/0", "tsfs:///", streamName(&notADemux, 0), streamName(freed, 0),
  };
  for (auto const& n : names) {
    errno = 0;
    EXPECT_EQ(BufferedIOTsInit::open(n.c_str(), 0, 0), -1) << n;
    BasicIOTypes::Info info;
    EXPECT_FALSE(tsfs().getInfo(n.c_str(), OsPathId(0), info)) << n;
    EXPECT_FALSE(info.exists) << n;
    EXPECT_TRUE(tsfs().exists(n.c_str()));
  }
}

// Descriptors count from 1 and are reused; bad ones are refused.
TEST(TsBackEnd, DescriptorTable) {
  tsfs();
  auto demux = makeDemux({1, 2, 3});
  std::string name = streamName(demux->get(), 0);
  int first = BufferedIOTsInit::open(name.c_str(), 0, 0);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(BufferedIOTsInit::close(first), 0);
  EXPECT_EQ(BufferedIOTsInit::open(name.c_str(), 0, 0), first);
  EXPECT_EQ(BufferedIOTsInit::close(first), 0);
  int const bad[] = {0, -1, 257, first};
  for (int fd : bad) {
    errno = 0;
    EXPECT_EQ(BufferedIOTsInit::close(fd), -1) << fd;
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(BufferedIOTsInit::pread(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(BufferedIOTsInit::pwrite(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(BufferedIOTsInit::fsync(fd), -1);
  }
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    int fd = BufferedIOTsInit::open(name.c_str(), 0, 0);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  EXPECT_LE(fds.size(), 256u);
  EXPECT_GE(fds.size(), 250u);
  for (int fd : fds) BufferedIOTsInit::close(fd);
  EXPECT_FALSE(tsfs().remove(name.c_str(), OsPathId(0), nullptr));
  EXPECT_FALSE(tsfs().rename(name.c_str(), OsPathId(0), "tsfs:///x", nullptr));
  bool ro = true;
  EXPECT_TRUE(tsfs().getProtection(ro, name.c_str(), OsPathId(0)));
  EXPECT_FALSE(ro);
  EXPECT_EQ(DirectoryIOTsInit::singleton()->getTotalSpace("tsfs:///"), 2199023255552ull);
  EXPECT_FALSE(DirectoryIOTsInit::singleton()->mkdir("tsfs:///d"));
}

// Reads hold the demultiplexer: destroying it waits for reads in progress,
// and reads after its end fail instead of touching it; closes racing reads
// never crash.
TEST(TsBackEnd, ReadsRaceTheDemultiplexersEndAndCloses) {
  tsfs();
  std::vector<uint8_t> payload = biotest::pattern(64 * 1024, 52);
  for (int round = 0; round < 20; ++round) {
    auto demux = makeDemux(payload);
    std::string name = streamName(demux->get(), 0);
    int fd = BufferedIOTsInit::open(name.c_str(), 0, 0);
    ASSERT_GE(fd, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
      std::vector<uint8_t> buf(4096);
      while (!stop.load()) {
        long n = BufferedIOTsInit::pread(fd, buf.data(), buf.size(), 1024);
        if (n == 4096 && memcmp(buf.data(), payload.data() + 1024, 4096) != 0) ++bad;
      }
    });
    waitMsec(1);
    demux->reset();
    long n = BufferedIOTsInit::pread(fd, payload.data(), 10, 0);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(BufferedIOTsInit::close(fd), 0);
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
  }
}

// Through the cache: a stream name reads the stream; the reported size is
// twenty times the transport stream's.
TEST(TsBackEnd, ThroughTheCache) {
  biotest::setupPools();
  tsfs();
  std::vector<uint8_t> payload = biotest::pattern(300000, 53);
  auto demux = makeDemux(payload);
  std::string name = streamName(demux->get(), 0);
  BufferedIO* r = BufferedIORegistry::instance().open(name.c_str(), BasicIOTypes::ro, BasicIOTypes::lgStripe,
                                                      BasicIOTypes::prNone);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size(), static_cast<long long>(20 * demux->tsSize));
  // The stream ends before the reported size: the read ends there.
  std::vector<uint8_t> buf(payload.size() + 1000);
  EXPECT_EQ(r->read(0, buf.data(), static_cast<int>(buf.size())), static_cast<int>(payload.size()));
  buf.resize(payload.size());
  EXPECT_EQ(buf, payload);
  r->release();
  EXPECT_EQ(BufferedIORegistry::instance().open(name.c_str(), BasicIOTypes::rw, BasicIOTypes::lgStripe,
                                                BasicIOTypes::prNone),
            nullptr);
}
