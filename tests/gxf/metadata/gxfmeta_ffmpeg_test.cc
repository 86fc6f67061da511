// The map and UMF packets of GXF files made by ffmpeg: what they decode to
// agrees with an independent struct walk of the same packets, with ffprobe
// and with mediainfo; re-encoded they give the file's bytes back, and a
// file assembled from the packets the layer writes still reads in ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "gxfmeta_testutil.h"

namespace gxfmetaffmpeg_test {

using namespace gxfmetatest;

// A null pointer becomes an empty string, and newlines become '|' so that one tag value stays on
// one line. The tests compare line by line, so a stray newline would break the pairing.
std::string flat(char const* t) {
  std::string s = t ? t : "";
  for (char& c : s)
    if (c == '\n') c = '|';
  return s;
}

// Numbers are printed unpadded and the drop-frame flag is left out, unlike tcLabel below, which
// writes the form ffprobe and mediainfo show.
std::string tcText(Timecode const& tc) {
  char b[32];
  snprintf(b, sizeof b, "%u:%u:%u:%u", tc.hours(), tc.minutes(), tc.seconds(), tc.frames());
  return b;
}

// Prints one tag as kind, hex id, length and value. The tag's type picks the variable passed to
// getValue, and so the overload: text, the 8-byte aux block, a 64-bit number, a signed int, or an
// unsigned for the rest. A new tag type with another value type needs its own branch here.
template <class T> std::string tagLine(char const* kind, Tag<T> const& t) {
  unsigned id = t.getType();
  std::string v;
  char const* text = nullptr;
  if (getDataType(static_cast<T>(id)) == tagValueText) {
    t.getValue(text);
    v = flat(text);
  } else if (id == trackTagAux) {
    AuxInfo a;
    t.getValue(a);
    char b[20];
    // Each call writes two hex digits and a NUL, and the next call overwrites that NUL. The last
    // starts at offset 14 and ends at 16, inside the 20 bytes.
    for (unsigned i = 0; i < 8; ++i) snprintf(b + 2 * i, 3, "%02x", a.byte(i));
    v = b;
  } else if (id == mapTagRsv47) {
    unsigned long long u;
    t.getValue(u);
    v = std::to_string(u);
  } else if (id == trackTagFrameRate || id == trackTagLines || id == trackTagFields) {
    int i;
    t.getValue(i);
    v = std::to_string(i);
  } else {
    unsigned u;
    t.getValue(u);
    v = std::to_string(u);
  }
  char b[64];
  // Only the prefix goes through the fixed buffer. The value is appended as a string, so a long
  // text is not cut.
  snprintf(b, sizeof b, "%s %02x L=%u v=", kind, id, t.getLength());
  return b + v;
}

// Lines come out in packet order: a summary, the material tags, then each track followed by its
// own tags. The tests compare them by position, so this order is part of the format.
void mapLines(MapPacket const& m, std::vector<std::string>& out) {
  char b[128];
  // M and T are the sizes of the section contents, so the 2 bytes of each section's own length
  // field are taken off the coded length. For a track the same is done with 4 bytes: type, number
  // and a 2-byte length.
  snprintf(b, sizeof b, "map v=%u M=%u T=%u tail=%u", m.getPreamble().getVersion(),
           m.getMaterial().getCodedLength() - 2, m.getTracks().getCodedLength() - 2, m.getPreservedTail().size());
  out.push_back(b);
  for (unsigned i = 0; i < m.getMaterial().size(); ++i) out.push_back(tagLine("m", *m.getMaterial().getTag(i)));
  for (unsigned i = 0; i < m.getTracks().size(); ++i) {
    MapPacket::Track const& t = m.getTracks()[i];
    snprintf(b, sizeof b, "t type=%u num=%u D=%u", t.getMediaType(), t.getTrackNum(), t.getCodedLength() - 4);
    out.push_back(b);
    for (unsigned k = 0; k < t.getTags().size(); ++k) out.push_back(tagLine("tt", *t.getTags().getTag(k)));
  }
}

// Reads only the part of the media spec that belongs to the media type. A type without a branch
// gives "-", so it still yields a comparable line.
std::string specText(UmfPacket::MediaDesc const& d) {
  auto const& s = d.getMediaSpec();
  char b[160];
  unsigned t = d.getMediaType();
  // Whatever is not 16x9 prints as 4x3, so an unset or odd aspect code cannot be told from a real
  // 4x3 in the output.
  auto ar = [](unsigned a) { return a == umfAspect16x9 ? "16x9" : "4x3"; };
  if (t == mediaAudio)
    snprintf(b, sizeof b, "lvl=%g,%g ramp=%u,%u", s.audio.levelBegin, s.audio.levelEnd, s.audio.rampUp,
             s.audio.rampDown);
  else if (t == mediaTimecode)
    snprintf(b, sizeof b, "kind=%u", static_cast<unsigned>(s.timecode));
  else if (t == mediaMpeg2Sd || t == mediaMpeg2Hd || t == mediaMpeg1)
    snprintf(b, sizeof b, "cs=%u gop=%u st=%u ipb=%u/%u/%u mpeg=%u ar=%s afd=%u", s.mpeg.colorSampling, s.mpeg.gop,
             s.mpeg.structure, s.mpeg.iPics, s.mpeg.pPics, s.mpeg.bPics, s.mpeg.mpegType, ar(s.mpeg.aspect),
             s.mpeg.afd);
  else if (t == mediaDv25 || t == mediaDv50 || t == mediaDv100)
    snprintf(b, sizeof b, "ar=%s dv=%d afd=%u", ar(s.dv.aspect), s.dv.dvFlag ? 1 : 0, s.dv.afd);
  else if (t == mediaAvcI)
    snprintf(b, sizeof b, "ar=16x9 afd=%u", s.avci.afd);
  else
    snprintf(b, sizeof b, "-");
  return b;
}

// Call this only once decodeFinal has run on a complete UMF, as readMeta does. The lines follow
// the payload: payload description, material, tracks, media, user data, and one total for what is
// left.
void umfLines(UmfPacket& u, std::vector<std::string>& out) {
  std::string pd = "pd ";
  // Walks the fields by enum value, so the line depends on the enum's order. The first field gets
  // no comma.
  for (unsigned f = 0; f < UmfPacket::PayloadDesc::nFields; ++f)
    pd += (f ? "," : "") + std::to_string(u.getPayloadDesc().get(static_cast<UmfPacket::PayloadDesc::Field>(f)));
  out.push_back(pd);
  UmfPacket::MaterialDesc& m = u.getMaterialDesc();
  char b[512];
  snprintf(b, sizeof b, "mat attr=%x max=%u min=%u in=%u out=%u tcin=%s tcout=%s nA=%u nT=%u nM=%u",
           m.getAttributes(), m.getLenMax(), m.getLenMin(), m.getMarkIn(), m.getMarkOut(),
           tcText(m.getTcMarkIn()).c_str(), tcText(m.getTcMarkOut()).c_str(), m.getNumAudio(), m.getNumTimecode(),
           m.getNumMpeg());
  out.push_back(b);
  for (unsigned i = 0; i < u.getTrackDesc().size(); ++i) {
    UmfTrackNum n = u.getTrackDesc()[i].getTrackNum();
    snprintf(b, sizeof b, "td %c%c seg=%u", n.getTrackNumber(), n.getTrackType(),
             u.getTrackDesc()[i].getNumSegments());
    out.push_back(b);
  }
  for (unsigned i = 0; i < u.getMediaDesc().size(); ++i) {
    UmfPacket::MediaDesc const& d = u.getMediaDesc()[i];
    snprintf(b, sizeof b, "md len=%u trk=%c%c seq=%u nf=%u in=%u out=%u name=%s type=%u rate=%u bits=%u spec=%s",
             d.getLength(), d.getTrackNum().getTrackNumber(), d.getTrackNum().getTrackType(), d.getSequence(),
             d.getNumFields(), d.getMarkIn(), d.getMarkOut(), d.getFileName(), d.getMediaType(), d.getRate(),
             d.getBits(), specText(d).c_str());
    out.push_back(b);
  }
  UmfPacket::UserDataSet& ud = u.getUserData();
  // An item pairs a key record with a value record, and either pointer may be null. The key is
  // printed first whatever the order in the file, which is why the edited-file test sorts both
  // lists before comparing.
  for (unsigned i = 0; i < ud.nItems(); ++i)
    for (UmfPacket::UserData const* r :
         {static_cast<UmfPacket::UserData const*>(ud.elemAt(i).getKeyRecord()), ud.elemAt(i).getValueRecord()})
      if (r) {
        snprintf(b, sizeof b, "ud len=%u key=%x", r->getLength(), r->getKey().get());
        out.push_back(b);
      }
  // One sum for index, XML and trailing bytes: it shows that the bytes after the user data are
  // accounted for, but not how they are divided.
  out.push_back("rest=" + std::to_string(u.getIndex().size() + u.getXmlData().size() + u.getTrailingData().size()));
}

// What the layer reads of a file's metadata packets, with where they are.
struct FileMeta {
  std::vector<std::string> lines;
  // Runs in step with mapSpans: maps[i] was decoded from the bytes at mapSpans[i].
  std::vector<AutoRefPtr<MapPacket>> maps;
  // The last UMF that was completed; null if the file has none, so tests check it before use.
  AutoRefPtr<UmfPacket> umf;
  OpResult umfResult;
  struct Span {
    // Offset of the packet's header in the file; length counts the 16 header bytes too.
    unsigned long long at;
    unsigned length;
  };
  // Gets one entry per UMF packet, so a UMF split over several packets has several spans but only
  // one umf.
  std::vector<Span> mapSpans, umfSpans;
};

// Walks the file from header to header, using the coded length to step over packets that are
// neither map nor UMF. It stops quietly at an invalid header or a packet reaching past the end, so
// callers must check that they got what they need.
FileMeta readMeta(PacketPool& pool, Bytes const& file) {
  FileMeta f;
  AutoRefPtr<UmfPacket> open;
  unsigned long long at = 0;
  while (at + 16 <= file.size()) {
    Held head(Bytes(file.begin() + at, file.begin() + at + 16), at);
    // The header is decoded on its own first; createActual then makes the packet of the type it
    // names, or gives null, in which case the packet is skipped.
    AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
    EXPECT_TRUE(hdr->decode(head.buf));
    unsigned len = hdr->getCodedLength();
    if (!hdr->isValid() || at + len > file.size()) break;
    AutoRefPtr<Packet> p = hdr->createActual();
    if (p.get() && (asMapPacket(p.get()).get() || asUmfPacket(p.get()).get())) {
      // As the reader holds it: exactly the payload.
      Held body(Bytes(file.begin() + at + 16, file.begin() + at + len), at + 16);
      OpResult r = p->decode(body.buf);
      EXPECT_TRUE(r) << at << " " << vxtest::textOf(r);
      EXPECT_TRUE(p->isValid()) << at;
      if (AutoRefPtr<MapPacket> m = asMapPacket(p.get()); m.get()) {
        mapLines(*m, f.lines);
        f.maps.push_back(m);
        f.mapSpans.push_back({at, len});
      }
      if (AutoRefPtr<UmfPacket> u = asUmfPacket(p.get()); u.get()) {
        // Written for each packet before any joining, so the length is that of this packet alone.
        f.lines.push_back("umf order=" + std::to_string(u->getPacketOrder()) +
                          " len=" + std::to_string(u->getPreamble().getPayloadLength()));
        f.umfSpans.push_back({at, len});
        // A UMF may be spread over several packets. Each new one takes the payload gathered so far
        // in front of its own, so the last holds the whole. Descriptions can be decoded only then,
        // hence decodeFinal waits for isComplete.
        if (open.get()) u->prependPayload(*open);
        open = u;
        if (u->isComplete()) {
          // The result is kept rather than checked here; each test decides what it expects of it.
          f.umfResult = u->decodeFinal();
          umfLines(*u, f.lines);
          f.umf = u;
          // Dropped so that a later UMF starts afresh instead of taking in this one's payload.
          open = AutoRefPtr<UmfPacket>();
        }
      }
    }
    at += len;
  }
  return f;
}

Bytes fileBytes(std::string const& path) {
  std::string text = vxtest::readFile(path);
  return Bytes(text.begin(), text.end());
}

// Turns ffprobe's flat output into a map: the line format.duration="4.0" gives the key
// format.duration and the value 4.0. The split is at the first '=', so a value may contain more of
// them. If ffprobe prints nothing the map is empty, and looking up a key gives an empty string.
std::map<std::string, std::string> probe(std::string const& path) {
  std::map<std::string, std::string> kv;
  for (std::string const& l :
       vxtest::linesOf(vxtest::run("ffprobe -v error -show_streams -show_format -of flat '" + path + "'"))) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string v = l.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    kv[l.substr(0, eq)] = v;
  }
  return kv;
}

// Reads a fraction such as "30000/1001" as about 29.97. Text that does not parse leaves 0/1, and a
// zero denominator gives 0, so a missing key reads as rate 0.
double rate(std::string const& r) {
  unsigned n = 0, d = 1;
  sscanf(r.c_str(), "%u/%u", &n, &d);
  return d ? static_cast<double>(n) / d : 0;
}

// Writes two-digit fields with ';' before the frames for drop-frame and ':' otherwise, as in
// 01:00:00;02, which is the form compared with the tools' output.
std::string tcLabel(ST12Timecode const& tc) {
  char b[32];
  snprintf(b, sizeof b, "%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(), tc.isDropFrame() ? ';' : ':',
           tc.frame());
  return b;
}

std::string tcLabel(Timecode const& tc) {
  char b[32];
  snprintf(b, sizeof b, "%02u:%02u:%02u%c%02u", tc.hours(), tc.minutes(), tc.seconds(), tc.isDropFrame() ? ';' : ':',
           tc.frames());
  return b;
}

// Holds no state; the parameter is the fixture name handed to gxfFixture, and an empty path from
// it skips the test.
class GxfMetaFfmpeg : public ::testing::TestWithParam<char const*> {};

TEST_P(GxfMetaFfmpeg, MapAndUmfMatchTheIndependentWalk) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::string> oracle = metaOracle(path);
  // Keeps a failed or nearly empty oracle run from passing as a match.
  ASSERT_GT(oracle.size(), 10u);
  PacketPool pool;
  FileMeta f = readMeta(pool, fileBytes(path));
  // Must stop the test on a mismatch, as the loop below indexes both lists with one counter.
  ASSERT_EQ(f.lines.size(), oracle.size());
  for (size_t i = 0; i < oracle.size(); ++i) EXPECT_EQ(f.lines[i], oracle[i]);
  ASSERT_NE(f.umf.get(), nullptr);
  // An Only UMF of version 3 without user data or index.
  EXPECT_TRUE(f.umfResult);
  EXPECT_EQ(f.umf->getPayloadDesc().get(UmfPacket::PayloadDesc::version), 3u);
  EXPECT_EQ(f.umf->getPayloadDesc().getUserDataLength(), 0u);
  EXPECT_FALSE(f.umf->getIndex().isPresent());
  EXPECT_FALSE(f.umf->hasXml());
  // The map and the UMF name the same tracks.
  MapPacket::Tracks const& tracks = f.maps.front()->getTracks();
  ASSERT_EQ(f.umf->getTrackDesc().size(), tracks.size());
  for (unsigned i = 0; i < tracks.size(); ++i)
    EXPECT_TRUE(f.umf->getTrackDesc()[i].getTrackNum() == tracks.getUmfTrackNum(static_cast<unsigned char>(i))) << i;
}

TEST_P(GxfMetaFfmpeg, TracksRatesAndTimecodesMatchFfprobeAndMediainfo) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  PacketPool pool;
  FileMeta f = readMeta(pool, fileBytes(path));
  ASSERT_FALSE(f.maps.empty());
  ASSERT_NE(f.umf.get(), nullptr);
  MapPacket const& map = *f.maps.front();
  MapPacket::Tracks const& tracks = map.getTracks();
  auto kv = probe(path);
  // The loop pairs ffprobe's stream i with the map's track i, which makes sense only when the
  // counts agree.
  ASSERT_EQ(kv["format.nb_streams"], std::to_string(tracks.size()));
  EXPECT_EQ(f.umf->getPayloadDesc().getNTracks(), tracks.size());
  for (unsigned i = 0; i < tracks.size(); ++i) {
    MapPacket::Track const& t = tracks[i];
    std::string s = "streams.stream." + std::to_string(i) + ".";
    TrackType type = getTrackType(t.getMediaType());
    std::string codecType = kv[s + "codec_type"];
    EXPECT_EQ(codecType, type == trackVideo ? "video" : type == trackAudio ? "audio" : "data") << i;
    if (type == trackVideo) {
      // The "?" equals no codec name, so a video track that is neither MPEG nor DV fails here.
      EXPECT_EQ(kv[s + "codec_name"], t.isMpegTrack() ? "mpeg2video" : t.isDvTrack() ? "dvvideo" : "?") << i;
      EXPECT_NEAR(rate(kv[s + "r_frame_rate"]), t.getRealFrameRate(), 1e-9) << i;
      EXPECT_EQ(kv[s + "width"], std::to_string(t.getWidth())) << i;
      EXPECT_EQ(kv[s + "height"], std::to_string(t.getNumLines())) << i;
    }
    if (type == trackAudio) {
      EXPECT_EQ(kv[s + "bit_rate"], std::to_string(t.getBitrate())) << i;
    }
  }
  // The material's fields over the field rate are the duration.
  MapPacket::Bounds b = map.getBounds();
  // lastField is taken as one past the end: 200 fields at 50 fields a second are 4 seconds, with
  // nothing added.
  EXPECT_NEAR(atof(kv["format.duration"].c_str()), (b.lastField - b.firstField) / tracks.getRealFieldRate(), 1e-3);
  PerFrameTimecode striped;
  ASSERT_TRUE(tracks.getStripedTc(striped));
  EXPECT_EQ(kv["format.tags.timecode"], tcLabel(striped));
  EXPECT_EQ(kv["format.tags.timecode_at_mark_in"], tcLabel(f.umf->getMaterialDesc().getTcMarkIn()));

  // mediainfo: track ids, frame rate, audio bit rates and the timecode.
  std::string mi = vxtest::run("mediainfo --Output=JSON '" + path +
                               "' | python3 -c \"import json,sys\n"
                               "for t in json.load(sys.stdin)['media']['track']:\n"
                               " print(t['@type'],t.get('ID','-'),t.get('FrameRate','-'),t.get('BitRate','-'),"
                               "t.get('TimeCode_FirstFrame','-'))\"");
  std::vector<std::string> rows = vxtest::linesOf(mi);
  // The ffprobe comparisons have already run by now, and a failure among them still fails the test
  // despite the skip.
  if (rows.empty() || rows[0].rfind("General", 0) != 0) GTEST_SKIP() << "no mediainfo";
  unsigned seen = 0;
  for (std::string const& row : rows) {
    char kind[32], id[32], fr[32], br[32], tc[32];
    // Rows without an id, such as the General one, describe no track and are passed over. The
    // width 31 leaves room for the NUL in each 32-byte buffer.
    if (sscanf(row.c_str(), "%31s %31s %31s %31s %31s", kind, id, fr, br, tc) != 5 || std::string(id) == "-") continue;
    // mediainfo's id serves as an index into the map's tracks, and the check below requires the
    // track number to equal that index.
    unsigned i = static_cast<unsigned>(atoi(id));
    ASSERT_LT(i, tracks.size()) << row;
    EXPECT_EQ(tracks[i].getTrackNum(), i);
    ++seen;
    std::string k = kind;
    if (k == "Video") {
      EXPECT_NEAR(atof(fr), tracks[i].getRealFrameRate(), 1e-3) << row;
    } else if (k == "Audio") {
      EXPECT_EQ(br, std::to_string(tracks[i].getBitrate())) << row;
    } else if (k == "Other") {
      EXPECT_EQ(tc, tcLabel(striped)) << row;
    }
  }
  // Shows that no track was left out; without it, rows lacking an id would go unnoticed.
  EXPECT_EQ(seen, tracks.size());
}

TEST_P(GxfMetaFfmpeg, ReencodedPacketsGiveTheFileBack) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  PacketPool pool;
  Bytes file = fileBytes(path);
  FileMeta f = readMeta(pool, file);
  ASSERT_EQ(f.maps.size(), f.mapSpans.size());
  for (size_t i = 0; i < f.maps.size(); ++i) {
    auto span = f.mapSpans[i];
    // The span includes the packet header, so the header written by the encoder is compared as
    // well.
    Bytes want(file.begin() + span.at, file.begin() + span.at + span.length);
    EXPECT_EQ(encoded(*f.maps[i]), want) << i;
    AutoRefPtr<Packet> c = f.maps[i]->clone();
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(encoded(*c), want) << i;
  }
  // The UMF: the same bytes but for what the layout fixes on decode (an
  // MPEG or DV aspect other than 16x9 reads and writes as 4x3).
  ASSERT_EQ(f.umfSpans.size(), 1u);
  Bytes want(file.begin() + f.umfSpans[0].at, file.begin() + f.umfSpans[0].at + f.umfSpans[0].length);
  // Offset of the first media description within the packet: 16 header bytes, 5 of preamble, 104
  // of fixed descriptions, then 4 per track. With 3 tracks that is 137. Each media description
  // takes 160 bytes and its spec starts 128 in.
  unsigned mediaAt = 16 + 5 + 104 + 4 * f.umf->getTrackDesc().size();
  for (unsigned i = 0; i < f.umf->getMediaDesc().size(); ++i) {
    unsigned t = f.umf->getMediaDesc()[i].getMediaType();
    unsigned char* spec = &want[mediaAt + 160 * i + 128];
    // The mask leaves bit 0x20 out of the test, so 0x80 and 0xA0 both count as 16x9 and give 0x80;
    // all else gives 0x40. An MPEG byte 0x03 thus becomes 0x43.
    auto aspect = [](unsigned char b) { return (b & 0xD0) == 0x80 ? 0x80 : 0x40; };
    if (t == mediaMpeg2Sd || t == mediaMpeg2Hd || t == mediaMpeg1)
      spec[24] = static_cast<unsigned char>((spec[24] & 0x0F) | aspect(spec[24] & 0xF0));
    // DV keeps its 0x20 bit beside the aspect: 0x20 becomes 0x60 and 0xA0 stays 0xA0.
    if (t == mediaDv25 || t == mediaDv50 || t == mediaDv100)
      spec[0] = static_cast<unsigned char>((spec[0] & 0x20) | aspect(spec[0]));
  }
  Bytes mine = encoded(*f.umf);
  EXPECT_EQ(mine, want);
  AutoRefPtr<UmfPacket> c = f.umf->clone();
  ASSERT_NE(c.get(), nullptr);
  // Updating an unedited clone must change nothing, so its bytes are compared with those of the
  // original.
  EXPECT_TRUE(c->update());
  EXPECT_EQ(encoded(*c), mine);
}

// A UMF made roomier in the file takes a named value: the clone gives up
// the trailing bytes, fills the rest, writes packets of the UMF's size, and
// the file with them spliced in reads in ffprobe as before and gives the
// value back.
TEST_P(GxfMetaFfmpeg, FileWithAnEditedUmfStillReads) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  PacketPool pool;
  Bytes file = fileBytes(path);
  FileMeta f = readMeta(pool, file);
  ASSERT_EQ(f.umfSpans.size(), 1u);
  // 400 zero bytes more at the end of the UMF payload, with its lengths fixed.
  auto span = f.umfSpans[0];
  // Skips the 16-byte header and the 5-byte preamble. The end comes from the decoded payload size,
  // not from the span's length.
  Bytes payload(file.begin() + span.at + 21, file.begin() + span.at + 21 + f.umf->getDecodedPayloadSize());
  payload.insert(payload.end(), 400, 0);
  // The payload begins with its own length in little-endian order, so 1000 is written as E8 03 00
  // 00. This has to follow the insert, since it stores the new size.
  for (unsigned k = 0; k < 4; ++k) payload[k] = static_cast<unsigned char>(payload.size() >> (8 * k));
  Bytes roomy = umfPacket(3, payload);
  Bytes edited(file.begin(), file.begin() + span.at);
  edited.insert(edited.end(), roomy.begin(), roomy.end());
  edited.insert(edited.end(), file.begin() + span.at + span.length, file.end());
  vxtest::TempDir dir;
  std::string roomyPath = dir / "roomy.gxf", splicedPath = dir / "spliced.gxf";
  vxtest::writeFile(roomyPath, std::string(edited.begin(), edited.end()));

  FileMeta g = readMeta(pool, edited);
  ASSERT_NE(g.umf.get(), nullptr);
  EXPECT_EQ(g.umf->getTrailingData().size(), 400u);
  AutoRefPtr<UmfPacket> c = g.umf->clone();
  ASSERT_NE(c.get(), nullptr);
  unsigned char value[4] = {1, 2, 3, 4};
  ASSERT_TRUE(c->getUserData().addUserData("Reel", UmfTrackNum(encodingNone, 0), userDataUint32, value, 4));
  OpResult r = c->update();
  ASSERT_TRUE(r) << vxtest::textOf(r);
  EXPECT_EQ(c->getTrailingData().size(), 0u);
  // The added value takes 320 bytes of user data, as the last check of this test confirms, and 80
  // of the 400 spare bytes remain as filler.
  EXPECT_EQ(c->getFillerCount(), 400u - 320u);
  Bytes written = encoded(*c);
  // Equal size is what lets the written packet replace the roomy one without moving the packets
  // after it.
  ASSERT_EQ(written.size(), roomy.size());
  Bytes spliced(edited.begin(), edited.begin() + span.at);
  spliced.insert(spliced.end(), written.begin(), written.end());
  spliced.insert(spliced.end(), edited.begin() + span.at + roomy.size(), edited.end());
  vxtest::writeFile(splicedPath, std::string(spliced.begin(), spliced.end()));

  auto before = probe(path), after = probe(splicedPath);
  for (std::string key : {"format.nb_streams", "format.duration", "format.tags.timecode",
                          "format.tags.timecode_at_mark_in", "format.tags.timecode_at_mark_out",
                          "streams.stream.0.codec_name", "streams.stream.1.codec_name"})
    EXPECT_EQ(after[key], before[key]) << key;
  EXPECT_EQ(probe(roomyPath)["format.nb_streams"], before["format.nb_streams"]);

  FileMeta h = readMeta(pool, spliced);
  ASSERT_NE(h.umf.get(), nullptr);
  ASSERT_EQ(h.umf->getUserData().nItems(), 1u);
  UmfPacket::UserDataPair const& p = h.umf->getUserData().elemAt(0);
  EXPECT_STREQ(p.getKey(), "Reel");
  EXPECT_EQ(p.getValueType(), userDataUint32);
  ASSERT_EQ(p.getValueLength(), 4u);
  EXPECT_EQ(memcmp(p.getValue(), value, 4), 0);
  EXPECT_EQ(h.umf->getPayloadDesc().getUserDataLength(), 320u);
}

// ffmpeg writes no user data, index or XML: the UMF of a file is given
// them byte by byte (a value before its key, a description with labels
// beyond Latin and a NUL run inside), and the file is read again: the
// independent walk, ffprobe, iconv and xmllint agree with the layer.
TEST(GxfMetaFfmpegEdited, UserDataIndexAndXmlInARealFile) {
  std::string path = gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  PacketPool pool;
  Bytes file = fileBytes(path);
  FileMeta f = readMeta(pool, file);
  ASSERT_EQ(f.umfSpans.size(), 1u);
  auto span = f.umfSpans[0];
  Bytes payload(file.begin() + span.at + 21, file.begin() + span.at + 21 + f.umf->getDecodedPayloadSize());

  // Records pair by the low part of their keys: value 0x80001 belongs to key 0x70001, and 0x80000
  // to 0x70000. The number is 0x1234 in little-endian order, so its first byte is 0x34, which is
  // checked further down.
  Bytes ud = userRecord(0x80001, {0x34, 0x12, 0, 0, 0, 0}, "1A");
  for (Bytes const& r : {userRecord(0x70001, keyPayload("Channel", "Uint32", 4), "1A"),
                         userRecord(0x70000, keyPayload("Reel", "String", 6)),
                         userRecord(0x80000, {'R', '0', '1', 'A', 'B', 0, 0, 0})})
    ud.insert(ud.end(), r.begin(), r.end());
  std::string xmlText = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Root><Data><Movie movieName=\"m\">"
                        "<Track trackType=\"AudioTrack\" trackNumber=\"2\" trackLabel=\"右チャンネル\"/>"
                        "<Track trackType=\"MpegStdDefVideoTrack\" trackNumber=\"1\" trackLabel=\"Picture\">"
                        "<Segment><MediaSegment><MpegSegment AspectRatio=\"9x16\"/></MediaSegment></Segment>"
                        "</Track></Movie></Data></Root>\r\n";
  vxtest::TempDir dir;
  Bytes xml = utf16(xmlText);
  vxtest::writeFile(dir / "desc16.xml", std::string(xml.begin(), xml.end()));
  // Run before the NULs go in, to show that the description is well-formed by itself. Any message
  // from xmllint would join the output and fail the comparison.
  EXPECT_EQ(vxtest::run("xmllint --noout '" + dir / "desc16.xml" + "' 2>&1; echo rc=$?"), "rc=0\n");
  // Counted back from the end in UTF-16: 7 characters of "</Root>" are 14 bytes and the final CR
  // LF is 4. The four zeros make two NUL characters.
  xml.insert(xml.end() - 2 * 7 - 4, {0, 0, 0, 0});   // a NUL run before "</Root>"
  xml.insert(xml.end(), {0, 0});
  Bytes index;
  // The index is eight 2-byte words, 16 bytes in all. Word 4 holds the XML's length and word 2 its
  // offset in the payload, past the user data and the index itself. Both must fit in 16 bits.
  for (unsigned k = 0; k < 8; ++k) putLe(index, k == 4 ? xml.size() : k == 2 ? payload.size() + ud.size() + 16 : 0, 2);
  auto set32 = [&payload](unsigned at, size_t v) {
    for (unsigned k = 0; k < 4; ++k) payload[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  // Fills in the user data length, then the index's offset and length. These must be set before
  // the parts are appended, because payload.size() still means the end of the original payload
  // here; the total at offset 0 is set afterwards.
  set32(36, ud.size());
  set32(40, payload.size() + ud.size());
  set32(44, 16);
  for (Bytes const& part : {ud, index, xml, Bytes(10, 0x5C)}) payload.insert(payload.end(), part.begin(), part.end());
  set32(0, payload.size());
  Bytes umf = umfPacket(3, payload);
  Bytes edited(file.begin(), file.begin() + span.at);
  edited.insert(edited.end(), umf.begin(), umf.end());
  edited.insert(edited.end(), file.begin() + span.at + span.length, file.end());
  std::string editedPath = dir / "edited.gxf";
  vxtest::writeFile(editedPath, std::string(edited.begin(), edited.end()));

  std::vector<std::string> oracle = metaOracle(editedPath);
  FileMeta g = readMeta(pool, edited);
  // The set holds pairs, key first; the file has the value first.
  std::sort(oracle.begin(), oracle.end());
  std::sort(g.lines.begin(), g.lines.end());
  EXPECT_EQ(g.lines, oracle);
  ASSERT_NE(g.umf.get(), nullptr);
  EXPECT_TRUE(g.umfResult) << vxtest::textOf(g.umfResult);

  UmfPacket::UserDataSet& set = g.umf->getUserData();
  ASSERT_EQ(set.nItems(), 2u);
  EXPECT_STREQ(set.elemAt(0).getKey(), "Channel");
  EXPECT_EQ(set.elemAt(0).getValue()[0], 0x34);
  EXPECT_STREQ(set.elemAt(1).getKey(), "Reel");
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(set.elemAt(1).getValue())), "R01AB");

  GxfXmlTree const& tree = g.umf->getXmlTree();
  ASSERT_TRUE(tree.isValid());
  // The flag reflects the NUL run put in above. The saved text is later compared with xmlText,
  // which has no NULs.
  EXPECT_TRUE(tree.hasSantizedData());
  MapPacket::Tracks const& tracks = g.maps.front()->getTracks();
  GxfXmlTrack const* right = g.umf->getXmlTrack(tracks.getUmfTrackNum(2));   // the second audio track
  ASSERT_NE(right, nullptr);
  EXPECT_STREQ(right->getTrackLabel(), "右チャンネル");
  GxfXmlTrack const* picture = g.umf->getXmlTrack(tracks.getUmfTrackNum(0));
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->numSegments(), 1u);
  // The description says "9x16", and the layer reports that as 16x9.
  EXPECT_EQ(picture->getSegment(0).getAspectRatio(), gxfAspect16x9);

  std::string s8 = dir / "saved8.xml", s16 = dir / "saved16.xml";
  ASSERT_TRUE(tree.saveXmlToFile(s8.c_str()));
  ASSERT_TRUE(tree.saveUtf16ToFile(s16.c_str()));
  // The trailing NULs are stripped from iconv's output before it is compared with the UTF-8 file,
  // so a terminator in the UTF-16 file makes no difference.
  std::string viaIconv = vxtest::run("iconv -f UTF-16LE -t UTF-8 '" + s16 + "'");
  while (!viaIconv.empty() && viaIconv.back() == '\0') viaIconv.pop_back();
  EXPECT_EQ(viaIconv, vxtest::readFile(s8));
  EXPECT_EQ(vxtest::readFile(s8), xmlText);

  // The added parts must not disturb what ffprobe reads from the rest of the file.
  auto before = probe(path), after = probe(editedPath);
  for (std::string key : {"format.nb_streams", "format.duration", "format.tags.timecode",
                          "format.tags.timecode_at_mark_in"})
    EXPECT_EQ(after[key], before[key]) << key;
}

// Each TEST_P above runs once per name. "palcgop" is also the file that the edited test starts
// from.
INSTANTIATE_TEST_SUITE_P(Files, GxfMetaFfmpeg, ::testing::Values("pal", "palcgop", "ntscdv", "ntscmpeg"));

}  // namespace gxfmetaffmpeg_test
