// Key and length walks over MXF files that ffmpeg writes (OP-1a with DV,
// MPEG-2 and DNxHD, OP-Atom, D-10), compared with an independent walk in
// python, and over truncated and corrupted copies of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autorefptr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfffmpeg_test_detail {

// One key and length as a walk met it, without the value. The structure is shared by both walks,
// which must therefore write keys in the same text form: 16 octets of lowercase hex joined by
// dots.
struct Item {
  unsigned long long offset;
  std::string key;
  unsigned berSize;
  unsigned long long length;
  std::string name;   // the dictionary's name; "" for none
  // The name takes no part in equality, because the python walk knows no dictionary and leaves it
  // empty. The test checks names separately, against expectedName.
  bool operator==(Item const& o) const {
    return offset == o.offset && key == o.key && berSize == o.berSize && length == o.length;
  }
};

struct Walk {
  std::vector<Item> items;
  unsigned long long end = 0;   // where the walk stopped
  bool refused = false;         // a key or length was truncated or malformed
};

std::string hexKey(SmpteTypes::UL const& ul) {
  std::string s;
  char buf[4];
  for (unsigned i = 0; i < 16; ++i) {
    // A dot, two digits and the terminating NUL fill the four bytes of buf exactly; the first
    // octet goes without its dot.
    snprintf(buf, sizeof buf, i ? ".%02x" : "%02x", ul.octet(i));
    s += buf;
  }
  return s;
}

// Walks the items of a window that refill tops up; a value is skipped
// with removeInput, so it need not be held.
template <class Refill> Walk walk(KlvBuffer& b, Refill refill) {
  Walk w;
  for (;;) {
    // 16 bytes of key and 9 of length are the most an item's head takes here, so topping up below
    // 25 keeps a head from being split at the window's end. Near the end of the data fewer may
    // remain, and the decoding then decides.
    if (b.nOccupied() < 16 + 9) refill(b);
    // Running out exactly between two items is the regular end, so refused stays false.
    if (b.nOccupied() == 0) break;
    Item it;
    it.offset = b.beginOffset();
    SmpteTypes::UL ul;
    SmpteTypes::ULNode* node = SmpteTypes::decodeUL(b, ul);
    SmpteTypes::BER len;
    // The order matters: after a failed key the length is not decoded, so the walk ends at the
    // item's offset. When only the length fails, the key is already consumed and the end lies 16
    // bytes further on.
    if (b.failed() || !len.decode(b)) {
      w.refused = true;
      break;
    }
    it.key = hexKey(ul);
    it.berSize = len.getEncodeSize();
    it.length = len.get();
    it.name = node && node->getId() ? node->getName() : "";
    w.items.push_back(it);
    // The length may exceed what the window holds, or even what the input has left. The end can
    // then lie past the last byte, which the random-bytes test allows for.
    b.removeInput(len.get());
  }
  w.end = b.beginOffset();
  return w;
}

Walk walkFile(std::string const& path) {
  AutoRefPtr<BasicFileIO> f(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  // An ASSERT cannot be used in a function that returns a value, so a failed open is reported and
  // the walk still runs.
  EXPECT_TRUE(f->open()) << path;
  KlvBuffer b;
  return walk(b, [&](KlvBuffer& k) {
    if (k.allowFor(64 * 1024)) k.read(*f, k.nUnoccupied());
  });
}

// The whole of bytes in one window over exactly that much memory.
Walk walkBytes(std::vector<unsigned char>& bytes) {
  KlvBuffer b(bytes.data(), static_cast<unsigned>(bytes.size()), KlvBuffer::filledData, MediaAgent());
  // There is nothing to top up: the window holds the whole input from the start, so an incomplete
  // head at its end has to be refused.
  return walk(b, [](KlvBuffer&) {});
}

std::string run(std::string const& command) {
  return vxtest::run(command);
}

// An independent walk: the 16-byte key, the BER length (short form or
// 0x80+n), the next item.
char const kPythonWalk[] =
    "import sys\n"
    "d = open(sys.argv[1], 'rb').read()\n"
    "p = 0\n"
    "while p + 17 <= len(d):\n"
    "    k = d[p:p + 16]\n"
    "    b = d[p + 16]\n"
    "    if b < 0x80:\n"
    "        n, s = b, 1\n"
    "    else:\n"
    "        s = 1 + b - 0x80\n"
    "        n = int.from_bytes(d[p + 17:p + 16 + s], 'big')\n"
    "    print(p, '.'.join('%02x' % x for x in k), s, n)\n"
    "    p += 16 + s + n\n"
    "print('end', p)\n";

// Rebuilds a Walk from the script's output, one "offset key berSize length" line per item and a
// last "end position" line. If the script prints nothing, the result is empty with end 0, and the
// comparison with the file size fails.
Walk pythonWalk(std::string const& script, std::string const& path) {
  Walk w;
  std::stringstream out(run("python3 '" + script + "' '" + path + "'"));
  for (std::string line; std::getline(out, line);) {
    std::stringstream s(line);
    std::string first;
    s >> first;
    // This has to come before std::stoull, which throws on text that is not a number.
    if (first == "end") {
      s >> w.end;
      continue;
    }
    Item it;
    it.offset = std::stoull(first);
    s >> it.key >> it.berSize >> it.length;
    w.items.push_back(it);
  }
  return w;
}

// The name of every top-level key these files hold.
std::map<std::string, std::string> const& expectedNames() {
  static std::map<std::string, std::string> const names = {
      {"06.0e.2b.34.02.05.01.01.0d.01.02.01.01.02.04.00", "headerPart"},
      {"06.0e.2b.34.02.05.01.01.0d.01.02.01.01.03.04.00", "bodyPart"},
      {"06.0e.2b.34.02.05.01.01.0d.01.02.01.01.04.04.00", "footerPart"},
      {"06.0e.2b.34.02.05.01.01.0d.01.02.01.01.05.01.00", "PrimerPack"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.2f.00", "Preface"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.30.00", "Identification"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.18.00", "ContentStorage"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.36.00", "MaterialPackage"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.37.00", "SourcePackage"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.3b.00", "TimeTrack"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.0f.00", "Sequence"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.11.00", "SourceClip"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.14.00", "Timecode"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.28.00", "CDCIEssenceDescriptor"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.23.00", "EssenceContainerData"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.44.00", "MultipleDescriptor"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.47.00", "aesEssence"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.48.00", "waveEssence"},
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.51.00", "MpegEssenceDescriptor"},
      {"06.0e.2b.34.02.53.01.01.0d.01.02.01.01.10.01.00", "indexTable"},
      {"06.0e.2b.34.01.01.01.02.03.01.02.10.01.00.00.00", "fillerDataV2"},
      {"06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.01.00", "cpSysMetaPack"},
      {"06.0e.2b.34.02.43.01.01.0d.01.03.01.04.01.02.01", "cpSysMetaSet"},
      {"06.0e.2b.34.02.05.01.01.0d.01.02.01.01.11.01.00", "randomIndex"},
  };
  return names;
}

// Element keys end in the track's numbers; the family decides the name.
std::string expectedName(std::string const& key) {
  // Whole keys are tried first; only keys missing from the table are matched by their leading
  // octets.
  auto it = expectedNames().find(key);
  if (it != expectedNames().end()) return it->second;
  // 13 octets are 26 digits and 12 dots, hence 38 characters. The 41 used further down takes in
  // octet 13 as well: 28 digits and 13 dots.
  std::string family = key.substr(0, 38);   // octets 0 to 12
  if (family == "06.0e.2b.34.01.02.01.01.0d.01.03.01.15") return "picEsElem";
  if (family == "06.0e.2b.34.01.02.01.01.0d.01.03.01.16") return "auEsElem";
  if (family == "06.0e.2b.34.01.02.01.01.0d.01.03.01.18") return "compoundEsElem";
  if (key.substr(0, 41) == "06.0e.2b.34.01.02.01.01.0d.01.03.01.05.01") return "cpVideoEsElem";
  // The walk gives "" for a key it has no name for, so this answer never equals that and an
  // unlisted key fails the test.
  return "?";
}

struct Fixture {
  char const* name;
  char const* args;
  // Null skips the label check, as for the D-10 file.
  char const* pattern;   // of the operational-pattern label in the header partition
};
// The order counts: the truncation test picks the MPEG-2 file by its index 1.
Fixture const kFixtures[] = {
    {"dv.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -metadata creation_time=2013-05-07T14:03:09.500Z -f mxf",
     "op1a"},
    {"m2.mxf", "-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -c:v mpeg2video -g 12 -f mxf", "op1a"},
    {"dnx.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -f mxf", "op1a"},
    {"op.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct "
     "-f mxf_opatom",
     "opAtom"},
    {"d10.mxf",
     "-f lavfi -i testsrc=size=720x608:rate=25 -t 0.4 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M "
     "-maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct -f mxf_d10",
     nullptr},
};

bool haveTools() {
  // Both tools must run for a zero status. The static keeps the answer, so they are probed once
  // per process.
  static bool const have = system("ffmpeg -version >/dev/null 2>&1 && python3 -c 1 >/dev/null 2>&1") == 0;
  return have;
}

// The fixtures, each made on first use once per run of the test program.
struct Made {
  vxtest::TempDir dir;
  std::string script;
  std::vector<std::string> paths = std::vector<std::string>(std::size(kFixtures));
  // Tells a fixture not yet made from one that failed, since both have an empty path. A failed
  // ffmpeg command is not run again by the next test.
  std::vector<bool> tried = std::vector<bool>(std::size(kFixtures));
};
Made& made() {
  static Made m;
  if (m.script.empty()) m.script = m.dir.file("walk.py", kPythonWalk);
  return m;
}
// The path of fixture i; "" where ffmpeg failed.
std::string const& fixturePath(size_t i) {
  Made& m = made();
  if (!m.tried[i]) {
    m.tried[i] = true;
    std::string path = m.dir / kFixtures[i].name;
    // Standard input comes from /dev/null so that ffmpeg cannot wait for or swallow terminal
    // input. The path is kept only on exit status 0, even if a partial file was left behind.
    if (system(("ffmpeg -v error -y " + std::string(kFixtures[i].args) + " '" + path + "' </dev/null").c_str()) == 0)
      m.paths[i] = path;
  }
  return m.paths[i];
}

}  // namespace mxfffmpeg_test_detail

TEST(MxfFfmpegWalkTest, KeysAndLengthsMatchAnIndependentWalk) {
  using namespace mxfffmpeg_test_detail;
  if (!haveTools()) GTEST_SKIP() << "ffmpeg or python3 missing";
  MxfDataInit::ensureInit();
  for (size_t i = 0; i < std::size(kFixtures); ++i) {
    std::string const& path = fixturePath(i);
    ASSERT_FALSE(path.empty()) << kFixtures[i].name;
    Walk ours = walkFile(path);
    Walk theirs = pythonWalk(made().script, path);
    unsigned long long size = vxtest::readFile(path).size();
    EXPECT_FALSE(ours.refused) << path;
    // Ending exactly at the file size shows that the lengths add up over the whole file, with no
    // gap or overshoot at the last item.
    EXPECT_EQ(size, ours.end) << path;
    EXPECT_EQ(size, theirs.end) << path;
    EXPECT_EQ(theirs.items, ours.items) << path;
    for (Item const& it : ours.items) EXPECT_EQ(expectedName(it.key), it.name) << path << " " << it.key;
    // The operational pattern in the header partition's value.
    if (!kFixtures[i].pattern) continue;
    ASSERT_FALSE(ours.items.empty());
    std::string bytes = vxtest::readFile(path);
    // The header partition is the first item, at offset 0, so its value begins after the key and
    // length, and the label 64 bytes into it. With a 4-byte length that is 16 + 4 + 64 = 84.
    unsigned long long at = 16 + ours.items[0].berSize + 64;
    KlvBuffer b(reinterpret_cast<unsigned char const*>(bytes.data()) + at, 16, KlvBuffer::filledData, MediaAgent());
    SmpteTypes::UL op;
    SmpteTypes::ULNode* node = SmpteTypes::decodeUL(b, op);
    ASSERT_NE(nullptr, node) << path;
    EXPECT_STREQ(kFixtures[i].pattern, node->getName()) << path;
  }
}

// Cut short anywhere, or with a length's first byte made 0x89 to 0xFF, a
// file stops the walk with a refusal inside the window (AddressSanitizer
// watches the reads).
TEST(MxfFfmpegWalkTest, TruncatedAndCorruptedFilesAreRefused) {
  using namespace mxfffmpeg_test_detail;
  if (!haveTools()) GTEST_SKIP() << "ffmpeg or python3 missing";
  ASSERT_FALSE(fixturePath(1).empty());
  std::string text = vxtest::readFile(fixturePath(1));
  std::vector<unsigned char> file(text.begin(), text.end());
  Walk whole = walkBytes(file);
  // The corruption cases below index items 1 and 2.
  ASSERT_GT(whole.items.size(), 3u);

  for (Item const& it : whole.items) {
    // Inside the key (nothing consumed), and inside the length (the key
    // consumed, the length not).
    std::vector<unsigned long long> cuts = {it.offset + 1, it.offset + 15, it.offset + 16};
    // A one-byte length has no inside to cut; its absence is covered by the cut at offset + 16. A
    // 4-byte length is cut after its third byte.
    if (it.berSize > 1) cuts.push_back(it.offset + 16 + it.berSize - 1);
    for (unsigned long long cut : cuts) {
      // A fresh copy ends its memory at the cut, so a read beyond it leaves the allocation.
      std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
      Walk w = walkBytes(part);
      EXPECT_TRUE(w.refused) << cut;
      // For an item at 1000 with a 4-byte length, the cuts at 1001 and 1015 must stop at 1000,
      // those at 1016 and 1019 at 1016.
      EXPECT_EQ(cut < it.offset + 16 ? it.offset : it.offset + 16, w.end) << cut;
    }
  }
  // 0x89 announces nine length bytes, one more than the longest form accepted. Steps of 11 sample
  // the range, the last value tried being 0xF7.
  for (unsigned first = 0x89; first <= 0xFF; first += 0x0B) {
    std::vector<unsigned char> bad = file;
    // Only the first length byte of item 2 changes, so the walk still passes items 0 and 1 and
    // reaches it.
    bad[whole.items[2].offset + 16] = static_cast<unsigned char>(first);
    Walk w = walkBytes(bad);
    EXPECT_TRUE(w.refused) << first;
    EXPECT_EQ(whole.items[2].offset + 16, w.end);
  }
  // A 9-byte length above 60 bits.
  std::vector<unsigned char> huge(file.begin(), file.begin() + static_cast<long>(whole.items[1].offset + 16));
  // The eight bytes after 0x88 hold 2 to the power of 60. All nine are present, so the refusal
  // must come from the size of the value and not from truncation.
  unsigned char const big[9] = {0x88, 0x10, 0, 0, 0, 0, 0, 0, 0};
  huge.insert(huge.end(), big, big + 9);
  Walk w = walkBytes(huge);
  EXPECT_TRUE(w.refused);
  EXPECT_EQ(whole.items[1].offset + 16, w.end);
}

TEST(MxfFfmpegWalkTest, RandomBytesEndTheWalk) {
  using namespace mxfffmpeg_test_detail;
  // The fixed seed gives the same 200 inputs on every run, so a reported round can be repeated.
  std::mt19937 rng(36);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> bytes(rng() % 200);
    for (unsigned char& c : bytes) c = static_cast<unsigned char>(rng());
    // Odd rounds start with the first four octets that the keys above share, so that some inputs
    // look like a key at first. Shorter inputs stay purely random.
    if (round % 2 && bytes.size() > 4) {
      unsigned char const prefix[4] = {0x06, 0x0E, 0x2B, 0x34};
      std::copy(prefix, prefix + 4, bytes.begin());
    }
    Walk w = walkBytes(bytes);
    // Without a refusal the window was emptied. The end is then the size, or beyond it when the
    // last length reached past the data; an empty input ends at 0.
    EXPECT_TRUE(w.refused || w.end >= bytes.size()) << round;
    // A recorded item had its 16 key bytes and at least one length byte inside the data, whatever
    // its length claimed.
    for (Item const& it : w.items) EXPECT_LE(it.offset + 17, bytes.size());
  }
}
