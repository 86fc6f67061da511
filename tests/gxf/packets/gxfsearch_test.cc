// The search values: index entries, scan results with their ranked merges
// and wrapped diagnostics, offset bounds and brackets.
#include <gtest/gtest.h>

#include "gxf/packets/gxfsearch.h"
#include "gxf_testutil.h"

namespace gxfsearch_test {

using namespace gxftest;
using vxtest::DebugValue;

// A decoded media packet at an offset.
AutoRefPtr<Packet> mediaAt(PacketPool& pool, unsigned long long offset, MediaFields const& f, unsigned essence) {
  // Static so that the storage handed to the buffer outlives the call. The next call replaces the
  // contents, so a test that holds two packets must not count on the first one's raw bytes.
  static Bytes bytes;
  bytes = mediaPacket(f, Bytes(essence, 0));
  GxfBuffer in(bytes.data(), static_cast<unsigned>(bytes.size()), GxfBuffer::Full);
  // The reset gives the buffer its place in the file, which the decoded packet later reports as
  // its file offset; addOccupied then declares the bytes already in storage as present.
  in.reset(GxfBuffer::Full, offset);
  in.addOccupied(static_cast<unsigned>(bytes.size()));
  Decoded d = decodePacket(pool, in);
  EXPECT_TRUE(d.payloadResult);
  return d.packet;
}

TEST(GxfIndexEntry, FromPacketsAndMarkers) {
  PacketPool pool;
  MediaFields f;
  f.mediaType = 12;
  f.field = 24;
  f.info = {0x0E, 0, 0, 100};
  AutoRefPtr<Packet> p = mediaAt(pool, 70556, f, 100);
  MediaPacket const& mp = *static_cast<MediaPacket*>(p.get());
  IndexEntry e(mp);
  EXPECT_TRUE(e.isValid());
  EXPECT_FALSE(e.isMissing());
  EXPECT_FALSE(e.isUseable());   // a P picture whose anchor is not known
  // The anchor offset counts backwards: 2 here prints as "anchor=-2" below. Setting it is all that
  // turns this valid entry into a useable one.
  e.getHeader().setAnchorOffset(2);
  EXPECT_TRUE(e.isUseable());
  EXPECT_EQ(e.getFileOffset(), 70556u);
  // Two 16-byte headers and 100 bytes of essence make 132, so the essence starts at 70556 + 32 =
  // 70588 and the packet ends at 70556 + 132 = 70688.
  EXPECT_EQ(e.getCodedLength(), 132u);
  EXPECT_EQ(e.getEssenceOffset(), 70588u);
  EXPECT_EQ(e.getEssenceLength(), 100u);
  EXPECT_EQ(e.getPacketEnd(), 70688u);
  EXPECT_FALSE(e.getTimecode().isValid());
  EXPECT_EQ(vxtest::str(e.toString()), "132b@70556,Mpeg2_625,trk=0,f=24,t=0,anchor=-2,100b,P");
  // Assigning a packet must give the same entry as constructing from it. The anchor was set on the
  // first entry, so it is set here too before the two are compared.
  IndexEntry same;
  same = mp;
  same.getHeader().setAnchorOffset(2);
  EXPECT_TRUE(same == e);

  IndexEntry empty;
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(empty.isUseable());

  // A missing entry is valid but not useable, which keeps "known to be absent" apart from the
  // empty entry's "nothing known". It still carries the media field it stands for, and only
  // reset() makes it invalid.
  IndexEntry missing(MissingPacket(), tmtAudioPcm16, 1, 35);
  EXPECT_TRUE(missing.isValid());
  EXPECT_TRUE(missing.isMissing());
  EXPECT_FALSE(missing.isUseable());
  EXPECT_EQ(missing.getHeader().getMediaField(), 35u);
  EXPECT_EQ(vxtest::str(missing.toString()), "** missing **");
  missing.reset();
  EXPECT_FALSE(missing.isValid());

  // Order by field number only.
  f.field = 26;
  // This packet has the higher field, 26 against 24, but the lower offset, 100 against 70556, so a
  // comparison by offset would fail the checks below.
  AutoRefPtr<Packet> q = mediaAt(pool, 100, f, 10);
  IndexEntry later(*static_cast<MediaPacket*>(q.get()));
  EXPECT_TRUE(e < later);
  EXPECT_TRUE(later > e);
  EXPECT_TRUE(e <= later);
  EXPECT_FALSE(e >= later);
  EXPECT_TRUE(e <= same && e >= same);
  EXPECT_FALSE(e == later);
}

// A length that cannot hold both headers has no essence; it never wraps.
TEST(GxfIndexEntry, ShortLengthHasNoEssence) {
  PacketPool pool;
  // All four lengths are below the 32 bytes of the two headers. For 31, a plain unsigned 31 - 32
  // would give 4294967295 instead of 0.
  for (unsigned length : {0u, 1u, 16u, 31u}) {
    AutoRefPtr<Packet> h = pool.alloc(packetHeaderType);
    Bytes b = header(0xBF, length);
    GxfBuffer in(b.data(), 16, GxfBuffer::Full);
    in.reset(GxfBuffer::Full, 4096);
    // Only the 16 header bytes are supplied. The packet is created from the decoded header alone,
    // so the bad length reaches the entry without any payload being decoded.
    in.addOccupied(16);
    h->decode(in);
    AutoRefPtr<Packet> p = h->createActual();
    IndexEntry e(*static_cast<MediaPacket*>(p.get()));
    // Created after the entry, so the single internalError counted below comes from the
    // getEssenceLength() call.
    NoteSink notes;
    EXPECT_EQ(e.getEssenceLength(), 0u) << length;
    EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 1u) << length;
  }
  IndexEntry exact;
  PacketPool pool2;
  MediaFields f;
  AutoRefPtr<Packet> p = mediaAt(pool2, 64, f, 0);
  exact = *static_cast<MediaPacket*>(p.get());
  // A length of exactly 32 is the boundary: the essence is empty, as above, but this is legal and
  // must leave no note.
  NoteSink notes;
  EXPECT_EQ(exact.getEssenceLength(), 0u);
  EXPECT_TRUE(notes.seen.empty());
}

// OkType yields a default result and ignores the code; the other types carry the code and the text
// "test".
OpResult note(int type, int code) {
  if (type == OpResult::OkType) return OpResult();
  return OpResult(static_cast<OpResult::Type>(type), code, gxfOpSubsystem, "test");
}

TEST(GxfScanResult, RankedMerges) {
  struct Row {
    int heldType, heldCode, addType, addCode;
    int wantType, wantCode;      // adding an OpResult
    int wantScanType, wantScanCode;   // merging a scan result carrying it
  };
  int const I = OpResult::InfoType, D = OpResult::DebugType, E0 = OpResult::OkType, W = OpResult::WarningType,
            E = OpResult::ErrorType;
  // In a scan merge the rows rank error over warning over empty over information. Adding an
  // OpResult differs in one point: between an empty result and information the newcomer wins,
  // whichever was held.
  Row const rows[] = {
      {W, 8, E, 7, E, 7, E, 7},        // an error replaces a warning
      {E, 7, W, 8, E, 7, E, 7},
      {E0, 0, I, 3, I, 3, E0, 0},      // an empty result takes any note, but not from a scan result
      {E0, 0, D, 3, D, 3, E0, 0},
      {E0, 0, W, 8, W, 8, W, 8},
      {I, 3, I, 6, I, 3, I, 3},        // ties keep the first
      {W, 8, W, 18, W, 8, W, 8},
      {I, 6, W, 8, W, 8, W, 8},
      {I, 6, E0, 0, E0, 0, E0, 0},     // an empty result ranks above information
      {D, 3, I, 6, D, 3, D, 3},
  };
  NoteSink notes;   // the notes let go are delivered here, not printed
  for (Row const& r : rows) {
    ScanResult s;
    s += note(r.heldType, r.heldCode);
    // The first add goes into an empty result, which takes any type, so this confirms the row's
    // starting state before the merge under test.
    ASSERT_EQ(s.result.getType(), r.heldType);
    s += note(r.addType, r.addCode);
    EXPECT_EQ(s.result.getType(), r.wantType) << r.heldType << "+" << r.addType;
    EXPECT_EQ(s.result.getCode(), r.wantCode) << r.heldType << "+" << r.addType;

    ScanResult t, other;
    t += note(r.heldType, r.heldCode);
    other += note(r.addType, r.addCode);
    t += other;
    EXPECT_EQ(t.result.getType(), r.wantScanType) << r.heldType << "+scan " << r.addType;
    EXPECT_EQ(t.result.getCode(), r.wantScanCode) << r.heldType << "+scan " << r.addType;
    s.dropError();
    t.dropError();
    other.dropError();
  }

  ScanResult a, b;
  a.incScanCount();
  a.incPacketCount();
  b.incPacketCount();
  b.incPacketCount();
  b.incEstimates();
  b.setFound();
  // The counters add up, 1 + 2 = 3 packets, while the found flag is taken over from the right-hand
  // side.
  a += b;
  EXPECT_TRUE(a.found());
  EXPECT_EQ(a.getScanCount(), 1u);
  EXPECT_EQ(a.getPacketCount(), 3u);
  EXPECT_EQ(a.getNumEstimates(), 1u);
  ScanResult notFound;
  a += notFound;
  EXPECT_FALSE(a.found());   // found follows the merged result
}

TEST(GxfScanResult, Flags) {
  ScanResult s;
  s.setFound();
  EXPECT_TRUE(s.found());
  EXPECT_FALSE(s.hasError());
  s += OpResult(OpResult::InfoType, GxfOpSubsystem::eofInfo, gxfOpSubsystem);
  EXPECT_TRUE(s.hasEof());
  EXPECT_TRUE(s.found());   // information counts as success
  // A warning already counts as an error here and hides found(). The flag itself survives, since
  // found() is true again once dropError() has removed the warning.
  s += OpResult(OpResult::WarningType, GxfOpSubsystem::scanVetoed, gxfOpSubsystem);
  EXPECT_TRUE(s.isVetoed());
  EXPECT_TRUE(s.hasError());
  EXPECT_FALSE(s.found());
  s.dropError();
  EXPECT_FALSE(s.hasError());
  EXPECT_TRUE(s.found());

  // The conversion yields the held result itself, not a copy, so changes made through the
  // reference reach the scan result.
  OpResult& held = s;
  EXPECT_EQ(&held, &s.result);

  ScanResult c;
  s.setCantConverge(OpCodeLocation("gxfscan", "find", 12));
  EXPECT_EQ(s.result.getCode(), GxfOpSubsystem::cantConverge);
  EXPECT_EQ(s.result.getType(), OpResult::ErrorType);
  EXPECT_EQ(vxtest::textOf(s.result), "can't converge");
  EXPECT_EQ(s.result.getNote()->getLocation().getLine(), 12u);
  EXPECT_TRUE(s.getDiag().empty());   // no text without the "scan" bit
  ScanResult copy(s);
  EXPECT_EQ(copy.result.getNote(), s.result.getNote());   // the note is shared
  s.dropError();
  copy.dropError();
}

TEST(GxfScanResult, Diagnostics) {
  ScanResult s;
  s.addDiag(FormatStr());
  EXPECT_TRUE(s.getDiag().empty());
  s += FormatStr("a");
  s += FormatStr("b");        // a one-character line takes no comma
  EXPECT_STREQ(s.getDiag().get(), "ab");
  s += FormatStr(",cd");      // the comma the text brings is dropped
  EXPECT_STREQ(s.getDiag().get(), "ab,cd");
  // A trailing comma already separates, so the next text adds no second one.
  s += FormatStr("ef,");
  s += FormatStr("gh");
  EXPECT_STREQ(s.getDiag().get(), "ab,cd,ef,gh");

  ScanResult w;
  // 80 characters fill a line, so the next text goes on a new line after "  ...". With 79, tested
  // further down, it still joins with a plain comma.
  std::string line(80, 'x');
  w += FormatStr("%s", line.c_str());
  w += FormatStr(",next");
  EXPECT_EQ(std::string(w.getDiag().get()), line + ",\n  ...next");
  w += FormatStr("more");     // the new line is short again
  EXPECT_EQ(std::string(w.getDiag().get()), line + ",\n  ...next,more");

  ScanResult n;
  n += FormatStr("%s", std::string(79, 'y').c_str());
  n += FormatStr("z");
  // Built in place: g++ 12 at -O2 misjudges the bounds of a moved
  // temporary string.
  std::string joined(79, 'y');
  joined += ",z";
  EXPECT_EQ(std::string(n.getDiag().get()), joined);
  ScanResult nl;
  nl += FormatStr("%s", line.c_str());
  // Text that brings its own line break gets neither a second break nor the "  ..." lead.
  nl += FormatStr("\nfresh");
  EXPECT_EQ(std::string(nl.getDiag().get()), line + ",\nfresh");

  // Merging appends the other's text; a result can merge itself.
  ScanResult m;
  m += FormatStr("first");
  m += w;
  EXPECT_EQ(std::string(m.getDiag().get()), "first," + line + ",\n  ...next,more");
  std::string once = m.getDiag().get();
  // Only the last line's length decides on wrapping. Here that is "  ...next,more", 14 characters,
  // so a comma joins the two copies although the whole text is far longer than 80.
  m += m;
  EXPECT_EQ(std::string(m.getDiag().get()), once + "," + once);

  {
    // With the scan bit set, setCantConverge() also adds its message to the diagnostic text, which
    // it did not do in the Flags test.
    DebugValue scan(gxfDebug, 1u << debugScan);
    ScanResult c;
    c += FormatStr("probe");
    c.setCantConverge(GXF_WHERE);
    EXPECT_STREQ(c.getDiag().get(), "probe,can't converge");
    c.incScanCount();
    c.incPacketCount();
    c.incPacketCount();
    vxtest::LogCapture log;
    ASSERT_TRUE(log.ok());
    OpResult& r = c.showDiag();
    EXPECT_EQ(&r, &c.result);
    EXPECT_TRUE(log.has(" D nScans=1 nPackets=2 nEstimates=0: probe,can't converge\n"));
    c.dropError();
  }
  vxtest::LogCapture log;
  ScanResult quiet;
  quiet.showDiag();
  EXPECT_FALSE(log.has("nScans"));

  // Unlike the note, which copies share, the diagnostic text belongs to each copy: appending to
  // one leaves the other unchanged.
  ScanResult copy(w);
  EXPECT_STREQ(copy.getDiag().get(), w.getDiag().get());
  copy += FormatStr("own");
  EXPECT_NE(std::string(copy.getDiag().get()), std::string(w.getDiag().get()));
}

TEST(GxfSearchBounds, BoundsAndBrackets) {
  // A default bound calls itself an estimate although it holds nothing, so isValid() has to be
  // asked as well.
  OffsetBound none;
  EXPECT_FALSE(none.isValid());
  EXPECT_TRUE(none.isEstimate());
  OffsetBound e = OffsetBound::estimate(200, 92160, 2);
  EXPECT_TRUE(e.isValid());
  EXPECT_TRUE(e.isEstimate());
  EXPECT_EQ(e.fltIndex, 2u);
  OffsetBound s = OffsetBound::synced(300, 4096);
  EXPECT_TRUE(s.isSynced());
  EXPECT_EQ(s.fltIndex, 0u);

  PacketPool pool;
  MediaFields f;
  f.mediaType = 10;
  f.field = 40;
  f.info = {0, 0, 0x80, 0};
  AutoRefPtr<Packet> p = mediaAt(pool, 8192, f, 64);
  MediaPacket& mp = *static_cast<MediaPacket*>(p.get());
  mp.setMediaFieldZero(TrackDetail(1, tmtAudioPcm16, 0, 59.94, 48000, 32768, 0, sequenceIntra));
  IndexEntry entry(mp);
  // Assigning an entry turns the estimate into a synced bound in place, replacing its offset and
  // field but not its fltIndex.
  e = entry;
  EXPECT_EQ(e.offset, 8192u);
  EXPECT_EQ(e.field, 0u);   // the packet's first field, not its media field
  EXPECT_TRUE(e.isSynced());
  EXPECT_EQ(e.fltIndex, 2u);   // kept

  OffsetBracket b;
  EXPECT_FALSE(b.lower.isValid());
  EXPECT_FALSE(b.upper.isValid());

  IndexBracket none3;
  EXPECT_FALSE(none3.lower.isValid());
  EXPECT_FALSE(none3.middle.isValid());
  EXPECT_FALSE(none3.upper.isValid());
  // Only the middle is filled in: the field is known to be missing, but nothing is said about its
  // neighbours.
  IndexBracket missing(MissingPacket(), tmtMpeg2_625, 0, 77);
  EXPECT_TRUE(missing.middle.isMissing());
  EXPECT_EQ(missing.middle.getHeader().getMediaField(), 77u);
  EXPECT_FALSE(missing.lower.isValid());
  EXPECT_FALSE(missing.upper.isValid());
}

}  // namespace gxfsearch_test
