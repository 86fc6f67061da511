// Virtual arrays and the file-fed bit parser over real files: a QuickTime
// sample-size table built here and relocated to the end of a copy of the
// file, two clients working on a table while a third moves it, and a
// start-code count through a file-system file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "vxtest.h"
#include "streams/filebcp.h"
#include "virtualarray_testutil.h"

namespace {

using vatest::U32Array;
using vatest::beAt;
using vatest::client;
using vxtest::str;

std::string be32(uint32_t v) { return vatest::beWords({v}); }
std::string atom(char const* type, std::string const& payload) {
  return be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

// A QuickTime movie of 500 frames as a writer lays it out: ftyp, mdat with
// the frames, then moov/trak/mdia/minf/stbl with the sample-size table.
struct QtFixture {
  std::vector<uint32_t> sizes;
  std::string file;

  QtFixture() {
    std::mt19937 rng(25);
    for (unsigned i = 0; i < 500; ++i) sizes.push_back(i % 12 == 0 ? 20000 + rng() % 5000 : 800 + rng() % 4000);
    size_t total = 0;
    for (uint32_t s : sizes) total += s;
    std::string stsz = be32(0) + be32(0) + be32(static_cast<uint32_t>(sizes.size())) + vatest::beWords(sizes);
    std::string stbl = atom("stbl", atom("stsd", std::string(8, '\0')) + atom("stsz", stsz));
    std::string minf = atom("minf", atom("vmhd", std::string(12, '\0')) + stbl);
    std::string trak = atom("trak", atom("tkhd", std::string(84, '\0')) + atom("mdia", atom("mdhd", std::string(24, '\0')) + minf));
    file = atom("ftyp", "qt  " + be32(0) + "qt  ") + atom("mdat", std::string(total, '\x5A')) +
           atom("moov", atom("mvhd", std::string(100, '\0')) + trak);
  }
};

// The payload of the first atom of the type within [begin, end); false for
// a missing atom or one whose size does not fit.
bool findAtom(std::string const& f, size_t begin, size_t end, char const* type, size_t& pb, size_t& pe) {
  for (size_t pos = begin; end - pos >= 8;) {
    uint32_t size = beAt(f, pos);
    if (size < 8 || size > end - pos) return false;
    if (f.compare(pos + 4, 4, type) == 0) {
      pb = pos + 8;
      pe = pos + size;
      return true;
    }
    pos += size;
  }
  return false;
}

// The offset and entry count of the sample-size table, walking
// moov/trak/mdia/minf/stbl/stsz; false for a damaged file.
bool findStsz(std::string const& f, size_t& offset, unsigned& count) {
  size_t b = 0, e = f.size();
  for (char const* type : {"moov", "trak", "mdia", "minf", "stbl", "stsz"})
    if (!findAtom(f, b, e, type, b, e)) return false;
  if (e - b < 12) return false;
  count = beAt(f, b + 8);
  offset = b + 12;
  return count <= (e - offset) / 4;
}

}  // namespace

TEST(VirtualArrayRealWorld, QuickTimeSampleSizesAndTheirRelocation) {
  vxtest::TempDir dir;
  QtFixture qt;
  std::string path = dir / "t.mov", copyPath = dir / "copy.mov";
  vxtest::writeFile(path, qt.file);
  size_t tableOffset = 0;
  unsigned count = 0;
  ASSERT_TRUE(findStsz(qt.file, tableOffset, count));
  ASSERT_EQ(count, 500u);   // the frame count

  {
    U32Array a("stsz");
    a.setVirtualSize(count);
    ASSERT_TRUE(a.setBackingStore(AutoRefPtr<BasicFileIO>(new FsFileIO("qt", path.c_str(), BasicIOTypes::ro)), nullptr));
    a.setMap(tableOffset);
    for (unsigned i = 0; i < count; ++i) ASSERT_EQ(a.get(i, client(i % 3)), qt.sizes[i]) << i;
  }

  ASSERT_TRUE(FsFileIO::copy(path.c_str(), copyPath.c_str()));
  unsigned long long end = qt.file.size();
  AutoRefPtr<BasicFileIO> copy(new FsFileIO("qt", copyPath.c_str(), BasicIOTypes::rw));
  {
    U32Array a("stsz");
    a.setVirtualSize(count);
    a.setBackingStore(copy, nullptr);
    a.setMap(tableOffset);
    ASSERT_TRUE(a.mapIndex(count, end));   // to the end of the file
    a.close(nullptr);                       // waits for the copy
    EXPECT_FALSE(a.isSplit());
    EXPECT_EQ(a.getIndexOffset(0), end);
    for (unsigned i = 0; i < count; ++i) ASSERT_EQ(a.get(i), qt.sizes[i]) << i;
  }
  copy->flush(true);
  std::string moved = vxtest::readFile(copyPath);
  ASSERT_EQ(moved.size(), end + 4 * count);
  EXPECT_EQ(moved.substr(tableOffset, 4 * count), moved.substr(end, 4 * count));
  EXPECT_EQ(moved.substr(0, end), qt.file);
}

TEST(VirtualArrayRealWorld, DamagedMoviesAreRefusedOrReadAsZeros) {
  vxtest::TempDir dir;
  QtFixture qt;
  size_t tableOffset = 0;
  unsigned count = 0;
  ASSERT_TRUE(findStsz(qt.file, tableOffset, count));
  size_t const cuts[] = {qt.file.size() - 1, tableOffset + 1000, tableOffset - 3, 100, 7};
  for (size_t cut : cuts) {
    std::string part = qt.file.substr(0, cut);
    size_t off;
    unsigned n;
    EXPECT_FALSE(findStsz(part, off, n)) << cut;
    // Mapped anyway, the table ends where the file ends: zeros, no over-read.
    std::string path = dir / "cut.mov";
    vxtest::writeFile(path, part);
    U32Array a("stsz");
    a.setVirtualSize(count);
    a.setBackingStore(AutoRefPtr<BasicFileIO>(new FsFileIO("qt", path.c_str(), BasicIOTypes::ro)), nullptr);
    a.setMap(tableOffset);
    for (unsigned i = 0; i < count; i += 7) {
      bool inFile = tableOffset + 4ull * i + 4 <= cut;
      ASSERT_EQ(a.get(i), inFile ? qt.sizes[i] : 0u) << cut << " " << i;
    }
  }
}

TEST(VirtualArrayConcurrency, TwoClientsWorkWhileAThirdMovesTheTable) {
  vxtest::TempDir dir;
  std::string path = dir / "table.bin";
  unsigned const n = 4096;
  vxtest::writeFile(path, vatest::beWords(vatest::ramp(n)));
  AutoRefPtr<BasicFileIO> file(new FsFileIO("conc", path.c_str(), BasicIOTypes::rw));
  U32Array a("stco");
  a.setVirtualSize(n);
  a.setBackingStore(file, nullptr);
  a.setMap(0);

  std::vector<uint32_t> expect[2] = {vatest::ramp(n), vatest::ramp(n)};
  auto work = [&](unsigned t) {
    std::mt19937 rng(t + 11);
    FileIoClientRec* me = client(t + 1);
    for (unsigned k = 0; k < 3000; ++k) {
      unsigned i = 2 * (rng() % (n / 2)) + t;   // thread t owns the indexes of its parity
      if (rng() % 3) {
        uint32_t v = rng();
        ASSERT_TRUE(a.set(i, v, me));
        expect[t][i] = v;
      } else {
        ASSERT_EQ(a.get(i, me), expect[t][i]) << "thread " << t << " index " << i;
      }
    }
  };
  unsigned long long place = 0;
  std::thread mover([&] {
    for (unsigned r = 1; r <= 12; ++r) {
      place = 65536ull * r;
      a.mapIndex(n, place);
      if (r % 2) vxtest::eventually([&] { return !a.isSplit(); }, 20000);
    }
  });
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  mover.join();
  a.close(nullptr);   // writes everything back once the copies have ended
  file->flush(true);

  EXPECT_FALSE(a.isSplit());
  EXPECT_EQ(a.getIndexOffset(0), place);
  std::vector<uint32_t> merged(n);
  for (unsigned i = 0; i < n; ++i) merged[i] = expect[i % 2][i];
  std::string disk = vxtest::readFile(path);
  ASSERT_GE(disk.size(), place + 4 * n);
  EXPECT_EQ(disk.substr(place, 4 * n), vatest::beWords(merged));
  for (unsigned i = 0; i < n; i += 13) ASSERT_EQ(a.get(i, client(9)), merged[i]) << i;
}

TEST(FileBcpOverFsFile, CountsPictureStartCodes) {
  vxtest::TempDir dir;
  std::mt19937 rng(3);
  std::string es("\x00\x00\x01\xB3\x2D\x02\x40\x23", 8);
  for (unsigned pic = 0; pic < 50; ++pic) {
    es += std::string("\x00\x00\x01\x00", 4);
    for (unsigned i = 0, len = 1000 + rng() % 3000; i < len; ++i) es += static_cast<char>(1 + rng() % 255);
  }
  std::string path = dir / "t.m2v";
  vxtest::writeFile(path, es);
  FsFileIO f("bcp", path.c_str(), BasicIOTypes::ro);
  FileBitChunkParser fp(f, 0);
  DynamicBcp& p = fp.getBcp();
  EXPECT_EQ(p.decode(32), 0x1B3u);
  EXPECT_EQ(p.decode(12), 720u);
  EXPECT_EQ(p.decode(12), 576u);
  unsigned pictures = 0;
  uint32_t window = 0xFFFFFFFFu;
  p.pushBackCache();
  for (;;) {
    simpleSgl_s s = p.getSegment(0, true);
    if (!s.length) {
      if (!p.reserveInputBytes(1)) break;
      continue;
    }
    for (uint64_t i = 0; i < s.length; ++i)
      if ((window = (window << 8) | s.start[i]) == 0x100u) ++pictures;
    p.discard(static_cast<unsigned>(s.length));
  }
  EXPECT_EQ(pictures, 50u);
}
