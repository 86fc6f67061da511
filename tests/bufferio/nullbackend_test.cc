// The null back end: a sink that keeps only sizes, in a table of 256
// descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferionull.h"
#include "bufferio_testutil.h"
#include "vxtest.h"

namespace {

// The initialisation has to come before singleton() is dereferenced. Tests that use just the
// static calls run this first as well.
BufferedIONullInit& nullfs() {
  _nullInit();
  return *BufferedIONullInit::singleton();
}

}  // namespace

// A write moves the size up to its end but never down: 1000 + 100 gives 1100, and 10 bytes at 0
// leave that alone. After truncation to 50, a write of no bytes at 60 still moves the size to 60.
TEST(NullBackEnd, SizesOfWritesAndTruncation) {
  nullfs();
  int fd = BufferedIONullInit::open("nullfs:///sizes", 0, 0);
  ASSERT_GE(fd, 0);
  struct Step {
    char op;
    unsigned long long a, b;
    long long size;
  } const steps[] = {
      {'w', 1000, 100, 1100}, {'w', 0, 10, 1100}, {'t', 50, 0, 50}, {'w', 60, 0, 60},
  };
  // In a step, a is the offset or the new size and b the byte count, while pwrite takes the count
  // before the offset. The buffer may be null, since no data is kept.
  for (auto const& s : steps) {
    if (s.op == 'w')
      EXPECT_EQ(BufferedIONullInit::pwrite(fd, nullptr, s.b, s.a), static_cast<long>(s.b));
    else
      EXPECT_EQ(BufferedIONullInit::ftruncate(fd, s.a), 0);
    EXPECT_EQ(BufferedIONullInit::sizeOf(fd), s.size);
  }
  char buf[10];
  // Reads answer 0, as at the end of a file, although the size is 60 at this point.
  EXPECT_EQ(BufferedIONullInit::pread(fd, buf, 10, 0), 0);
  EXPECT_EQ(BufferedIONullInit::fsync(fd), 0);
  BasicIOTypes::Info info;
  ASSERT_TRUE(nullfs().getInfo("nullfs:///sizes", OsPathId(0), info));
  EXPECT_EQ(info.size, 60);
  EXPECT_EQ(info.type, BasicIOTypes::fileType);
  EXPECT_EQ(BufferedIONullInit::close(fd), 0);
  // The name is known just as long as an entry is open, so closing the only descriptor makes it
  // disappear.
  EXPECT_FALSE(nullfs().exists("nullfs:///sizes"));
}

// Every open entry of one name shares one size; it survives the close of
// any entry but the last.
TEST(NullBackEnd, OpensOfOneNameShareTheSize) {
  nullfs();
  int a = BufferedIONullInit::open("nullfs:///shared", 0, 0);
  int b = BufferedIONullInit::open("nullfs:///shared", 0, 0);
  int c = BufferedIONullInit::open("nullfs:///shared", 0, 0);
  ASSERT_GE(a, 0);
  ASSERT_NE(a, b);
  // The write goes through b and is seen through a. Closing a, the entry opened first, must then
  // leave the 500 in place for the others.
  BufferedIONullInit::pwrite(b, nullptr, 500, 0);
  EXPECT_EQ(BufferedIONullInit::sizeOf(a), 500);
  EXPECT_EQ(BufferedIONullInit::close(a), 0);
  EXPECT_EQ(BufferedIONullInit::sizeOf(b), 500);
  // One byte at offset 700 ends at 701, and this size has to outlive the close of b as well.
  BufferedIONullInit::pwrite(c, nullptr, 1, 700);
  EXPECT_EQ(BufferedIONullInit::sizeOf(b), 701);
  EXPECT_TRUE(nullfs().exists("nullfs:///shared"));
  EXPECT_EQ(BufferedIONullInit::close(b), 0);
  EXPECT_EQ(BufferedIONullInit::sizeOf(c), 701);
  EXPECT_EQ(BufferedIONullInit::close(c), 0);
  EXPECT_FALSE(nullfs().exists("nullfs:///shared"));
  BasicIOTypes::Info info;
  EXPECT_FALSE(nullfs().getInfo("nullfs:///shared", OsPathId(0), info));
}

// The table holds 256 open files; descriptors that are out of range or
// free are refused.
TEST(NullBackEnd, TableLimitAndBadDescriptors) {
  nullfs();
  std::vector<int> fds;
  // More attempts than the table has places, each under its own name, so the loop must run into
  // the limit. errno is read straight after the failed open, before another call can change it.
  for (int i = 0; i < 300; ++i) {
    int fd = BufferedIONullInit::open(("nullfs:///many" + std::to_string(i)).c_str(), 0, 0);
    if (fd < 0) {
      EXPECT_EQ(errno, EMFILE);
      break;
    }
    fds.push_back(fd);
  }
  EXPECT_LE(fds.size(), 256u);
  EXPECT_GE(fds.size(), 200u);   // the other tests may hold a few
  EXPECT_EQ(BufferedIONullInit::open("nullfs:///one-more", 0, 0), -1);
  for (int fd : fds) EXPECT_EQ(BufferedIONullInit::close(fd), 0);
  // One value below the range, the first one past the table, one far outside, and an index that is
  // in range but was closed just above.
  int const bad[] = {-1, 256, 100000, fds.front()};
  for (int fd : bad) {
    // Cleared each time so that EBADF left by the previous descriptor cannot pass for a new one.
    errno = 0;
    EXPECT_EQ(BufferedIONullInit::close(fd), -1) << fd;
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(BufferedIONullInit::pwrite(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(BufferedIONullInit::pread(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(BufferedIONullInit::ftruncate(fd, 0), -1);
    EXPECT_EQ(BufferedIONullInit::fsync(fd), -1);
    EXPECT_EQ(BufferedIONullInit::sizeOf(fd), -1);
  }
}

TEST(NullBackEnd, DescriptorAnswers) {
  BufferedIONullInit& n = nullfs();
  EXPECT_TRUE(n.isValidFilename("nullfs:///x"));
  EXPECT_FALSE(n.isValidFilename("/x"));
  EXPECT_STREQ(n.getType(), "null");
  EXPECT_TRUE(n.remove("nullfs:///x", OsPathId(0), nullptr));
  EXPECT_FALSE(n.rename("nullfs:///x", OsPathId(0), "nullfs:///y", nullptr));
  char const* p = "nullfs:///dir/name";
  EXPECT_EQ(n.getAbsolutePath(p), p);
  EXPECT_STREQ(n.filePart(p), "name");
  DirectoryIONullInit* d = DirectoryIONullInit::singleton();
  // 2199023255552 is 2 to the power of 41, or 2 TiB: a fixed answer for total and available space
  // alike.
  EXPECT_EQ(d->getTotalSpace("nullfs:///"), 2199023255552ull);
  EXPECT_EQ(d->getAvailableSpace("nullfs:///"), 2199023255552ull);
  // mkdir reports success without creating anything that could be listed, so openDir on the same
  // path gives null.
  EXPECT_TRUE(d->mkdir("nullfs:///d"));
  EXPECT_FALSE(d->rmdir("nullfs:///d", nullptr));
  EXPECT_EQ(DirectoryIORegistry::instance().openDir("nullfs:///d"), nullptr);
  EXPECT_EQ(DirectoryIORegistry::getTotalSpace("nullfs:///any"), 2199023255552ull);
}

// Through the cache: the sink takes writes, keeps the size and reads as
// empty.
TEST(NullBackEnd, ThroughTheCache) {
  biotest::setupPools();
  nullfs();
  BufferedIO* w = BufferedIORegistry::instance().open("nullfs:///cached", BasicIOTypes::cr,
                                                      BasicIOTypes::noStripe, BasicIOTypes::prNone);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> data = biotest::pattern(100, 41);
  ASSERT_TRUE(w->write(1000, data.data(), 100));
  // The size is checked at the sink, so what the cache holds has to be flushed out first.
  EXPECT_EQ(w->flush(true), 0);
  int fd = static_cast<int>(w->getOsFd());
  EXPECT_EQ(BufferedIONullInit::sizeOf(fd), 1100);
  ASSERT_TRUE(w->write(0, data.data(), 10));
  EXPECT_EQ(w->flush(true), 0);
  EXPECT_EQ(BufferedIONullInit::sizeOf(fd), 1100);
  // The truncation must reach both the sink and the size that the cached file reports.
  EXPECT_TRUE(w->truncate(50));
  EXPECT_EQ(BufferedIONullInit::sizeOf(fd), 50);
  EXPECT_EQ(w->size(), 50);
  w->release();
}
