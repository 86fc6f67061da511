// User data of GXF movies and tracks, on an ffmpeg file whose UMF is given
// named values, an index and an XML description, whose video track's UMF
// media description carries an AFD code, and whose map says 16:9 and
// starts at field 100: what the open collects at each level, what it skips
// (types without value, payloads shorter than their type), and what may
// change afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "bufferio/fsfileio.h"
#include "gxf/media/gxfmediaobj.h"
#include "gxf/media/gxftrack.h"
#include "media/gxfmedia_testutil.h"
#include "media/mediacoreerror.h"
#include "metadata/gxfmeta_testutil.h"
#include "userdata/userdatavalue.h"

namespace gxfuserdata_test {

using namespace gxfmediatest;
using gxftest::Bytes;
using gxftest::putLe;

// Compares number and subsystem together, since a number says nothing without the subsystem that
// gave it.
bool hasCode(OpResult const& r, char const* subsystem, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), subsystem);
}

// The casts matter where char is signed: without them a byte of 0x80 or more would spread its sign
// over the high bits.
unsigned be16(std::string const& s, size_t at) {
  return static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]);
}
void putBe16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
unsigned le32(std::string const& s, size_t at) {
  unsigned v = 0;
  // Counts down from the last byte, so the byte at the lowest address ends up lowest: 64 00 00 00
  // reads as 100.
  for (unsigned i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
void putLe32(std::string& s, size_t at, unsigned v) {
  for (unsigned i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A map packet with the first field set and "ar 1" (16:9) put in front
// of every MPEG-2 track's aux text.
std::string mapWith(std::string const& packet, unsigned firstField) {
  // Drops the 16-byte packet header; a new one is made around the changed payload at the end. What
  // remains has the length of the material tags at offset 2 and the tags themselves from offset 4.
  std::string p = packet.substr(16);
  size_t m = be16(p, 2);
  // Steps over tags made of an id byte, a length byte and the value. The bound leaves room for a
  // value of four bytes, the size that is overwritten below.
  for (size_t at = 4; at + 6 <= 4 + m;) {
    unsigned id = static_cast<unsigned char>(p[at]), len = static_cast<unsigned char>(p[at + 1]);
    // The value is replaced in place, high byte first, so the length of the material section stays
    // right. Field 100 becomes 00 00 00 64.
    if (id == 0x41 && len == 4)
      for (unsigned i = 0; i < 4; ++i) p[at + 2 + i] = static_cast<char>(firstField >> (8 * (3 - i)));
    at += 2 + len;
  }
  // The track section follows the material tags and starts with its own two-byte length.
  size_t tStart = 4 + m, tLen = be16(p, tStart);
  std::string tracks;
  for (size_t at = tStart + 2; at + 4 <= tStart + 2 + tLen;) {
    // A track is a type byte, a number byte and a two-byte tag length, followed by the tags; hence
    // the 4 added to each step.
    size_t len = be16(p, at + 2);
    std::string t = p.substr(at, 4 + len);
    // 0x8C is type 12 with the top bit set. Other tracks are copied unchanged.
    if (static_cast<unsigned char>(t[0]) == 0x8C) {
      std::string tags;
      for (size_t g = 4; g + 2 <= t.size();) {
        unsigned id = static_cast<unsigned char>(t[g]), gl = static_cast<unsigned char>(t[g + 1]);
        std::string value = t.substr(g + 2, gl);
        // Adds five bytes to the text. The new length goes back into a single byte, so the text
        // with the addition must not exceed 255 bytes.
        if (id == 0x4F) value = "ar 1\n" + value;
        tags += static_cast<char>(id);
        tags += static_cast<char>(value.size());
        tags += value;
        g += 2 + gl;
      }
      // The head of type and number is kept, and its length is then corrected for the longer tags.
      t = t.substr(0, 4) + tags;
      putBe16(t, 2, static_cast<unsigned>(tags.size()));
    }
    tracks += t;
    at += 4 + len;
  }
  // What follows the track section is carried over, and the section's length is rewritten because
  // the tracks may have grown.
  std::string out = p.substr(0, tStart + 2) + tracks + p.substr(tStart + 2 + tLen);
  putBe16(out, tStart, static_cast<unsigned>(tracks.size()));
  Bytes b = gxfmetatest::mapPacketOf(Bytes(out.begin(), out.end()));
  return std::string(b.begin(), b.end());
}

struct Pair {
  std::string name, type;
  Bytes value;
  std::string trk;           // number and letter; two zero bytes: the movie
  // The value ~0u stands for "use the real size"; another number lets the key disagree with its
  // value record.
  unsigned claimed = ~0u;    // the key's value size, when not the value's
  bool closingZeros = true;
};

// Each pair becomes two records, key then value, whose ids share the low part: the first pair gets
// 0x70001 and 0x80001. The track field is the same in both.
Bytes records(std::vector<Pair> const& pairs) {
  Bytes out;
  unsigned id = 1;
  for (Pair const& p : pairs) {
    unsigned size = p.claimed == ~0u ? static_cast<unsigned>(p.value.size()) : p.claimed;
    Bytes k = gxfmetatest::userRecord(0x70000 + id, gxfmetatest::keyPayload(p.name, p.type, size), p.trk);
    Bytes v = p.value;
    // The two closing zeros come after the size is taken, so the key never counts them.
    if (p.closingZeros) v.insert(v.end(), 2, 0);
    Bytes r = gxfmetatest::userRecord(0x80000 + id, v, p.trk);
    out.insert(out.end(), k.begin(), k.end());
    out.insert(out.end(), r.begin(), r.end());
    ++id;
  }
  return out;
}

// Works for ASCII text only: each character becomes its own byte followed by a zero.
Bytes utf16(std::string const& s) {
  Bytes b;
  for (char c : s) {
    b.push_back(static_cast<unsigned char>(c));
    b.push_back(0);
  }
  return b;
}

// A UMF packet with the pairs, an index and the XML after its media
// descriptions, and the AFD code on the video track's description.
std::string umfWith(std::string const& packet, Bytes const& userData, std::string const& xml, unsigned afd) {
  // The payload length is a four-byte number at offset 17, read as two halves, and the payload
  // itself begins at offset 21.
  unsigned len = be16(packet, 17) << 16 | be16(packet, 19);
  std::string p = packet.substr(21, len);
  unsigned total = le32(p, 0);
  // Cuts the payload to the size stated in its first field, so that whatever is appended starts
  // exactly at total.
  p.resize(total);
  // The media description of the video track ("0M").
  unsigned mdAt = le32(p, 24), mdLen = le32(p, 28);
  // Descriptions are 160 bytes each. The one whose bytes 2 and 3 are "0M" is the video track, and
  // its byte 153 gets the code with the top bit set: 9 becomes 0x89, or 137.
  for (unsigned at = mdAt; at + 160 <= mdAt + mdLen; at += 160)
    if (p[at + 2] == '0' && p[at + 3] == 'M') p[at + 128 + 25] = static_cast<char>(0x80 | afd);
  Bytes x = utf16(xml);
  Bytes index;
  // The index is eight two-byte numbers, 16 bytes in all, and only the fifth is not zero. It holds
  // the size of the XML in bytes, twice its character count, which must fit 16 bits.
  for (unsigned f = 0; f < 8; ++f) putLe(index, f == 4 ? x.size() : 0, 2);
  // User data, index and XML must be appended in this order: the user data is announced at the old
  // total, and the other two follow it without a gap.
  p.append(userData.begin(), userData.end());
  p.append(index.begin(), index.end());
  p.append(x.begin(), x.end());
  // The sizes in the payload head are set last, when the full length is known.
  putLe32(p, 0, static_cast<unsigned>(p.size()));
  putLe32(p, 32, total);
  putLe32(p, 36, static_cast<unsigned>(userData.size()));
  putLe32(p, 44, static_cast<unsigned>(index.size()));
  Bytes b = gxfmetatest::umfPacket(3, Bytes(p.begin(), p.end()));
  return std::string(b.begin(), b.end());
}

// The fixture with its maps and UMF rewritten; the field locator table is
// left out (its offsets no longer hold).
std::string craft(std::string const& path, Bytes const& userData, std::string const& xml, unsigned afd,
                  unsigned firstField) {
  std::string in = vxtest::readFile(path), out;
  // Each line gives offset, type and length of one packet. The packets are written out in the same
  // order, so the result is a plain chain without gaps.
  for (std::string const& line : gxftest::walkOracle(path)) {
    std::istringstream s(line);
    unsigned long long off = 0;
    unsigned type = 0, len = 0;
    s >> off >> type >> len;
    std::string p = in.substr(off, len);
    // The maps and the UMF change their length below, which moves all later packets.
    if (type == 0xFC) continue;
    // Every map in the file is rewritten, so a later copy cannot contradict the first.
    if (type == 0xBC) p = mapWith(p, firstField);
    if (type == 0xFD) p = umfWith(p, userData, xml, afd);
    out += p;
  }
  return out;
}

// The explicit length keeps both zero bytes in the string. This constant must stay above kPairs,
// whose initialisation copies it.
std::string const kNoTrack("\0\0", 2);

// The values are low byte first: the eight bytes of "ratio" are the double 0x3FF8000000000000,
// which is 1.5. A bool is 1 for true and 2 for false. The last pair belongs to the video track
// "0M", all others to the movie.
std::vector<Pair> const kPairs = {
    {"title", "string", {'H', 'e', 'l', 'l', 'o', 0}, kNoTrack},
    {"flagT", "bool", {1, 0}, kNoTrack},
    {"flagF", "bool", {2, 0}, kNoTrack},
    {"when", "datetime", {1, 2, 3, 4, 5, 6, 7, 8}, kNoTrack},
    {"count", "uint32", {7, 0, 0, 0}, kNoTrack},
    {"ratio", "double", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, kNoTrack},
    // A value record of 3 bytes for a key that claims 4.
    {"short", "int", {1, 2, 3}, kNoTrack, 4, false},
    // A text without its closing zeros.
    {"open", "string", {'a', 'b', 'c', 'd', 'e', 'f'}, kNoTrack, ~0u, false},
    {"trackNote", "string", {'v', 0}, "0M"},
};

// The track's label and its AspectRatioConversion are the two values looked for later; the
// conversion "bars" comes back as "letter".
std::string const kXml =
    "<?xml version=\"1.0\"?>\r\n<Root><Track trackType=\"MpegStdDefVideoTrack\" trackNumber=\"0\" "
    "trackLabel=\"A1\"><Segment><MediaSegment><MpegSegment AspectRatio=\"9x16\" AspectRatioConversion=\"bars\">"
    "<MpegParameters Chroma=\"1\"/></MpegSegment></MediaSegment></Segment></Track></Root>";

struct Crafted {
  explicit Crafted(std::string const& made) {
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", made.c_str(), BasicIOTypes::ro));
    // The static_cast rests on openReader making a GxfMediaObj. A null from a refused open stays
    // null, with the reason in result.
    obj = static_cast<GxfMediaObj*>(GxfMediaObj::openReader(file, result));
  }
  // Two releases let go of the object, and none is made after a refused open.
  ~Crafted() {
    if (obj) {
      obj->release();
      obj->release();
    }
  }
  GxfMediaObj* obj = nullptr;
  OpResult result;
};

// One crafted file feeds the three sources, and the checks go through the movie's set first and
// the video track's set second.
TEST(GxfUserData, CollectedFromTheUmfTheXmlAndTheMap) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string made = dir / "userdata.gxf";
  vxtest::writeFile(made, craft(path, records(kPairs), kXml, 9, 100));
  // A separate script reads the crafted file first. 137 is 0x80 | 9, so a code written to the
  // wrong byte shows here and not as a fault of the open.
  EXPECT_TRUE(vxtest::contains(vxtest::run("python3 '" VX_GXFMETA "' '" + made + "'"), "afd=137"));
  Crafted m(made);
  ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
  UserDataSet const* movie = m.obj->getUserDataMovie();
  ASSERT_TRUE(movie);
  // Gives a marker text for a missing key or a value of another type, so a comparison fails with a
  // readable message instead of reading through null.
  auto text = [](UserDataSet const* set, char const* name) -> std::string {
    auto const* v = dynamic_cast<UserDataString const*>(set->getValue(name));
    return v ? v->getValue() : "<none>";
  };
  EXPECT_EQ(text(movie, "title"), "Hello");
  EXPECT_EQ(text(movie, "open"), "abcdef");
  // Both flags are stored as numbers other than zero, so a reader that took any such number for
  // true would fail on flagF.
  auto const* t = dynamic_cast<ElemUdv<bool> const*>(movie->getValue("flagT"));
  auto const* f = dynamic_cast<ElemUdv<bool> const*>(movie->getValue("flagF"));
  ASSERT_TRUE(t && f);
  EXPECT_TRUE(t->getDataRef());
  EXPECT_FALSE(f->getDataRef());
  auto const* count = dynamic_cast<ElemUdv<unsigned> const*>(movie->getValue("count"));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->getDataRef(), 7u);
  auto const* ratio = dynamic_cast<ElemUdv<double> const*>(movie->getValue("ratio"));
  ASSERT_TRUE(ratio);
  EXPECT_EQ(ratio->getDataRef(), 1.5);
  // Three reasons to be absent: datetime gives no value, "short" has 3 bytes where an int needs 4,
  // and "trackNote" belongs to a track.
  EXPECT_EQ(movie->getValue("when"), nullptr);
  EXPECT_EQ(movie->getValue("short"), nullptr);
  EXPECT_EQ(movie->getValue("trackNote"), nullptr);
  auto const* first = dynamic_cast<ElemUdv<int> const*>(movie->getValue(UserDataEnum::firstFrameKeyKind));
  ASSERT_TRUE(first);
  // The map starts at field 100, which at two fields per frame is frame 50.
  EXPECT_EQ(first->getDataRef(), 50);
  // The video track: its own pair, the XML label and conversion, the AFD.
  UserDataSet const* video = m.obj->getUserDataTrack(0);
  ASSERT_TRUE(video);
  EXPECT_EQ(text(video, "trackNote"), "v");
  EXPECT_EQ(text(video, "zqt_trackmatch"), "A1");
  EXPECT_EQ(text(video, "zqt_arcmode"), "letter");
  auto const* afd = dynamic_cast<ElemUdv<unsigned> const*>(video->getValue(UserDataEnum::afdKeyKind));
  ASSERT_TRUE(afd);
  // Code 9 comes back as 76, which is 9 << 3 plus 4, not as the byte 137 stored in the file.
  EXPECT_EQ(afd->getDataRef(), 76u);
  // The separation holds in the other direction too: a pair of the movie does not appear in the
  // track's set.
  EXPECT_EQ(video->getValue("title"), nullptr);
  // Both sets hold values, yet neither reports anything to serialise.
  EXPECT_EQ(movie->getSerialSize(), 0u);
  EXPECT_EQ(video->getSerialSize(), 0u);
}

TEST(GxfUserData, NoFirstFrameAtFieldZero) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Crafted m(path);
  ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
  // A start at field zero leaves the key out; it is not stored with the value 0.
  EXPECT_EQ(m.obj->getUserDataMovie()->getValue(UserDataEnum::firstFrameKeyKind), nullptr);
}

// The order of steps matters: the refusals are checked while the description is read-only, then it
// is made writable so that the same kind of change gets as far as the stream.
TEST(GxfUserData, OnlySoftKeysChangeAfterTheOpenAndWritesEndInTheReadersRefusal) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string made = dir / "userdata.gxf";
  vxtest::writeFile(made, craft(path, records(kPairs), kXml, 9, 100));
  Crafted m(made);
  ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
  UserDataSet* movie = m.obj->getUserDataMovie(false);
  UserDataSet* video = m.obj->getTrack(0u)->getUserData(false);
  ASSERT_TRUE(movie && video);
  // The value is a raw pointer made with the table and handed to an AutoPtr in the loop. Each row
  // must therefore be run exactly once. The type is not compared for rows that are accepted.
  struct Row {
    char const* name;
    UserDataSet* set;
    UserDataValue* value;
    char const* subsystem;   // null: accepted
    int code;
    OpResult::Type type;
  };
  // Whether a change is accepted depends on the key and not on the set: the soft keys pass for
  // movie and track, the others are refused with code 5. A value without a key has its own code,
  // 1.
  std::vector<Row> const rows = {
      {"firstFrame", movie, new ElemUdv<int>(new KnownKey(UserDataEnum::firstFrameKeyKind), 3), "GxfMedia", 5,
       OpResult::WarningType},
      {"a new string", movie, new UserDataString("note", "x"), "GxfMedia", 5, OpResult::WarningType},
      {"afd of the track", video, new ElemUdv<unsigned>(new KnownKey(UserDataEnum::afdKeyKind), 8u), "GxfMedia",
       5, OpResult::WarningType},
      {"dvcpro (soft)", movie, new ElemUdv<unsigned>(new KnownKey(UserDataEnum::dvcproKeyKind), 1u), nullptr, 0,
       OpResult::ErrorType},
      {"bPictCount of the track (soft)", video,
       new ElemUdv<int>(new KnownKey(UserDataEnum::bPictCountKeyKind), 5), nullptr, 0, OpResult::ErrorType},
      {"no key", movie, new UserDataString(static_cast<UserDataKey*>(nullptr), "x"), "GxfMedia", 1,
       OpResult::WarningType},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    OpResult r;
    // The AutoPtr takes over the value whether or not the set accepts it, so row.value must not be
    // used afterwards.
    bool ok = row.set->replace(AutoPtr<UserDataValue>(row.value), r);
    if (!row.subsystem) {
      EXPECT_TRUE(ok) << vxtest::textOf(r);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(hasCode(r, row.subsystem, row.code)) << vxtest::textOf(r);
    // These refusals are warnings, not errors.
    EXPECT_EQ(r.getType(), row.type);
    r.discard();
  }
  auto const* dv = dynamic_cast<ElemUdv<unsigned> const*>(movie->getValue(UserDataEnum::dvcproKeyKind));
  ASSERT_TRUE(dv);
  EXPECT_EQ(dv->getDataRef(), 1u);
  auto const* first = dynamic_cast<ElemUdv<int> const*>(movie->getValue(UserDataEnum::firstFrameKeyKind));
  ASSERT_TRUE(first);
  // The refused value 3 left the frame number from the map in place.
  EXPECT_EQ(first->getDataRef(), 50);
  // Removing follows the same rule as replacing: the string key is refused, and the soft key below
  // can go.
  OpResult r = movie->remove(StringKey("title"));
  EXPECT_TRUE(hasCode(r, "GxfMedia", 5)) << vxtest::textOf(r);
  r.discard();
  EXPECT_TRUE(movie->remove(KnownKey(UserDataEnum::dvcproKeyKind)).success());
  // With the description writable, a change of a key that is not soft
  // goes to the UMF: the XML-held values first, refused by the reader.
  m.obj->getDesc().setWritable(true);
  // The same kind of change gave GxfMedia 5 in the table. The different code here shows that it
  // now passes the first check and is stopped by the stream.
  EXPECT_FALSE(movie->replace(AutoPtr<UserDataValue>(new UserDataString("note", "x")), r));
  EXPECT_TRUE(hasCode(r, "gxf", 23)) << vxtest::textOf(r);
  r.discard();
  // A value that could not be written must not stay in the set, or memory and file would disagree.
  EXPECT_EQ(movie->getValue("note"), nullptr);
  // A value under a key other than a string key has no UMF pair.
  GxfUserDataSet* gxfSet = static_cast<GxfUserDataSet*>(movie);
  ElemUdv<unsigned> known(new KnownKey(UserDataEnum::dvcproKeyKind), 1u);
  // Called directly because a soft key is accepted by replace without an error, as the table
  // shows. Code 17 also serves for unsupported media, so the text is checked too.
  r = gxfSet->copyToStream(*m.obj->getStreamLokd(), known, UmfTrackNum());
  EXPECT_TRUE(hasCode(r, "GxfMedia", 17)) << vxtest::textOf(r);
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "only string keys are allowed"));
  r.discard();
  // Put back before m goes out of scope and releases the movie.
  m.obj->getDesc().setWritable(false);
}

}  // namespace gxfuserdata_test
