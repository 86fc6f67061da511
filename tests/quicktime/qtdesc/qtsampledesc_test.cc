// The sample description atom: entry walks, kinds by media handler, the
// video and sound layouts, their setters and the data reference lookup.
#include <gtest/gtest.h>

#include "qtdesc_testutil.h"
#include "vxtest.h"

using namespace qtdesctest;

namespace qtsampledesc_test_detail {

// Tests the "stsd" atom and its descriptions by wrapping entries in a small movie, reading that
// into a tree and looking the atom up by path. The handlers placed in the movie matter as much as
// the entry bytes, because they decide which kind of description is built. Most checks then go two
// ways: getters are compared with expected fields, and the tree is written back and compared byte
// for byte. Setter tests change a description and check the size and bytes that its parent atom
// encodes. The returned descriptions belong to the tree, so each test keeps the root alive while
// it uses them.
std::string vide() { return hdlr("mhlr", "vide"); }
std::string soun() { return hdlr("mhlr", "soun"); }

// Reads a movie, returns its "stsd" and keeps the tree alive in root.
QtAtomSampleDesc const* readStsd(std::unique_ptr<QtAtomRoot>& root, std::string const& bytes,
                                 qttest::FlushingMemFile** file = nullptr) {
  root = qttest::readBytes(bytes, file);
  // Null when the movie could not be read or has no "stsd" at the expected path. The pointer goes
  // stale once root is reset or given another movie.
  return findStsd(root.get());
}

// A table takes 16 bytes plus 8 for each entry. The count is stored less one and is independent of
// n, so a row can claim more entries than it supplies.
std::string ctab(unsigned seed, unsigned flags, unsigned countLessOne, char const* type = "ctab", unsigned n = 2) {
  std::string t = be(0, 4) + type + be(seed, 4) + be(flags, 2) + be(countLessOne, 2);
  for (unsigned i = 0; i < n; ++i) t += be(i, 2) + be(0xFFFF, 2) + be(0x8000, 2) + be(0, 2);
  return t;
}

// Every atom rewritten: the same bytes.
std::string rewritten(std::string const& bytes) {
  qttest::FlushingMemFile* f = nullptr;
  auto root = qttest::readBytes(bytes, &f);
  if (!root) return "unreadable";
  // Marking the whole tree dirty sends every atom through its own encoder; otherwise bytes left
  // untouched in the file could make the comparison pass.
  root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
  QtAtomIO io(root->getFp());
  // Failures come back as text, which then differs from the expected bytes and fails the caller's
  // comparison.
  if (!io.writeTree(root.get())) return "write failed";
  return f->contents();
}

}  // namespace qtsampledesc_test_detail

using namespace qtsampledesc_test_detail;

// The walk stops at the first entry that does not fit and keeps those before it. With a count of 3
// and a second entry of size 12, less than the 16-byte head, one entry is read and the third,
// though valid, is not reached.
TEST(QtSampleDescAtom, EntryWalksKeepWhatFits) {
  std::string video = entry("avc1", videoFields(320, 240));
  struct Row {
    char const* name;
    std::string handlers;
    std::string stsdBytes;
    unsigned count;
    // The count expected on writing. After a broken entry it is the number of entries read, but a
    // count the atom cannot hold at all, such as 0x10000000, gives no entries and is written back
    // as it came.
    unsigned long long encodedCount;
  } const rows[] = {
      {"count 0", vide(), stsdAtom("", 0), 0, 0},
      {"second entry of size 12", vide(), stsdAtom(video + entry("avc1", "", 1, 12) + video, 3), 1, 1},
      {"entry beyond the atom", vide(), stsdAtom(video + be(500, 4) + "avc1" + std::string(8, '\0'), 2), 1, 1},
      {"count the atom cannot hold", vide(), stsdAtom(video, 0x10000000), 0, 0x10000000},
      {"count of 2^32-1", vide(), stsdAtom(video, 0xFFFFFFFFu), 0, 0xFFFFFFFFu},
      {"bytes after the entries", vide(), stsdAtom(video + "tail", 1), 1, 1},
      {"video entry too short for its fields", vide(), stsdAtom(entry("avc1", std::string(30, 'v')), 1), 1, 1},
      {"sound entry too short for its fields", soun(), stsdAtom(entry("sowt", std::string(10, 's')), 1), 1, 1},
      {"text entry too short for its fields", hdlr("mhlr", "text"), stsdAtom(entry("text", std::string(20, 't')), 1), 1, 1},
      {"timecode entry too short", hdlr("mhlr", "tmcd"), stsdAtom(entry("tmcd", std::string(10, 't')), 1), 1, 1},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<QtAtomRoot> root;
    auto const* stsd = readStsd(root, movie(r.handlers, r.stsdBytes));
    ASSERT_TRUE(stsd);
    EXPECT_EQ(stsd->getCount(), r.count);
    std::string enc = qttest::encoded(*stsd);
    EXPECT_EQ(enc.size(), stsd->getSize());
    // The count sits at offset 12, after the 8-byte atom head and 4 bytes of version and flags;
    // entries start at 16.
    EXPECT_EQ(enc.substr(12, 4), be(r.encodedCount, 4));
    // Rows with an impossible count are left out here; the comparison of the whole movie below
    // covers their bytes.
    if (r.count == r.encodedCount) {
      EXPECT_EQ(enc.substr(16), r.stsdBytes.substr(16)) << "entries and kept bytes as read";
    }
    std::string m = movie(r.handlers, r.stsdBytes);
    // The whole movie rewrites unchanged but for the count of entries read.
    std::string expected = m;
    // find lands on the type, so 4 goes back to the start of the atom and 12 forward to its count.
    // Only these four bytes may differ from the input.
    size_t at = expected.find("stsd") - 4 + 12;
    expected.replace(at, 4, be(r.encodedCount, 4));
    EXPECT_TRUE(rewritten(m) == expected);
  }
  std::unique_ptr<QtAtomRoot> root;
  auto const* empty = readStsd(root, movie(vide(), stsdAtom("", 0)));
  EXPECT_EQ(qttest::encoded(*empty), stsdAtom("", 0));
  EXPECT_EQ(qttest::encoded(*empty).size(), 16u);
}

// The handler directly in "mdia" decides, if its type is "mhlr" or 0. A "dhlr" there does not
// count even with subtype "vide", nor does a handler of type 0 further down in "minf".
TEST(QtSampleDescAtom, TheMediaHandlerDecidesTheKind) {
  // The same video entry serves every row, so only the handlers can cause a different kind.
  std::string video = entry("avc1", videoFields(320, 240));
  struct Row {
    char const* name;
    std::string handlers;
    // Passed in the place of "dinf", which puts these handlers inside "minf", one level below the
    // media's own.
    std::string minfExtra;
    char const* kind;
  } const rows[] = {
      {"video", vide(), "", "video"},
      {"sound", soun(), "", "audio"},
      {"outer media handler", vide(), hdlr("dhlr", "alis"), "video"},
      {"no media handler", hdlr("dhlr", "vide"), "", "unknown"},
      {"media handler of type 0, as ISO files write it", hdlr("\0\0\0\0", "vide"), "", "video"},
      {"handler of type 0 below the media", "", hdlr("\0\0\0\0", "vide"), "unknown"},
      {"no handler", "", "", "unknown"},
      {"timecode", hdlr("mhlr", "tmcd"), "", "timecode"},
      {"other media", hdlr("mhlr", "meta"), "", "unknown"},
      {"two other handlers side by side", hdlr("dhlr", "vide") + hdlr("dhlr", "soun"), "", "unknown"},
      {"other handlers on two levels", hdlr("dhlr", "vide"), hdlr("dhlr", "soun") + hdlr("dhlr", "url "), "unknown"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<QtAtomRoot> root;
    std::string bytes = movie(r.handlers, stsdAtom(video, 1), r.minfExtra);
    auto const* stsd = readStsd(root, bytes);
    ASSERT_TRUE(stsd);
    ASSERT_EQ(stsd->getCount(), 1u);
    std::string shown = vxtest::captured([&] { stsd->show(); });
    EXPECT_TRUE(vxtest::contains(shown, std::string(r.kind) + ": ")) << shown;
    // Typed access follows the handler too: in a sound or timecode track this entry is not
    // available as video, although its bytes would fit.
    EXPECT_EQ(stsd->getVideoDesc(1) != nullptr, std::string(r.kind) == "video");
    // An entry of unknown kind must keep its bytes as well.
    EXPECT_TRUE(rewritten(bytes) == bytes);
  }
}

// A table lies between the fixed video fields and the extensions, so its length decides where the
// extensions start. Id -1 means that no table follows; 0 and 5 both announce one.
TEST(QtSampleDescAtom, ColourTablesAreReadCheckedAndKept) {
  struct Row {
    char const* name;
    int id;
    std::string table;
    // Entries expected after reading, one more than the stored count: 1 in the file means 2. The
    // row storing 65534 claims 65535 entries, 16 + 65535 * 8 = 524296 bytes, and supplies three.
    unsigned entries;
    char const* message;
  } const rows[] = {
      {"no table", -1, "", 0, nullptr},
      {"table id 5", 5, ctab(0, 0x8000, 1), 2, nullptr},
      {"table id 0", 0, ctab(0, 0x8000, 0, "ctab", 1), 1, nullptr},
      {"wrong type", 5, ctab(0, 0x8000, 1, "ctbx"), 0, "Error: expected color table type 'ctab'; decoded 'ctbx'\n"},
      {"wrong seed", 5, ctab(7, 0x8000, 1), 0, "Error: expected color table seed to be 0; decoded 7\n"},
      {"wrong flags", 5, ctab(0, 0x4000, 1), 0, "Error: expected color table flags to be 0x8000; decoded 0x4000\n"},
      {"65535 entries", 5, ctab(0, 0x8000, 65534, "ctab", 3), 0, "does not fit its sample description"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Placed right behind the table as a probe: it decodes properly only if the reader skipped
    // exactly the table's bytes, 32 for two entries.
    std::string ext = atom("fiel", std::string("\x02\x01", 2));
    std::string bytes = movie(vide(), stsdAtom(entry("jpeg", videoFields(64, 48, r.id) + r.table + ext), 1));
    std::unique_ptr<QtAtomRoot> root;
    QtAtomSampleDesc const* stsd = nullptr;
    // The table is checked while the movie is read, so the messages have to be captured around the
    // read itself.
    std::string out = vxtest::captured([&] { stsd = readStsd(root, bytes); });
    ASSERT_TRUE(stsd);
    auto const* v = stsd->getVideoDesc(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getColorTableId(), r.id);
    EXPECT_EQ(v->getColorTableEntries(), r.entries);
    if (r.message) {
      EXPECT_TRUE(vxtest::contains(out, r.message)) << out;
      // After a refused table the start of the extensions is unknown, so none are decoded.
      EXPECT_TRUE(v->getExtensions().isEmpty());
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(v->getScanType(), 1u);
    }
    std::string again;
    // Reading the movie again repeats the message, hence the second capture. The refused table
    // must still be written back as it was.
    vxtest::captured([&] { again = rewritten(bytes); });
    EXPECT_TRUE(again == bytes);
  }
}

// Reading alone adds nothing, but a setter closes the list with four zero bytes. Both rows end up
// with the same bytes, whether or not those zeros were there before.
TEST(QtSampleDescAtom, VideoExtensionsAndTheirTerminator) {
  std::string ext = atom("colr", "nclc" + be(1, 2) + be(1, 2) + be(1, 2)) + atom("zzzz", "payload");
  struct Row {
    char const* name;
    std::string tail;
    bool terminatorAfterSetter;
  } const rows[] = {
      {"no trailing zeros", "", true},
      {"four trailing zeros", be(0, 4), true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = movie(vide(), stsdAtom(entry("avc1", videoFields(320, 240) + ext + r.tail), 1));
    // Must run before the setter: a list read without a terminator is written back without one.
    EXPECT_TRUE(rewritten(bytes) == bytes);
    std::unique_ptr<QtAtomRoot> root;
    auto const* stsd = readStsd(root, bytes);
    auto const* v = stsd->getVideoDesc(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getExtensions().getPaddingSize(), static_cast<int>(r.tail.size()));
    v->setPixelAspectRatio(4, 3);
    // The setter is called on the description, yet the atom that holds it must become dirty, or
    // the change would not be written.
    EXPECT_TRUE(stsd->isDirty());
    std::string pasp = atom("pasp", be(4, 4) + be(3, 4));
    // 86 is the 16-byte head plus 70 bytes of video fields. With 33 bytes of extensions, 16 of
    // "pasp" and the terminator of 4, the entry comes to 139.
    EXPECT_EQ(v->getSize(), 86 + ext.size() + pasp.size() + 4);
    std::string enc = qttest::encoded(*stsd);
    // The unknown atom keeps its payload; a terminator closes the list.
    EXPECT_EQ(enc.substr(16 + 86), ext + pasp + be(0, 4));
  }
  // A list whose padding is already four zero bytes gets no second one.
  std::unique_ptr<QtAtomRoot> root;
  auto const* stsd = readStsd(root, movie(vide(), stsdAtom("", 0)));
  QtVideoSampleDesc* v = stsd->addVideoDesc("/x/y.mov");
  v->setAvcDecoderInfo();
  unsigned char sps[20] = {0x67, 0x64, 0x00, 0x28};
  unsigned char pps[4] = {0x68};
  // Taken before the parameter sets are known, to show that filling the reserve leaves the entry's
  // size, and so the place of whatever follows it, unchanged.
  unsigned size = v->getSize();
  EXPECT_EQ(size, 86u + 147 + 4);
  v->setAvcSpsPps(20, sps, 4, pps);
  EXPECT_EQ(v->getSize(), size);
  std::string enc = qttest::encoded(*stsd);
  EXPECT_EQ(enc.size(), 16 + size);
  EXPECT_EQ(enc.substr(16 + 86, 8), be(43, 4) + "avcC");
  // The filled atom uses 43 of the 147 reserved bytes; the other 104 and the terminator of 4 make
  // 108 zeros.
  EXPECT_EQ(enc.substr(16 + 86 + 43), std::string(147 - 43 + 4, '\0'));
  EXPECT_TRUE(v->hasAvcSpsPps());
  v->setFieldInfo(1, fieldDetailNone);
  // Two fields gave scan type 1 in the colour table test; one field gives 2.
  EXPECT_EQ(v->getScanType(), 2u);
  EXPECT_EQ(v->getNumFields(), 1u);
}

namespace qtsampledesc_test_detail {

// The 36 bytes of version 2 fields: size, double rate, channels, the
// constant, bits, flags, bytes and frames per packet.
std::string lpcmV2(double rate, unsigned channels, unsigned bits, unsigned flags, unsigned bytesPerPacket,
                   unsigned framesPerPacket = 1) {
  unsigned long long r = 0;
  // Copies the bit pattern of the double into an integer so that be can write it with the most
  // significant byte first; a cast would convert the value instead.
  memcpy(&r, &rate, sizeof r);
  // 72 is the size of the whole entry up to its extensions: 16 bytes of head, 20 of common fields
  // and these 36.
  return be(72, 4) + be(r, 8) + be(channels, 4) + be(0x7F000000, 4) + be(bits, 4) + be(flags, 4) +
         be(bytesPerPacket, 4) + be(framesPerPacket, 4);
}

}  // namespace qtsampledesc_test_detail

// Which fields count depends on version, format and compression. In version 1 "twos", compression
// 0 takes 24 bits from the 3 bytes in the added fields, while -2 uses the common sample size of
// 16. In version 2 the common fields are placeholders: they say 3 channels where the row expects
// 6.
TEST(QtSampleDescAtom, SoundLayoutsByVersion) {
  std::string v1 = be(1, 4) + be(3, 4) + be(6, 4) + be(3, 4);
  // 0x40E7700000000000 is 48000.0 as a double, while the common rate field in these rows says 1.
  std::string v2 = be(72, 4) + be(0x40E7700000000000ull, 8) + be(6, 4) + be(0x7F000000, 4) + be(24, 4) + be(0xC, 4) +
                   be(18, 4) + be(1, 4);
  struct Row {
    char const* name;
    char const* format;
    std::string body;
    // For version 2 PCM the expected bytes per packet are bits / 8 rounded down, not the stored
    // value: 24 bits padded to 4 bytes gives 3 and 20 bits gives 2. Bits are 0 for layouts that
    // are not plain packed, signed, interleaved integers of whole bytes, one frame a packet.
    unsigned channels, bits, samplesPerPacket, bytesPerPacket;
    // The rate in 16.16 fixed point. 48000 << 16 still fits 32 bits, but the whole part ends at
    // 65535, so 88200 and 96000 are expected as 0 and have to be read as a double.
    uint32_t rateFrac;
    // From the format itself for "sowt" and "ni24", from "enda" for "in24", and from the flags for
    // version 2 PCM: 0xE contains the big-endian bit 2, 0xC does not.
    bool little;
  } const rows[] = {
      {"v1 of 36 bytes has no v1 fields", "twos", soundFields(1, 2, 16, 0, 48000), 2, 0, 0, 0, 48000u << 16, false},
      {"twos v1, compression 0", "twos", soundFields(1, 2, 16, 0, 48000) + v1, 2, 24, 1, 3, 48000u << 16, false},
      {"twos v1, compression -2", "twos", soundFields(1, 2, 16, -2, 48000) + v1, 2, 16, 1, 3, 48000u << 16, false},
      {"sowt v0", "sowt", soundFields(0, 1, 16, 0, 44100), 1, 16, 0, 0, 44100u << 16, true},
      // Version 2 PCM: bits, byte order and layout from its own fields.
      {"v2 reads the double rate", "lpcm", soundFields(2, 3, 16, -2, 1) + v2, 6, 24, 1, 3, 48000u << 16, true},
      {"v2 big-endian 16-bit", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 2, 16, 0xE, 4), 2, 16, 1, 2,
       48000u << 16, false},
      {"v2 32-bit at 96 kHz", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 32, 0xC, 8), 2, 32, 1, 4, 0,
       true},
      {"v2 floating point", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 32, 0x9, 8), 2, 0, 1, 4, 0, true},
      {"v2 unsigned", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 1, 16, 0x8, 2), 1, 0, 1, 2, 48000u << 16,
       true},
      {"v2 non-interleaved", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 2, 16, 0x2C, 2), 2, 0, 1, 2,
       48000u << 16, true},
      {"v2 24 bits padded to 4 bytes", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 2, 24, 0x1C, 8), 2, 0, 1,
       3, 48000u << 16, true},
      {"v2 of 20 bits", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 2, 20, 0xC, 6), 2, 0, 1, 2,
       48000u << 16, true},
      {"v2 of two frames a packet", "lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(48000, 2, 16, 0xC, 8, 2), 2, 0, 2,
       2, 48000u << 16, true},
      // Version 2 AAC: frames per packet as stored, 0 when they vary.
      {"v2 AAC of variable packets", "mp4a", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 0, 0, 0, 0), 2, 16, 0,
       0, 0, false},
      {"v2 AAC of 1024 frames a packet", "mp4a", soundFields(2, 3, 16, -2, 1) + lpcmV2(88200, 2, 0, 0, 0, 1024), 2,
       16, 1024, 0, 0, false},
      {"in24 with enda 1", "in24",
       soundFields(1, 2, 16, 0, 48000) + v1 + atom("wave", atom("frma", "in24") + atom("enda", be(1, 2))) + be(8, 4) +
           be(0, 4),
       2, 24, 1, 3, 48000u << 16, true},
      {"ni24 without extensions", "ni24", soundFields(0, 2, 16, 0, 48000), 2, 24, 0, 0, 48000u << 16, true},
      {"other format", "ac-3", soundFields(0, 2, 16, 0, 48000), 2, 0, 0, 0, 48000u << 16, false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = movie(soun(), stsdAtom(entry(r.format, r.body), 1));
    std::unique_ptr<QtAtomRoot> root;
    auto const* a = readStsd(root, bytes)->getAudioDesc(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getChannels(), r.channels);
    EXPECT_EQ(a->getBitsPerSample(), r.bits);
    EXPECT_EQ(a->getSamplesPerPacket(), r.samplesPerPacket);
    EXPECT_EQ(a->getBytesPerPacket(), r.bytesPerPacket);
    EXPECT_EQ(a->getSampleRateFrac(), r.rateFrac);
    EXPECT_EQ(a->isLittleEndian(), r.little);
    // Layouts reported with 0 bits must also be written back unchanged.
    EXPECT_TRUE(rewritten(bytes) == bytes);
  }
}

// Floating-point sound is told apart from integers in every layout.
TEST(QtSampleDescAtom, FloatingPointSound) {
  // Version 2 PCM marks floating point with flag bit 1: 0x9 and 0xB have it, 0xC does not. The
  // other formats are told apart by their type, so "fl32" and "in32" differ despite equal fields.
  struct Row {
    char const* format;
    std::string body;
    bool floating;
  } const rows[] = {
      {"fl32", soundFields(0, 2, 32, 0, 48000), true},
      {"fl64", soundFields(1, 2, 64, 0, 48000) + std::string(16, '\0'), true},
      {"lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 32, 0x9, 8), true},
      {"lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 64, 0xB, 16), true},
      {"lpcm", soundFields(2, 3, 16, -2, 1) + lpcmV2(96000, 2, 32, 0xC, 8), false},
      {"in32", soundFields(0, 2, 32, 0, 48000), false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.format + std::string(" ") + std::to_string(r.body.size()));
    std::unique_ptr<QtAtomRoot> root;
    auto const* a = readStsd(root, movie(soun(), stsdAtom(entry(r.format, r.body), 1)))->getAudioDesc(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->isFloatingPoint(), r.floating);
    if (r.floating) {
      // 0 keeps a caller from treating the samples as integers; isFloatingPoint tells this case
      // from other layouts that also report 0.
      EXPECT_EQ(a->getBitsPerSample(), 0u);
    }
  }
}

// The version 2 layout written for rates beyond 16.16: the constants of
// the fields before it, the double rate, and the size of that layout.
TEST(QtSampleDescAtom, WritesTheVersion2Layout) {
  std::unique_ptr<QtAtomRoot> root;
  auto const* stsd = readStsd(root, movie(soun(), stsdAtom("", 0)));
  QtAudioSampleDesc* a = stsd->addAudioDesc("/m/a.mov");
  a->setFormat(QtIdName("lpcm").getId());
  // The 6 bytes per packet are 2 channels of 3 bytes, one frame a packet. 96000 is beyond the
  // 16.16 field, which makes this layout necessary.
  a->setVersion2(96000, 2, 24, 0xC, 6, 1);
  EXPECT_EQ(a->getSize(), 72u);
  // The common fields carry fixed values whatever the real sound is: 3 channels, 16 bits,
  // compression 0xFFFE (-2) and a rate of 0x10000, which is 1.0 in 16.16. The real values follow
  // in the version 2 fields.
  std::string const want = be(72, 4) + "lpcm" + std::string(6, '\0') + be(1, 2) + be(2, 2) + be(0, 2) + be(0, 4) +
                           be(3, 2) + be(16, 2) + be(0xFFFE, 2) + be(0, 2) + be(0x10000, 4) +
                           lpcmV2(96000, 2, 24, 0xC, 6);
  std::string const enc = qttest::encoded(*stsd);
  EXPECT_TRUE(enc.substr(16) == want);
  // Read back: what was written.
  std::unique_ptr<QtAtomRoot> again;
  // Offset 16 drops the atom's head, version and count, leaving the bare entry to be wrapped into
  // a second movie.
  auto const* b = readStsd(again, movie(soun(), stsdAtom(enc.substr(16), 1)))->getAudioDesc(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->getVersion(), 2u);
  EXPECT_EQ(b->getSampleRate(), 96000.0);
  EXPECT_EQ(b->getChannels(), 2u);
  EXPECT_EQ(b->getBitsPerSample(), 24u);
  EXPECT_TRUE(b->isLittleEndian());
  EXPECT_EQ(b->getSamplesPerPacket(), 1u);
  // The two descriptions live in different trees, so equality here has to come from their
  // contents.
  EXPECT_TRUE(*a == *b);
}

// Without a given format, depth and byte order choose one: 16 bits give "twos" or "sowt", 24 give
// "in24". A given "mp4a" or "dvca" is kept. Unsupported combinations return false and leave "lpcm"
// and the size as they were.
TEST(QtSampleDescAtom, SetBitsPerSample) {
  struct Row {
    unsigned bits;
    bool bigEndian;
    char const* format;
    bool ok;
    char const* after;
    // Only little-endian "in24" needs extensions to state its byte order: 30 bytes of "wave" and a
    // terminator of 8.
    unsigned extBytes;
  } const rows[] = {
      {24, false, "", true, "in24", 38}, {24, true, "", true, "in24", 0},      {16, true, "", true, "twos", 0},
      {16, false, "", true, "sowt", 0},  {16, true, "mp4a", true, "mp4a", 0}, {16, true, "dvca", true, "dvca", 0},
      {16, true, "abcd", false, "lpcm", 0}, {20, true, "", false, "lpcm", 0}, {32, false, "", false, "lpcm", 0},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(std::to_string(r.bits) + r.format);
    std::unique_ptr<QtAtomRoot> root;
    // Starts from a format that no successful row ends with, so a refused call is recognised by
    // "lpcm" still being there.
    auto const* stsd = readStsd(root, movie(soun(), stsdAtom(entry("lpcm", soundFields(1, 2, 8, 0, 48000) + std::string(16, '\0')), 1)));
    auto const* a = stsd->getAudioDesc(1);
    ASSERT_TRUE(a);
    QtAtomIdType format = *r.format ? QtIdName(r.format).getId() : 0;
    EXPECT_EQ(a->setBitsPerSample(r.bits, r.bigEndian, format), r.ok);
    EXPECT_STREQ(QtIdName(a->getFormat()).render(), r.after);
    EXPECT_EQ(a->getExtensionSize(), r.extBytes);
    // 52 is the version 1 layout: 16 bytes of head, 20 of common fields and 16 of version 1
    // fields.
    EXPECT_EQ(a->getSize(), 52 + r.extBytes);
    if (r.extBytes) {
      EXPECT_TRUE(a->isLittleEndian());
    }
  }
  std::unique_ptr<QtAtomRoot> root;
  auto const* stsd = readStsd(root, movie(soun(), stsdAtom("", 0)));
  QtAudioSampleDesc* aac = stsd->addAudioDesc("/m/a.mov");
  aac->setMpeg4DecoderInfo(128000, 48000, 2);
  // The 79 bytes are the complete "wave" list, which ends in its own 8-byte terminator, so no
  // further zeros are added.
  EXPECT_EQ(aac->getSize(), 52u + 79);
  EXPECT_EQ(qttest::encoded(*stsd).size(), 16u + 52 + 79);
}

// The "url " entry comes first in "dref" but is not counted, so the two aliases are 1 and 2 rather
// than 2 and 3.
TEST(QtSampleDescAtom, FindAliasIndexCountsAliasEntriesOnly) {
  std::string dinf = atom("dinf", atom("dref", be(0, 4) + be(1, 4) + atom("url ", be(1, 4))));
  std::unique_ptr<QtAtomRoot> root;
  auto const* stsd = readStsd(root, movie(vide(), stsdAtom("", 0), dinf));
  ASSERT_TRUE(stsd);
  BaseQtAtom const* dref = root->findAtom("moov.trak.mdia.minf.dinf.dref");
  ASSERT_TRUE(dref);
  // Passing dref to the constructor attaches the alias to it, so the order of creation decides the
  // indexes expected below.
  auto* first = new QtAtomDataAlias(dref);
  first->setPath("/data/m.mov", "/data/a.mxf");
  auto* second = new QtAtomDataAlias(dref);
  second->setPath("/data/m.mov", "/data/b.mxf");
  EXPECT_EQ(stsd->findAliasIndex("/data/b.mxf"), 2u);
  EXPECT_EQ(stsd->findAliasIndex("/data/a.mxf"), 1u);
  // A path that is not found yields the number after the last alias, the index it would get if
  // added next.
  EXPECT_EQ(stsd->findAliasIndex("/data/c.mxf"), 3u);
  // Paths are compared in normalised form, so "/./" does not hide a match.
  EXPECT_EQ(stsd->findAliasIndex("/data/./b.mxf"), 2u);
  std::unique_ptr<QtAtomRoot> bare;
  auto const* noDinf = readStsd(bare, movie(vide(), stsdAtom("", 0)));
  // Without a "dref" there are no aliases to count, and the first free index is 1.
  EXPECT_EQ(noDinf->findAliasIndex("/data/b.mxf"), 1u);

  QtVideoSampleDesc* v = stsd->addVideoDesc("/data/b.mxf");
  // The path given to addVideoDesc is looked up among the aliases, which gives 2 although this is
  // the first description.
  EXPECT_EQ(v->getDataRefIndex(), 2u);
  QtTimecodeSampleDesc* tc = stsd->addTimecodeDesc();
  EXPECT_EQ(tc->getDataRefIndex(), 2u);
  QtMpeg2SampleDesc* m2 = stsd->addMpeg2Desc();
  EXPECT_EQ(m2->getDataRefIndex(), 3u);
  EXPECT_EQ(stsd->getCount(), 3u);
  EXPECT_TRUE(stsd->isDirty());
  // Descriptions are numbered from 1, so 0 and 4 are out of range. Number 2 exists but is a
  // timecode description, and a getter of another kind answers null instead of casting it.
  EXPECT_EQ(stsd->getVideoDesc(0), nullptr);
  EXPECT_EQ(stsd->getVideoDesc(4), nullptr);
  EXPECT_EQ(stsd->getVideoDesc(2), nullptr);
  EXPECT_EQ(stsd->getTimecodeDesc(2), tc);
  EXPECT_EQ(stsd->getMpeg2Desc(3), m2);
  EXPECT_EQ(stsd->getAudioDesc(1), nullptr);
  // 0 stands for "no such description", as valid references start at 1.
  EXPECT_EQ(stsd->getDrefIndex(0), 0u);
  EXPECT_EQ(stsd->getDrefIndex(1), 2u);
  EXPECT_EQ(stsd->getDrefIndex(4), 0u);
  // The atom's 16 bytes and the bare sizes of the three kinds: 86 for video, 34 for timecode and
  // 28 for MPEG-2.
  EXPECT_EQ(qttest::encoded(*stsd).size(), 16u + 86 + 34 + 28);
}

// Under the "m2v " handler the bytes behind the last entry are parsed as child atoms, whereas a
// video "stsd" keeps such a tail as plain bytes.
TEST(QtSampleDescAtom, OldStyleMpegDescriptionsAreFollowedByChildAtoms) {
  std::string child = atom("zzzz", "child bytes");
  std::string bytes =
      movie(hdlr("mhlr", "m2v "), atom("stsd", be(0, 4) + be(1, 4) + entry("m2v1", std::string(12, '\0')) + child));
  std::unique_ptr<QtAtomRoot> root;
  auto const* stsd = readStsd(root, bytes);
  ASSERT_TRUE(stsd);
  ASSERT_TRUE(stsd->getMpeg2Desc(1));
  ASSERT_TRUE(stsd->getChild());
  EXPECT_EQ(stsd->getChild()->getId(), qtFourCC("zzzz"));
  EXPECT_TRUE(rewritten(bytes) == bytes);
  // Only the description changed: the child stays where it was.
  qttest::FlushingMemFile* f = nullptr;
  auto again = qttest::readBytes(bytes, &f);
  auto const* s = findStsd(again.get());
  // Sets the value the entry already has, so the description goes through its setter and writer
  // while the expected file stays equal to the input.
  s->getMpeg2Desc(1)->setDataRefIndex(1);
  // Writes this atom before the tree is written; if that moved or overwrote the child behind the
  // description, the final comparison would fail.
  s->write();
  QtAtomIO io(again->getFp());
  ASSERT_TRUE(io.writeTree(again.get()));
  EXPECT_TRUE(f->contents() == bytes);
}

// The name is a length byte and its characters, directly behind the fixed fields. It may be
// absent, be followed by other atoms, or claim more than the entry holds.
TEST(QtSampleDescAtom, TextDescriptionsKeepTheirName) {
  std::string fields = be(1, 4) + be(2, 4) + be(0xFFFF, 2) + be(0, 4) + be(0, 4) + be(240, 2) + be(320, 2) +
                       std::string(8, '\0') + be(3, 2) + be(1, 2) + std::string(3, '\0') + be(0, 6);
  // Guards the test data: with one byte more or less, the length byte of the name would be read
  // from the wrong place.
  ASSERT_EQ(fields.size(), 43u);
  struct Row {
    char const* name;
    std::string body;
    // Null means that the entry ends with the fixed fields, so there is no name at all rather than
    // an empty one.
    char const* font;
  } const rows[] = {
      {"without a name", fields, nullptr},
      {"with a name", fields + "\x09Helvetica", "Helvetica"},
      {"with bytes after the name", fields + "\x05" "Arial" + atom("ftab", be(1, 2) + be(1, 2) + "\x05" "Arial"),
       "Arial"},
      {"name longer than the entry", fields + "\x40" "Short", "Short"},
  };
  // A name cut to its entry is written back with its true length.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = movie(hdlr("mhlr", "text"), stsdAtom(entry("text", r.body), 1));
    std::unique_ptr<QtAtomRoot> root;
    auto const* stsd = readStsd(root, bytes);
    // The description is fetched by its general type, so the cast also checks that the "text"
    // handler produced a text description.
    auto const* text = dynamic_cast<QtTextSampleDesc const*>(stsd->getDesc(1));
    ASSERT_TRUE(text);
    if (r.font) {
      EXPECT_STREQ(text->getFontName(), r.font);
    } else {
      EXPECT_EQ(text->getFontName(), nullptr);
    }
    std::string expected = bytes;
    // Matches only the row whose length byte says 64 with 5 characters left. There the byte is
    // expected to become 5 on writing; in the other rows nothing may change.
    size_t cut = expected.find("\x40" "Short");
    if (cut != std::string::npos) expected[cut] = 5;
    EXPECT_TRUE(rewritten(bytes) == expected);
  }
}
