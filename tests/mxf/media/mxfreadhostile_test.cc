// Hostile input for the reader: ffmpeg's files with their descriptor and
// index items turned to zeros and giants by a seeded mutation loop, and cut
// at every partition. Each open gives an object or a null with a note; the
// objects that come back answer sample reads without reading past the
// file (the sanitizers watch the rest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxfnode_testutil.h"
#include "mxfreadreal_testutil.h"
#include "vxtest.h"

namespace mxfreadhostile_test {

// A local-set item as ffmpeg writes it: its two-byte tag, its two-byte
// length and the value the mutation writes over it.
struct Item {
  char const* name;
  uint16_t tag;
  uint16_t length;
  std::string value;
};

std::string be(uint64_t v, unsigned n) {
  std::string s(n, '\0');
  for (unsigned i = 0; i < n; ++i) s[n - 1 - i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::vector<Item> const& items() {
  static std::vector<Item> const v = {
      {"sample rate 0/0", 0x3001, 8, be(0, 8)},
      {"audio sampling rate 0/0", 0x3D03, 8, be(0, 8)},
      {"channel count 0", 0x3D07, 4, be(0, 4)},
      {"block align 0", 0x3D0A, 2, be(0, 2)},
      {"block align 1", 0x3D0A, 2, be(1, 2)},
      {"quantization bits 0", 0x3D01, 4, be(0, 4)},
      {"track edit rate 0/0", 0x4B01, 8, be(0, 8)},
      {"index edit rate 0/0", 0x3F0B, 8, be(0, 8)},
      {"edit unit byte count huge", 0x3F05, 4, be(0xFFFFFFF0u, 4)},
      {"index duration huge", 0x3F0D, 8, be(0x7FFFFFFFFFFFFFFFull, 8)},
      {"container duration huge", 0x0202, 8, be(0x7FFFFFFFFFFFFFFFull, 8)},
      {"stored height huge", 0x3202, 4, be(0xFFFFFFFFu, 4)},
      {"stored width 0", 0x3203, 4, be(0, 4)},
  };
  return v;
}

// Every place where the item's tag and length stand in the file.
std::vector<size_t> find(std::string const& bytes, Item const& it) {
  std::string pat = be(it.tag, 2) + be(it.length, 2);
  std::vector<size_t> at;
  for (size_t p = bytes.find(pat); p != std::string::npos; p = bytes.find(pat, p + 1))
    if (p + 4 + it.length <= bytes.size()) at.push_back(p);
  return at;
}

// The offsets of the partition packs.
std::vector<size_t> partitions(std::string const& bytes) {
  std::string key = mxfnodetest::kHeaderKey.substr(0, 13);
  std::vector<size_t> at;
  for (size_t p = bytes.find(key); p != std::string::npos; p = bytes.find(key, p + 1)) at.push_back(p);
  return at;
}

AutoRefPtr<BasicFileIO> fileAt(std::string const& path) {
  return AutoRefPtr<BasicFileIO>(new FsFileIO("hostile", path.c_str(), BasicIOTypes::ro));
}

// Opens the bytes, reads the first and last sample of every clip that
// comes back; false when the open gave neither an object nor a failure.
bool openAndRead(std::string const& path, std::string const& bytes, std::string const& what) {
  vxtest::writeFile(path, bytes);
  vxtest::LogCapture quiet;
  OpResult result;
  MediaObj* obj = MxfMediaObj::openReader(fileAt(path), result);
  bool sound = obj != nullptr || !result.success() || result.getCode() != 0;
  if (!obj) {
    result.discard();
    return sound || (printf("%s: null without a note\n", what.c_str()), false);
  }
  result.discard();
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    MediaTrackDesc const* track = obj->getTrack(t);
    for (unsigned c = 0; track && c < track->getNumClips(); ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      if (!clip) continue;
      unsigned long long len = clip->getLength();
      for (unsigned long long n : {0ull, len ? len - 1 : 0ull, len}) {
        MediaSampleInMovie where;
        OpResult q;
        if (clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, q)) {
          MediaIoBuf io;
          obj->vsRead(where, io).discard();
        }
        q.discard();
      }
    }
  }
  obj->release();
  obj->release();
  return true;
}

char const* const kFixtures[] = {"op1a.mxf", "d10.mxf", "atom.mxf", "avc.mxf", "dv.mxf", "j2k.mxf"};

TEST(MxfReadHostile, MutatedDescriptorItemsOpenOrFailCleanly) {
  vxtest::TempDir dir;
  std::mt19937 rng(4040);
  unsigned cases = 0;
  for (char const* name : kFixtures) {
    std::string path = mxfreadreal::fixture(name);
    ASSERT_FALSE(path.empty()) << name;
    std::string const bytes = vxtest::readFile(path);
    // Each item alone at every place it stands.
    for (Item const& it : items()) {
      std::vector<size_t> const all = find(bytes, it);
      // The first, a middle and the last place: the header's copy, the
      // body's and the footer's.
      std::vector<size_t> places;
      if (!all.empty()) places = {all.front(), all[all.size() / 2], all.back()};
      if (all.size() < 3) places = all;
      for (size_t at : places) {
        std::string m = bytes;
        m.replace(at + 4, it.length, it.value);
        std::string what = std::string(name) + ": " + it.name + " at " + std::to_string(at);
        EXPECT_TRUE(openAndRead(dir / "m.mxf", m, what)) << what;
        ++cases;
      }
    }
    // Seeded combinations of several items at once.
    for (int round = 0; round < 8; ++round) {
      std::string m = bytes;
      std::string what = std::string(name) + ": round " + std::to_string(round);
      for (int k = 0; k < 3; ++k) {
        Item const& it = items()[rng() % items().size()];
        std::vector<size_t> at = find(bytes, it);
        if (at.empty()) continue;
        m.replace(at[rng() % at.size()] + 4, it.length, it.value);
        what += std::string(", ") + it.name;
      }
      EXPECT_TRUE(openAndRead(dir / "c.mxf", m, what)) << what;
      ++cases;
    }
  }
  EXPECT_GT(cases, 40u);
}

TEST(MxfReadHostile, CutAtEveryPartition) {
  vxtest::TempDir dir;
  for (char const* name : kFixtures) {
    std::string path = mxfreadreal::fixture(name);
    ASSERT_FALSE(path.empty()) << name;
    std::string const bytes = vxtest::readFile(path);
    std::vector<size_t> parts = partitions(bytes);
    ASSERT_FALSE(parts.empty()) << name;
    for (size_t p : parts)
      for (size_t cut : {p, p + 16, p + 60, p + 200}) {
        if (cut == 0 || cut >= bytes.size()) continue;
        std::string what = std::string(name) + " cut at " + std::to_string(cut);
        EXPECT_TRUE(openAndRead(dir / "t.mxf", bytes.substr(0, cut), what)) << what;
      }
  }
}

// Seeded random bytes, a few at a time, over the parts of a file that
// describe the rest: the partition packs, the header metadata and the
// index table segments.
TEST(MxfReadHostile, RandomBytesInTheStructure) {
  vxtest::TempDir dir;
  std::mt19937 rng(4041);
  unsigned const rounds = 12;
  std::string const indexKey("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x02\x01\x01\x10\x01\x00", 16);
  for (char const* name : kFixtures) {
    std::string path = mxfreadreal::fixture(name);
    ASSERT_FALSE(path.empty()) << name;
    std::string const bytes = vxtest::readFile(path);
    std::vector<size_t> const parts = partitions(bytes);
    ASSERT_GE(parts.size(), 2u) << name;
    struct Range {
      size_t from, to;
    };
    // The header partition with its metadata, every other pack, and every
    // index table segment (its length is below 64 KiB in these files).
    std::vector<Range> ranges = {{0, std::min(parts[1], bytes.size())}};
    for (size_t i = 1; i < parts.size(); ++i) ranges.push_back({parts[i], std::min(parts[i] + 124, bytes.size())});
    for (size_t p = bytes.find(indexKey); p != std::string::npos; p = bytes.find(indexKey, p + 1))
      ranges.push_back({p, std::min(p + 20 + 200, bytes.size())});
    for (unsigned round = 0; round < rounds; ++round) {
      std::string m = bytes;
      std::string what = std::string(name) + " round " + std::to_string(round) + ":";
      for (int k = 0; k < 4; ++k) {
        Range const& r = ranges[rng() % ranges.size()];
        size_t at = r.from + rng() % (r.to - r.from);
        unsigned char v = static_cast<unsigned char>(rng() % 4 == 0 ? 0xFF : rng() % 3 == 0 ? 0 : rng());
        m[at] = static_cast<char>(v);
        what += " " + std::to_string(at) + "=" + std::to_string(v);
      }
      EXPECT_TRUE(openAndRead(dir / "r.mxf", m, what)) << what;
    }
  }
}

}  // namespace mxfreadhostile_test
