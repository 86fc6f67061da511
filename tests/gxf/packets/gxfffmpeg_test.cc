// GXF files made by ffmpeg, read packet by packet: every packet's header,
// media packet header, MPEG probe and field locator table agree with an
// independent python walk of the file, whether the buffer holds the whole
// file or only what the file reader holds before a decode; every media
// packet's essence is where ffprobe finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "gxf/metadata/mappacket.h"
#include "gxf/metadata/umfpacket.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfsearch.h"
#include "gxf_testutil.h"

namespace gxfffmpeg_test {

using namespace gxftest;

std::string hex4(unsigned char const* b) {
  // Four bytes make eight hex digits, and the ninth place is for the terminating zero.
  char text[9];
  snprintf(text, sizeof text, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  return text;
}

// The walk's line of a decoded packet.
std::string lineOf(Packet& p) {
  // The text is compared as a whole with a line of the independent walk, so spacing, order and
  // labels must match that walk's output exactly.
  std::string line = std::to_string(p.getFileOffset()) + " " + std::to_string(p.getType()) + " " +
                     std::to_string(p.getCodedLength());
  if (AutoRefPtr<MediaPacket> m = p.getMediaPacket(); m.get()) {
    MediaPacketHdr const& h = m->getHeader();
    line += " mt=" + std::to_string(h.getMediaType()) + " trk=" + std::to_string(h.getTrackNum()) +
            " f=" + std::to_string(h.getMediaField()) + " info=" + hex4(h.getFieldInfo()) +
            " tl=" + std::to_string(h.getTimeline()) + " tlv=" + std::to_string(h.isTimelineValid());
    if (h.isMpeg() && h.getMpegPicType() == mpegPicI)
      line += " closed=" + std::to_string(h.isClosedGop()) + " w=" + std::to_string(h.getMpegPicWidth()) +
              " h=" + std::to_string(h.getMpegPicHeight());
  }
  if (AutoRefPtr<FieldLocTblPacket> t = p.getFltPacket(); t.get()) {
    line += " E=" + std::to_string(t->getFieldsPerEntry()) + " N=" + std::to_string(t->getIndexSize()) +
            " entries=";
    // Offsets are divided by kUnit, so the line shows them in the table's unit and not in bytes.
    for (unsigned i = 0; i < t->getIndexSize(); ++i)
      line += (i ? "," : "") + std::to_string(t->getIndexOffset(i) / FieldLocTblPacket::kUnit);
  }
  return line;
}

// What one pass over a file yields: a line for each decoded packet, an index entry for each media
// packet, and counts of the end packets and of the map and UMF packets.
struct Walk {
  std::vector<std::string> lines;
  std::vector<IndexEntry> media;
  unsigned eos = 0;
  unsigned metadata = 0;
};

// Walks the file's packets. wholeFile: one buffer over all of it; else,
// as the file reader holds them, each packet's header and the first part
// of its payload (the whole payload when the packet needs it).
Walk walk(Bytes& file, bool wholeFile) {
  Walk w;
  PacketPool pool;
  unsigned long long at = 0;
  GxfBuffer whole(file.data(), static_cast<unsigned>(file.size()), GxfBuffer::Full);
  while (at + Packet::kHeaderSize <= file.size()) {
    unsigned left = static_cast<unsigned>(file.size() - at);
    // Decoding has two steps: a packet of the header type reads only the header, and
    // createActual() then makes the packet of the type that was found, which reads the payload.
    AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
    GxfBuffer head(file.data() + at, Packet::kHeaderSize, GxfBuffer::Full);
    // The reset empties the window and sets its offset to the packet's place in the file, and the
    // bytes are then added back. Without it, offsets would count from 0 for each packet.
    head.reset(GxfBuffer::Full, at);
    head.addOccupied(Packet::kHeaderSize);
    EXPECT_TRUE(hdr->decode(head));
    EXPECT_TRUE(hdr->isValid()) << at;
    // Without a valid header there is no length and so no next packet to go to. The walk ends, and
    // the line count shows the loss.
    if (!hdr->isValid()) break;
    AutoRefPtr<Packet> p = hdr->createActual();
    if (!p.get()) break;
    unsigned avail = left - Packet::kHeaderSize;
    auto window = [&](unsigned n) {
      auto b = std::make_unique<GxfBuffer>(file.data() + at + Packet::kHeaderSize, n, GxfBuffer::Full);
      b->reset(GxfBuffer::Full, at + Packet::kHeaderSize);
      b->addOccupied(n);
      return b;
    };
    // The part is cut to what the file still holds, so the window cannot reach past the end of a
    // shortened file.
    std::unique_ptr<GxfBuffer> part = window(std::min(p->getPart1Length(), avail));
    // The packet decides from its first part whether it needs the whole payload, so that part has
    // to be loaded before the question is put.
    if (p->needsAllData(*part)) part = window(std::min(p->getPayloadLength(), avail));
    GxfBuffer& in = wholeFile ? whole : *part;
    // The buffer over the whole file is moved to this payload. The partial one starts there
    // already, so the same call serves both.
    in.seekInput(at + Packet::kHeaderSize);
    OpResult r = p->decode(in);
    if (asMapPacket(p.get()).get() || asUmfPacket(p.get()).get()) ++w.metadata;
    {
      EXPECT_TRUE(r) << at;
      EXPECT_TRUE(p->isValid()) << at;
      // The end packet is left out of the check that decoding stops exactly at the packet's end.
      if (p->getType() != packetEos) {
        EXPECT_EQ(in.beginOffset(), p->getPacketEnd()) << at;
      }
    }
    w.lines.push_back(lineOf(*p));
    if (AutoRefPtr<MediaPacket> m = p->getMediaPacket(); m.get()) w.media.push_back(IndexEntry(*m));
    if (p->getEosPacket().get()) ++w.eos;
    // The next position comes from the packet's own length and not from where the buffer stopped,
    // so one badly decoded payload does not upset the packets after it.
    at = p->getPacketEnd();
  }
  return w;
}

class GxfFfmpegFiles : public ::testing::TestWithParam<char const*> {};

TEST_P(GxfFfmpegFiles, PacketsMatchTheIndependentWalk) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::string> oracle = walkOracle(path);
  // An oracle that failed and gave few or no lines would otherwise make the comparison pass with
  // nothing compared.
  ASSERT_GT(oracle.size(), 4u);
  std::string text = vxtest::readFile(path);
  Bytes file(text.begin(), text.end());
  for (bool wholeFile : {true, false}) {
    Walk w = walk(file, wholeFile);
    // The counts must agree before the loop uses one index for both lists, so this check ends the
    // test.
    ASSERT_EQ(w.lines.size(), oracle.size()) << wholeFile;
    for (size_t i = 0; i < oracle.size(); ++i) EXPECT_EQ(w.lines[i], oracle[i]) << wholeFile;
    EXPECT_EQ(w.eos, 1u);
    // The last packet is the end packet, type 251, a bare header of 16 bytes that closes the file.
    EXPECT_EQ(w.lines.back(), std::to_string(file.size() - 16) + " 251 16");
    EXPECT_GE(w.metadata, 2u);   // the map and UMF packets
  }
}

TEST_P(GxfFfmpegFiles, EssenceIsWhereFfprobeFindsIt) {
  std::string path = gxfFixture(GetParam());
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::pair<unsigned long long, unsigned>> probed;
  for (std::string const& l : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" + path + "'"))) {
    unsigned long long pos;
    unsigned size;
    // The size is scanned before the position, although the command names pos first. Lines that do
    // not give two numbers are passed over.
    if (sscanf(l.c_str(), "%u,%llu", &size, &pos) == 2) probed.push_back({pos, size});
  }
  std::string text = vxtest::readFile(path);
  Bytes file(text.begin(), text.end());
  Walk w = walk(file, true);
  std::vector<std::pair<unsigned long long, unsigned>> ours;
  for (IndexEntry const& e : w.media) {
    EXPECT_TRUE(e.isValid());
    ours.push_back({e.getEssenceOffset(), e.getEssenceLength()});
  }
  // The two lists need not come in the same order, so both are sorted by position before they are
  // compared.
  std::sort(probed.begin(), probed.end());
  std::sort(ours.begin(), ours.end());
  // Two empty lists would be equal, so the test insists on having found some essence.
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours, probed);
}

INSTANTIATE_TEST_SUITE_P(Files, GxfFfmpegFiles, ::testing::Values("pal", "palcgop", "ntscdv"));

// What the walk shows of the files' kinds: closed GOPs where asked for,
// two audio tracks, DV block counts.
TEST(GxfFfmpegKinds, FilesHoldWhatWasAskedFor) {
  std::string path = gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string text = vxtest::readFile(path);
  Bytes file(text.begin(), text.end());
  Walk w = walk(file, false);
  unsigned closed = 0, intra = 0, audio[2] = {0, 0};
  for (IndexEntry const& e : w.media) {
    MediaPacketHdr const& h = e.getHeader();
    if (h.isMpeg() && h.getMpegPicType() == mpegPicI) {
      ++intra;
      closed += h.isClosedGop();
      EXPECT_EQ(h.getMpegPicWidth(), 720u);
      EXPECT_EQ(h.getMpegPicHeight(), 576u);
    }
    // Tracks 1 and 2 are counted in places 0 and 1, and the range check keeps other track numbers
    // from reaching outside the array.
    if (h.getTrackType() == trackAudio && h.getTrackNum() >= 1 && h.getTrackNum() <= 2) ++audio[h.getTrackNum() - 1];
  }
  EXPECT_GE(intra, 2u);
  EXPECT_EQ(closed, intra);
  EXPECT_GT(audio[0], 0u);
  // Both audio tracks cover the same programme, so they have equally many packets.
  EXPECT_EQ(audio[0], audio[1]);

  path = gxfFixture("ntscdv");
  text = vxtest::readFile(path);
  file.assign(text.begin(), text.end());
  w = walk(file, false);
  unsigned dv = 0;
  for (IndexEntry const& e : w.media)
    if (e.getHeader().getMediaType() == tmtDv25_525) {
      ++dv;
      // A DV25 frame of the 525-line system has 10 sequences of 150 blocks of 80 bytes, which is
      // 120000.
      EXPECT_EQ(e.getEssenceLength(), 120000u);
      EXPECT_EQ(e.getHeader().getDvBlockCount(), 29u);
    }
  // 0.3 × 29.97 is 8.99, so nine frames, with one packet for each.
  EXPECT_EQ(dv, 9u);   // 0.3 s at 29.97 Hz
}

}  // namespace gxfffmpeg_test
