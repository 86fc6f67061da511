// The VBI media object: its file header and comment, written files read
// back, the mask a file's header gives, semi-broken and invalid files,
// short files, the "vbiMask" property, parameters, black frames, and
// hostile files made by mutating and truncating a written one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ancillary/vbimediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace vbifile_test {

// Holds the opened object and reaches its track and clip without null checks, so tests check get()
// before using either. The track can be reached even before createTrack has been called.
struct Movie : rawmovie_testutil::OpenedMovie<VbiMediaObj> {
  using OpenedMovie::OpenedMovie;
  VbiMediaTrackDesc& track() const { return *get()->getVbiTrack(); }
  VbiMediaClipDesc& clip() const { return track().getVbiClip(); }
};

using rawmovie_testutil::openReadOnly;

MediaObj* openVbi(std::string const& path, OpResult& r) { return VbiMediaObj::openReader(openReadOnly(path), r); }

// openVbi with what it logs.
MediaObj* openLogged(std::string const& path, OpResult& r, std::string& log) {
  MediaObj* obj = nullptr;
  log = vxtest::captured([&] { obj = openVbi(path, r); });
  return obj;
}

// The explicit length keeps zero bytes, which a conversion from a C string would stop at.
std::string bytesOf(unsigned char const* p, size_t n) { return std::string(reinterpret_cast<char const*>(p), n); }

std::string headerBytes(VbiFrameHeader const& h) { return bytesOf(h.bytes(), VbiFrameHeader::kMaxHeaderBytes); }

// One frame of the frame header h: its header, then line bytes of fill.
std::string frameOf(VbiFrameHeader const& h, char fill) {
  // The frame size must be at least kMaxHeaderBytes, or the unsigned subtraction wraps. Eight-byte
  // frames therefore cannot be built with this helper.
  return headerBytes(h) + std::string(h.getSize() - VbiFrameHeader::kMaxHeaderBytes, fill);
}

// Gives the parameters initVideo sets for the rate; tests that need a mismatch change single
// fields afterwards.
MediaClipParam videoParam(MediaVideoRate rate) {
  MediaClipParam p;
  VbiMediaClipDesc::initVideo(p, encodingVbi, rate);
  return p;
}

// A file written through a file writer: the VBI mask, then `frames` frames
// whose headers carry the line mask 2 x mask.
void writeFile(std::string const& path, unsigned mask, unsigned frames, MediaVideoRate rate = videoRate2997) {
  OpResult r;
  // The header on disk is brought up to date when w is destroyed at the end of this function, so
  // callers can read the finished file once it returns.
  Movie w(VbiMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeVbi, true,
                                      BasicIOTypes::smStripe, nullptr));
  // A failed ASSERT leaves only this helper, and the calling test runs on with an incomplete file.
  ASSERT_NE(w.get(), nullptr);
  MediaClipParam p = videoParam(rate);
  ASSERT_NE(w->createTrack(p, r), nullptr);
  // The mask is set before the clip exists, and the clip then has the frame size for it, as
  // checked below.
  ASSERT_TRUE(setVbiMask(w.track(), mask));
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  // Bit n of the VBI mask is bit n + 1 of a frame's line mask, so 0x0F becomes 0x1E. The doubling
  // keeps the number of lines, and with it the frame size, as long as no bit leaves the 24-bit
  // line mask.
  VbiFrameHeader const h(2 * mask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  ASSERT_EQ(w.clip().fixedSize(), h.getSize());
  for (unsigned n = 0; n < frames; ++n) {
    std::string frame = frameOf(h, static_cast<char>('a' + n));
    MediaSampleInMovie where;
    ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, h.getSize())), where, r));
    // Frames lie back to back after the 136 header bytes, which have to match the offsets the
    // reader computes.
    EXPECT_EQ(where.chunks[0].offset, 136ull + n * h.getSize());
    // The buffer is built on the string's own memory, so frame has to outlive the write.
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), h.getSize());
    ASSERT_TRUE(w->vsWrite(where, buf));
  }
}

// The comment is the second line of the header text, after the magic line. Without a second
// newline it runs to the end of the input, and without a first one the result is empty.
std::string commentLineOf(std::string const& file) {
  size_t first = file.find('\n');
  if (first == std::string::npos) return "";
  size_t second = file.find('\n', first + 1);
  return file.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

unsigned maskOf(MediaTrackDesc const& track) {
  // A start value that no test expects, so a getter that fails without writing cannot pass for a
  // real mask.
  unsigned mask = 0xDEAD;
  EXPECT_TRUE(getVbiMask(track, mask));
  return mask;
}

TEST(VbiFileHeader, NewHeaderBytes) {
  VbiFileHeader const h(videoRate2997);
  unsigned char record[VbiFileHeader::kRecordBytes];
  h.toBytes(record);
  std::string const text = "Vexmar VBI\nntsc, 0 lines, mask=0x0, bits/channel=8\n\f\n";
  // One byte more than the text is compared, to include its terminating zero.
  EXPECT_EQ(bytesOf(record, text.size() + 1), text + std::string(1, '\0'));
  EXPECT_EQ(bytesOf(record + text.size(), 128 - text.size()), std::string(128 - text.size(), '\0'));
  // The first two bytes are the header size, low byte first: 0x0088 is 136. The version follows at
  // offset 130 and the video rate at offset 132.
  EXPECT_EQ(bytesOf(record + 128, 8), std::string("\x88\x00\x01\x01\x02\x00\x00\x00", 8));
  EXPECT_EQ(bytesOf(record + 136, 9), std::string("\x09\x01\x02\xFF\x01\x01\x01\x81\xFF", 9));
  EXPECT_EQ(h.getHeaderSize(), 136u);
  EXPECT_EQ(VbiFileHeader::getCompiledHeaderSize(), 136u);
  EXPECT_EQ(h.getFrameSize(), 9u);
  // Frame 2 starts after two frames of 9 bytes, the size of a frame that is all header and no
  // lines.
  EXPECT_EQ(h.frameOffset(2), 136u + 18u);
  EXPECT_TRUE(h.isValid());

  struct Comment {
    MediaVideoRate rate;
    unsigned lines;
    unsigned depth;
    char const* line;
  } const comments[] = {
      {videoRate25, 0x1E, 8, "pal, 4 lines, mask=0x1e, bits/channel=8"},
      {videoRateUnknown, 0, 8, "?vrate, 0 lines, mask=0x0, bits/channel=8"},
      {videoRate23976, 0xFFFFFF, 10, "23.976hz, 24 lines, mask=0xffffff, bits/channel=10"},
  };
  for (Comment const& c : comments) {
    VbiFileHeader f(c.rate, VbiFrameHeader(c.lines, VbiFrameHeader::kLumaChroma, c.depth));
    // The text is zero-terminated here, so turning it into a string ends at the comment and does
    // not run into the binary fields.
    EXPECT_EQ(commentLineOf(reinterpret_cast<char const*>(f.text())), c.line);
    // Rate and lines remake the comment.
    ASSERT_TRUE(f.setVideoRate(videoRate2997));
    ASSERT_TRUE(f.setLines(0xF));
    EXPECT_EQ(commentLineOf(reinterpret_cast<char const*>(f.text())),
              std::string("ntsc, 4 lines, mask=0xf, bits/channel=") + std::to_string(c.depth));
    // Line masks have 24 bits, so bit 24 is the first one refused.
    EXPECT_FALSE(f.setLines(1u << 24));
    EXPECT_EQ(f.getFrameHdr().getLineMask(), 0xFu) << "refused lines change nothing";
  }
}

TEST(VbiFileHeader, Validity) {
  VbiFileHeader const good(videoRate2997);
  unsigned char record[VbiFileHeader::kRecordBytes];
  good.toBytes(record);
  // Each case changes one byte of a good record: at is its offset in the record and value the new
  // byte. The header size has to be at least 136, so 0x1088 passes and 135 does not, while an
  // unknown rate is accepted.
  struct Case {
    char const* name;
    unsigned at;
    unsigned char value;
    bool valid;
  } const cases[] = {
      {"as written", 0, 'V', true},          {"magic", 7, 'v', false},
      {"version 2", 130, 2, false},          {"header size 135", 128, 135, false},
      {"header size 0x1088", 129, 0x10, true}, {"frame header version", 137, 2, false},
      {"frame header type 3", 143, 0x83, false}, {"rate 9", 132, 9, true},
  };
  for (Case const& c : cases) {
    unsigned char bytes[VbiFileHeader::kRecordBytes];
    memcpy(bytes, record, sizeof bytes);
    bytes[c.at] = c.value;
    // The header is built over raw bytes, which is how a record read from a file gets in.
    VbiFileHeader h(VbiFileHeader::Placement(), bytes, sizeof bytes);
    EXPECT_EQ(h.isValid(), c.valid) << c.name;
  }
  // Bytes past those read are zero, so a record of 140 bytes has no valid
  // frame header.
  VbiFileHeader shortOne(VbiFileHeader::Placement(), record, 140);
  EXPECT_FALSE(shortOne.isValid());
  unsigned char back[VbiFileHeader::kRecordBytes];
  shortOne.toBytes(back);
  EXPECT_EQ(bytesOf(back + 140, 8), std::string(8, '\0'));
}

TEST(VbiMediaObj, WrittenFileReadsBack) {
  vxtest::TempDir dir;
  std::string const path = dir / "w.vbi";
  writeFile(path, 0x0F, 3);
  std::string const file = vxtest::readFile(path);
  // The line mask in the frames is twice the VBI mask 0x0F. The size is the 9-byte header plus 4 x
  // 1440 bytes of lines, 5769.
  VbiFrameHeader const h(0x1E, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  ASSERT_EQ(h.getSize(), 5769u);
  ASSERT_EQ(file.size(), 136u + 3 * 5769u);
  EXPECT_EQ(file.substr(0, 11), "Vexmar VBI\n");
  EXPECT_EQ(commentLineOf(file), "ntsc, 4 lines, mask=0xf, bits/channel=8");
  EXPECT_EQ(file.substr(128, 8), std::string("\x88\x00\x01\x01\x02\x00\x00\x00", 8));
  for (unsigned n = 0; n < 3; ++n)
    EXPECT_TRUE(file.substr(136 + n * 5769, 5769) == frameOf(h, static_cast<char>('a' + n))) << n;

  OpResult r;
  Movie m(openVbi(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_TRUE(r);
  // A clean open leaves no note at all, unlike the semi-broken file further down, which succeeds
  // with an informational one.
  EXPECT_EQ(r.getNote(), nullptr);
  EXPECT_FALSE(m->getDesc().writable);
  EXPECT_EQ(m->getDesc().fileType, fileTypeVbi);
  EXPECT_EQ(m->getDesc().encoding, encodingVbi);
  EXPECT_EQ(m->getDesc().timeScale, 2997u);
  EXPECT_EQ(m->getDesc().standard, videoRate2997);
  EXPECT_EQ(m->getType(), fileTypeVbi);
  EXPECT_EQ(m->getNumTracks(), 1u);
  EXPECT_EQ(m.track().getNumClips(), 1u);
  EXPECT_EQ(maskOf(m.track()), 0x0Fu);
  EXPECT_EQ(m.track().getProperties()->getPropertyCount(), 1u);
  // The template takes the shifted mask when a file is read, while a mask set on a writer goes in
  // unshifted.
  EXPECT_EQ(m->getFrameHdr().getLineMask(), 0x1Eu);
  EXPECT_EQ(m->sizeInFrames(), 3u);
  EXPECT_EQ(m.clip().getLength(), 3u);
  EXPECT_EQ(m.clip().getEncoding(), encodingVbi);
  EXPECT_EQ(m.clip().fixedSize(), 5769u);
  // Each frame lasts 100 ticks of the 2997 time scale.
  EXPECT_EQ(m.track().getLength(), 300u) << "three frames at 2997/100 in units of 1/2997 s";
  for (unsigned n = 0; n < 3; ++n) {
    MediaSampleInMovie where;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << n;
    EXPECT_EQ(where.chunks[0].offset, 136ull + n * 5769) << n;
    MediaIoBuf buf;
    ASSERT_TRUE(m->vsRead(where, buf)) << n;
    EXPECT_TRUE(bytesOf(buf.getMem(), buf.size()) == frameOf(h, static_cast<char>('a' + n))) << n;
  }
  // A reader takes no clip and no mask; the file stays as it was.
  EXPECT_EQ(m.track().createClip(videoParam(videoRate2997), r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "VBI");
  r.discard();
  EXPECT_FALSE(m->setMask(0x3));
  // Setting the property works on a reader although setMask refuses: only the stored value
  // changes, and the frame template keeps what the file gave it.
  EXPECT_TRUE(setVbiMask(m.track(), 0x3)) << "the property is stored";
  EXPECT_EQ(maskOf(m.track()), 0x3u);
  EXPECT_EQ(m->getFrameHdr().getLineMask(), 0x1Eu) << "the frames keep theirs";
  EXPECT_FALSE(m->writeHeader(true));
  // The object goes before the comparison, so that a write made while closing would show up too.
  m.reset();
  EXPECT_TRUE(vxtest::readFile(path) == file);
}

// Written and reopened: with a one-digit line count the comment gives the
// mask, with 12 lines the first frame's header does; the same either way.
TEST(VbiMediaObj, MasksRoundTrip) {
  struct Case {
    unsigned mask;
    MediaVideoRate rate;
    char const* comment;
  } const cases[] = {
      {0x0F, videoRate2997, "ntsc, 4 lines, mask=0xf, bits/channel=8"},
      {0xFFF, videoRate25, "pal, 12 lines, mask=0xfff, bits/channel=8"},
      {0x800001, videoRate2997, "ntsc, 2 lines, mask=0x800001, bits/channel=8"},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    std::string const path = dir / ("m" + std::to_string(c.mask) + ".vbi");
    // Bit 23 is masked off for writing because its double would need bit 24 of the line mask. For
    // 0x800001 the frames are written with VBI mask 1 and line mask 2.
    writeFile(path, c.mask & 0x7FFFFF, 2, c.rate);
    if (c.mask & 0x800000) {
      // A VBI mask with bit 23 has no line mask in 24 bits: written with a
      // comment naming it, the frames carry what they can.
      std::string bytes = vxtest::readFile(path);
      // The file is longer than 148 bytes, as its two frames follow the 136 header bytes, so the
      // whole record can be read from it.
      VbiFileHeader head(VbiFileHeader::Placement(), reinterpret_cast<unsigned char const*>(bytes.data()), 148);
      ASSERT_TRUE(head.setLines(c.mask));
      unsigned char record[VbiFileHeader::kRecordBytes];
      head.toBytes(record);
      // Only the 128 bytes of text are replaced. Header size, version, rate and frames stay as
      // written, so comment and frames now disagree on purpose.
      bytes.replace(0, 128, bytesOf(record, 128));
      vxtest::writeFile(path, bytes);
    }
    EXPECT_EQ(commentLineOf(vxtest::readFile(path)), c.comment);
    OpResult r;
    Movie m(openVbi(path, r));
    ASSERT_NE(m.get(), nullptr) << c.comment;
    EXPECT_EQ(maskOf(m.track()), c.mask) << c.comment;
    EXPECT_EQ(m->getDesc().standard, c.rate) << c.comment;
    // For 0x800001 this is 2: the wide mask is reported by the property, but the template stays
    // with what the frame header holds.
    EXPECT_EQ(m->getFrameHdr().getLineMask(), 2 * (c.mask & 0x7FFFFF)) << c.comment;
    EXPECT_EQ(m.clip().getLength(), 2u) << c.comment;
  }
}

// What the comment says against what the first frame's header says.
TEST(VbiMediaObj, MaskFromCommentOrFrame) {
  // comment replaces the second text line, and frameLines is the line mask of the frames in the
  // file. mask is the VBI mask expected from the header, and lineMask is what the opened object's
  // frame template should hold.
  struct Case {
    char const* name;
    std::string comment;
    unsigned frameLines;
    unsigned mask, lineMask;
  } const cases[] = {
      {"one-digit count", "ntsc, 4 lines, mask=0x3, bits/channel=8\n", 0x1E, 0x3, 0x6},
      {"two-digit count", "ntsc, 12 lines, mask=0x3, bits/channel=8\n", 0x1FFE, 0xFFF, 0x1FFE},
      {"no comma", "ntsc 4 lines mask=0x3\n", 0x1E, 0xF, 0x1E},
      {"no mask", "ntsc, 4 lines, bits/channel=8\n", 0x1E, 0xF, 0x1E},
      {"mask without 0x", "ntsc, 4 lines, mask=7\n", 0x1E, 0x7, 0xE},
      {"mask right after the comma", "ntsc, mask=0x5\n", 0x1E, 0x5, 0xA},
      {"mask too wide for the frames", "ntsc, 4 lines, mask=0x800000\n", 0x1E, 0x800000, 0x1E},
      {"mask wider than 32 bits", "ntsc, 4 lines, mask=0x100000001\n", 0x1E, 0xF, 0x1E},
      {"mask whose double wraps", "ntsc, 4 lines, mask=0x80000001\n", 0x1E, 0x80000001u, 0x1E},
      {"comment cut after lines", "ntsc, 4 lines", 0x1E, 0xF, 0x1E},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    VbiFrameHeader const h(c.frameLines, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
    VbiFileHeader header(videoRate2997, h);
    unsigned char record[VbiFileHeader::kRecordBytes];
    header.toBytes(record);
    std::string text = "Vexmar VBI\n" + c.comment;
    // Clears the generated text first, so that nothing of it remains behind a shorter comment.
    memset(record, 0, 128);
    memcpy(record, text.data(), text.size());
    std::string const file = bytesOf(record, 136) + frameOf(h, 'x') + frameOf(h, 'y');
    // Checks the parser by itself before going through a file. The record also carries the frame
    // header, which supplies the mask when the comment gives none: 0x1FFE halves to 0xFFF.
    EXPECT_EQ(VbiMediaObj::maskFromHeader(VbiFileHeader(VbiFileHeader::Placement(), record, sizeof record)), c.mask)
        << c.name;
    std::string const path = dir.file("m.vbi", file);
    OpResult r;
    Movie m(openVbi(path, r));
    ASSERT_NE(m.get(), nullptr) << c.name;
    EXPECT_EQ(maskOf(m.track()), c.mask) << c.name;
    // The template follows the mask only if the doubled value fits 24 bits. 0x80000001 doubled
    // would wrap to 2 in 32 bits and look usable, so the test has to be made on the mask before
    // doubling.
    EXPECT_EQ(m->getFrameHdr().getLineMask(), c.lineMask) << c.name;
    EXPECT_EQ(m.clip().fixedSize(), m->getFrameHdr().getSize()) << c.name;
    // The length depends on the template's frame size, not on the size written. With mask 0x3 a
    // frame is 9 + 2 x 1440 = 2889 bytes, and the 11538 bytes of two 5769-byte frames count as 3.
    EXPECT_EQ(m.clip().getLength(), (file.size() - 136) / m->getFrameHdr().getSize()) << c.name;
  }
}

// A comment that fills all 128 bytes of text is read no further: the
// header size that follows reads "11" but is not part of the mask.
TEST(VbiMediaObj, MaskParseStaysInTheText) {
  VbiFrameHeader const h(0x1E, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  struct Case {
    // The end of the text, placed so that its last character is byte 127. Reading on into the
    // header size would give 0x11 for the first tail and 0x711 for the second; instead the first
    // falls back to the frame's mask 0xF.
    char const* tail;
    unsigned mask;
  } const cases[] = {
      {", 4 lines, mask=", 0xF},
      {", 4 lines, mask=0x7", 0x7},
      {", 4 lines, mask=0x", 0},  // "0x" alone reads as 0, as "%x" reads it
  };
  for (Case const& c : cases) {
    unsigned char record[VbiFileHeader::kRecordBytes];
    VbiFileHeader(videoRate2997, h).toBytes(record);
    std::string text = "Vexmar VBI\n";
    // The padding makes the text exactly 128 bytes long, so there is no terminating zero to stop
    // at.
    text += std::string(128 - text.size() - strlen(c.tail), 'x') + c.tail;
    ASSERT_EQ(text.size(), 128u);
    memcpy(record, text.data(), 128);
    record[128] = '1';
    record[129] = '1';  // header size 0x3131
    VbiFileHeader const read(VbiFileHeader::Placement(), record, sizeof record);
    // 0x3131 is above the minimum header size, so the record is still valid and its mask is worth
    // parsing.
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.getHeaderSize(), 0x3131u);
    EXPECT_EQ(VbiMediaObj::maskFromHeader(read), c.mask) << c.tail;
  }
}

TEST(VbiMediaObj, SemiBrokenAndInvalidFiles) {
  vxtest::TempDir dir;
  VbiFrameHeader const h(0x1E, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  // Frames at 136 + n x 5769 of a file that starts with a frame.
  std::string const semiBytes = frameOf(h, 'a') + frameOf(h, 'b') + frameOf(h, 'c');
  std::string const semi = dir.file("semi.vbi", semiBytes);
  {
    OpResult r;
    std::string log;
    Movie m(openLogged(semi, r, log));
    ASSERT_NE(m.get(), nullptr);
    std::string const text = "VbiMediaObj: looks like semi-broken header in " + semi;
    EXPECT_TRUE(vxtest::contains(log, text)) << log;
    // The file opens with an informational note, so the result counts as success while still
    // carrying text and a code.
    EXPECT_TRUE(r.success());
    ASSERT_NE(r.getNote(), nullptr);
    EXPECT_EQ(r.getType(), OpResult::InfoType);
    EXPECT_EQ(r.getCode(), 2);
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "VBI");
    EXPECT_EQ(std::string(r.getNote()->getText()), text);
    r.discard();
    EXPECT_EQ(m->getDesc().standard, videoRate2997);
    EXPECT_EQ(m->getFileHdr().getHeaderSize(), 136u);
    // The mask comes from the frame header, 0x1E halved to 0xF.
    EXPECT_EQ(maskOf(m.track()), 0xFu) << "the frame's line mask shifted, not the made comment's";
    EXPECT_EQ(m->getFrameHdr().getLineMask(), 0x1Eu);
    EXPECT_EQ(m.clip().fixedSize(), 5769u);
    // A 136-byte header is assumed even though the file has none. Of 3 x 5769 = 17307 bytes, 17171
    // are left, which is two whole frames.
    EXPECT_EQ(m.clip().getLength(), (semiBytes.size() - 136) / 5769);
    MediaSampleInMovie where;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(1, 1, MediaAgent(), false), where, r));
    EXPECT_EQ(where.chunks[0].offset, 136u + 5769u);
  }
  // text tells whether a message is expected. Only the .vbi suffix gets one, in the log and in the
  // note; under .dat the open fails with the same code but without text, even if the file starts
  // with a frame.
  struct Case {
    char const* name;
    char const* file;
    std::string bytes;
    bool text;
  } const cases[] = {
      {"garbage .vbi", "bad.vbi", std::string(300, 'z'), true},
      {"garbage .dat", "bad.dat", std::string(300, 'z'), false},
      {"a frame in a .dat", "frame.dat", semiBytes, false},
      {"one byte .vbi", "one.vbi", std::string(1, '\x09'), true},
      {"a frame header cut short", "cut.vbi", headerBytes(h).substr(0, 8), true},
  };
  for (Case const& c : cases) {
    std::string const path = dir.file(c.file, c.bytes);
    OpResult r;
    std::string log;
    Movie m(openLogged(path, r, log));
    EXPECT_EQ(m.get(), nullptr) << c.name;
    EXPECT_EQ(r.getType(), OpResult::WarningType) << c.name;
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError) << c.name;
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "VBI");
    ASSERT_NE(r.getNote(), nullptr);
    if (c.text) {
      std::string const text = "VbiMediaObj: header appears invalid in " + path;
      // A null text is turned into an empty string, because building a std::string from a null
      // pointer is undefined.
      EXPECT_EQ(std::string(r.getNote()->getText() ? r.getNote()->getText() : ""), text) << c.name;
      EXPECT_TRUE(vxtest::contains(log, text)) << c.name;
    } else {
      EXPECT_EQ(r.getNote()->getText(), nullptr) << c.name;
    }
    r.discard();
  }
  // Nothing to read: the raw read's own result.
  std::string const empty = dir.file("empty.vbi", "");
  OpResult r;
  Movie m(openVbi(empty, r));
  EXPECT_EQ(m.get(), nullptr);
  EXPECT_TRUE(r.failure());
  EXPECT_FALSE(OpSubsystemDecl::getDisplayName(r.getSubsystem()) == std::string("VBI"));
  r.discard();
}

// Files shorter than the 148-byte header record: nothing past the file's
// end is taken. A header-only file opens with no frames.
TEST(VbiMediaObj, ShortFiles) {
  vxtest::TempDir dir;
  std::string const full = dir / "full.vbi";
  writeFile(full, 0x0F, 1);
  std::string const written = vxtest::readFile(full);
  std::string const empty = dir / "empty.vbi";
  {
    // The writer is closed without a track or a mask, which leaves just the header of a new file.
    // The inner scope makes it go before the file is read.
    OpResult r;
    Movie w(VbiMediaObj::openFileWriter(empty.c_str(), r, containmentEmbedded, fileTypeVbi, true,
                                        BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
  }
  std::string const headerOnly = vxtest::readFile(empty);
  ASSERT_EQ(headerOnly.size(), 136u);
  EXPECT_EQ(commentLineOf(headerOnly), "?vrate, 0 lines, mask=0x0, bits/channel=8");
  // frameSize follows from the mask in the comment: 9 bytes without lines, 5769 with four. The
  // cuts at 136, 140 and 147 bytes lie before, inside and just after the frame header, and none
  // leaves a whole frame.
  struct Case {
    char const* name;
    std::string bytes;
    unsigned mask, frameSize;
  } const cases[] = {
      {"a new writer's header", headerOnly, 0, 9},
      {"136 bytes of a 4-line file", written.substr(0, 136), 0xF, 5769},
      {"140 bytes of a 4-line file", written.substr(0, 140), 0xF, 5769},
      {"147 bytes of a 4-line file", written.substr(0, 147), 0xF, 5769},
  };
  for (Case const& c : cases) {
    std::string const path = dir.file("short.vbi", c.bytes);
    OpResult r;
    Movie m(openVbi(path, r));
    ASSERT_NE(m.get(), nullptr) << c.name;
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(m.clip().getLength(), 0u) << c.name;
    EXPECT_EQ(m->sizeInFrames(), 0u) << c.name;
    EXPECT_EQ(maskOf(m.track()), c.mask) << c.name;
    EXPECT_EQ(m.clip().fixedSize(), c.frameSize) << c.name;
    MediaSampleInMovie where;
    // With no frames, even index 0 is out of range and gives a failure.
    EXPECT_FALSE(m.clip().getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, r)) << c.name;
    r.discard();
  }
  // Less than the text: refused.
  std::string const cut = dir.file("cut.vbi", written.substr(0, 100));
  OpResult r;
  std::string log;
  Movie m(openLogged(cut, r, log));
  EXPECT_EQ(m.get(), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError);
  r.discard();
}

TEST(VbiMediaObj, MaskProperty) {
  OpResult r;
  Movie w(VbiMediaObj::openMemWriter(fileTypeVbi, r));
  ASSERT_NE(w.get(), nullptr);
  MediaClipParam const p = videoParam(videoRate2997);
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  MediaPropertyList const& props = *w.track().getProperties();
  EXPECT_EQ(props.getPropertyCount(), 0u);
  // A missing property reads as mask 0, and reading it still succeeds.
  EXPECT_EQ(maskOf(w.track()), 0u);
  ASSERT_TRUE(setVbiMask(w.track(), 0x0F));
  EXPECT_EQ(maskOf(w.track()), 0x0Fu);
  EXPECT_EQ(props.getPropertyCount(), 1u);
  EXPECT_EQ(w->getFrameHdr().getLineMask(), 0x0Fu) << "the template keeps the mask unshifted";
  // Changing the mask on an existing clip changes its frame size and bitrate at once, and remakes
  // the header comment in memory.
  EXPECT_EQ(w.clip().fixedSize(), 5769u);
  EXPECT_EQ(w.clip().getBitrate(), RawMediaUtil::bitrate(5769, 2997, 100));
  EXPECT_EQ(commentLineOf(reinterpret_cast<char const*>(w->getFileHdr().text())),
            "ntsc, 4 lines, mask=0xf, bits/channel=8");
  // Mask 0 removes the property instead of storing a zero, which matches how a missing one is
  // read.
  ASSERT_TRUE(setVbiMask(w.track(), 0));
  EXPECT_EQ(props.getPropertyCount(), 0u);
  EXPECT_EQ(w.clip().fixedSize(), 9u);
  // A mask the frames cannot carry is stored, the template stays.
  ASSERT_TRUE(setVbiMask(w.track(), 1u << 24));
  EXPECT_EQ(maskOf(w.track()), 1u << 24);
  EXPECT_EQ(w->getFrameHdr().getLineMask(), 0u);
  // Another property is refused.
  OpResult other = w.track().setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, 3));
  EXPECT_EQ(other.getType(), OpResult::WarningType);
  EXPECT_EQ(other.getCode(), MediaCoreOpSubsystem::unknownError);
  other.discard();
  // A clip made from a clip of another VBI track takes its mask.
  Movie src(VbiMediaObj::openMemWriter(fileTypeVbi, r));
  ASSERT_NE(src->createTrack(p, r), nullptr);
  ASSERT_NE(src.track().createClip(p, r), nullptr);
  ASSERT_TRUE(setVbiMask(src.track(), 0x30));
  Movie dst(VbiMediaObj::openMemWriter(fileTypeVbi, r));
  ASSERT_NE(dst->createTrack(p, r), nullptr);
  // The destination's mask was never set, so 0x30 can only come from the source clip's track.
  EXPECT_NE(dst.track().createClip(src.clip(), containmentEmbedded, r), nullptr);
  EXPECT_EQ(maskOf(dst.track()), 0x30u);
  EXPECT_EQ(dst->getFrameHdr().getLineMask(), 0x30u);
}

// A track moved to another rate takes its clip along.
TEST(VbiMediaObj, TrackRateChangeMovesTheClip) {
  OpResult r;
  Movie w(VbiMediaObj::openMemWriter(fileTypeVbi, r));
  ASSERT_NE(w.get(), nullptr);
  MediaClipParam const p = videoParam(videoRate2997);
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  ASSERT_TRUE(w.track().setVideoRate(videoRate25, dataTypeVideo));
  EXPECT_EQ(w.clip().getVideoRate(), videoRate25);
  // The ratio is compared, as 25 Hz is held as 600 over 24. The old 2997 over 100 would give 29 in
  // integer division.
  EXPECT_EQ(w.clip().getSampleRate() / w.clip().getTicksPerSample(), 25u);
}

TEST(VbiMediaObj, Parameters) {
  struct Check {
    // sampleRate over ticks has to be the video rate where it is 25 or 29.97. 3000 over 100 is 30
    // and fails for 29.97, while 50 Hz and an unknown rate accept other ratios. Zero ticks are
    // refused.
    char const* name;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    MediaDataType type;
    bool ok;
  } const checks[] = {
      {"29.97 as 2997/100", videoRate2997, 2997, 100, dataTypeVideo, true},
      {"29.97 as 30000/1001", videoRate2997, 30000, 1001, dataTypeVideo, true},
      {"29.97 as 3000/100", videoRate2997, 3000, 100, dataTypeVideo, false},
      {"25 as 600/24", videoRate25, 600, 24, dataTypeVideo, true},
      {"25 as 25/1", videoRate25, 25, 1, dataTypeVideo, true},
      {"25 as 2997/100", videoRate25, 2997, 100, dataTypeVideo, false},
      {"50 Hz at any rate", videoRate50, 7, 3, dataTypeVideo, true},
      {"no rate", videoRateUnknown, 1, 1, dataTypeVideo, true},
      {"no ticks", videoRate25, 600, 0, dataTypeVideo, false},
      {"audio", videoRate25, 600, 24, dataTypeAudio, false},
  };
  for (Check const& c : checks) {
    MediaClipParam p = videoParam(c.rate);
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticks;
    p.dataType = c.type;
    EXPECT_EQ(VbiMediaClipDesc::checkParam(p), c.ok) << c.name;
  }
  struct Init {
    MediaVideoRate rate;
    // The bitrate is that of a frame without lines, 72 bits: 72 x 600 / 24 = 1800, and 72 x 2997 /
    // 100 = 2157.84, cut to 2157. The 60 Hz case gets the 29.97 numbers.
    unsigned sampleRate, ticks, bitrate;
  } const inits[] = {
      {videoRate25, 600, 24, 1800}, {videoRate2997, 2997, 100, 2157}, {videoRate60, 2997, 100, 2157}};
  for (Init const& c : inits) {
    MediaClipParam p;
    // An unknown encoding is accepted and comes back as encodingVbi.
    EXPECT_TRUE(VbiMediaClipDesc::initVideo(p, encodingUnknown, c.rate)) << c.rate;
    EXPECT_EQ(p.encoding, encodingVbi);
    EXPECT_EQ(p.dataType, dataTypeVideo);
    EXPECT_EQ(p.videoRate, c.rate);
    EXPECT_EQ(p.sampleRate, c.sampleRate) << c.rate;
    EXPECT_EQ(p.ticksPerSample, c.ticks) << c.rate;
    EXPECT_EQ(p.bitsPerUnit, 8u);
    EXPECT_EQ(p.maxBitsPerSample, 72u);
    EXPECT_EQ(p.channels, 1u);
    EXPECT_EQ(p.bitrate, c.bitrate) << c.rate;
    EXPECT_EQ(p.offsetSummary.sampleSize, 9u);
    EXPECT_EQ(p.offsetSummary.baseOffset, 136u);
  }
  MediaClipParam audio;
  EXPECT_FALSE(VbiMediaClipDesc::initAudio(audio, encodingVbi, videoRate25, 48000, 24, 2));
}

TEST(VbiMediaObj, WritersAndClaims) {
  OpResult r;
  Movie w(VbiMediaObj::openMemWriter(fileTypeVbi, r));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(w->getDesc().writable);
  EXPECT_EQ(w->getDesc().standard, videoRate2997);
  EXPECT_EQ(w->getDesc().encoding, encodingVbi);
  EXPECT_EQ(w->getNumTracks(), 0u);
  // The track object with its one clip already exists, though no track counts until createTrack
  // has succeeded.
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w->seek(4), 0u);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  EXPECT_FALSE(w->writeHeader(true)) << "no file";
  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeUnknown, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeVbi});
  // The vector still holds the previous answer, so an empty result shows that the call clears it
  // first.
  w->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_TRUE(types.empty());
  MediaClipParam const p = videoParam(videoRate25);
  MediaClipParam audio = p;
  audio.dataType = dataTypeAudio;
  EXPECT_EQ(w->createTrack(audio, r), nullptr);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
  ASSERT_NE(w->createTrack(p, r), nullptr);
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w->getFileHdr().getVideoRate(), videoRate25) << "the track's rate goes into the header";
  // There is room for one track only, and a second request fails even with good parameters.
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
  MediaClipParam wrong = p;
  // 2997 over 100 does not fit the 25 Hz of these parameters, so the clip is refused.
  wrong.sampleRate = 2997;
  wrong.ticksPerSample = 100;
  EXPECT_EQ(w.track().createClip(wrong, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
  EXPECT_NE(w.track().createClip(p, r), nullptr);
  EXPECT_EQ(w.clip().getNumEdits(), 1u);
  // There is one edit and one track, and an index past the end gives that same one instead of
  // null.
  EXPECT_EQ(w.clip().getEdit(3), w.clip().getEdit(0));
  EXPECT_EQ(w->getTrack(2), w->getTrack(0));

  // A writer on a file that already holds frames takes no clip and leaves
  // the file as it was.
  vxtest::TempDir dir;
  std::string const path = dir / "held.vbi";
  writeFile(path, 0x3, 2);
  std::string const before = vxtest::readFile(path);
  {
    Movie h(VbiMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeVbi, false,
                                        BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(h.get(), nullptr);
    // The writer does not take the mask from the file, so it counts in frames of 9 bytes without
    // lines: two 2889-byte frames are 5778 bytes, or 642.
    EXPECT_EQ(h->sizeInFrames(), (before.size() - 136) / 9);
    ASSERT_NE(h->createTrack(p, r), nullptr);
    EXPECT_EQ(h.track().createClip(p, r), nullptr);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "VBI");
    r.discard();
    // The end of a morph is a point where a file writer updates its header. Here neither that nor
    // closing may touch the file, although a track was created with another rate.
    h->beginMorph();
    h->endMorph();
  }
  EXPECT_TRUE(vxtest::readFile(path) == before);
  // No file where the writer may not make one.
  std::string const nowhere = dir / "missing/x.vbi";
  Movie none(VbiMediaObj::openFileWriter(nowhere.c_str(), r, containmentEmbedded, fileTypeVbi, true,
                                         BasicIOTypes::smStripe, nullptr));
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_TRUE(r.failure());
  r.discard();
}

// A file writer keeps its header current: at creation, and after each
// change at the end of a morph and when the object goes.
TEST(VbiMediaObj, HeaderUpkeep) {
  vxtest::TempDir dir;
  std::string const path = dir / "h.vbi";
  OpResult r;
  Movie w(VbiMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeVbi, true,
                                      BasicIOTypes::smStripe, nullptr));
  ASSERT_NE(w.get(), nullptr);
  // A new file writer has no rate until a track brings one, which is why the comment starts with
  // ?vrate. A memory writer starts at 29.97 instead.
  EXPECT_EQ(w->getDesc().standard, videoRateUnknown);
  EXPECT_EQ(commentLineOf(vxtest::readFile(path)), "?vrate, 0 lines, mask=0x0, bits/channel=8");
  ASSERT_NE(w->createTrack(videoParam(videoRate25), r), nullptr);
  ASSERT_TRUE(setVbiMask(w.track(), 0x1));
  // Track and mask have changed the header in memory only; the file still has the first version.
  EXPECT_EQ(commentLineOf(vxtest::readFile(path)), "?vrate, 0 lines, mask=0x0, bits/channel=8");
  w->beginMorph();
  w->endMorph();
  EXPECT_EQ(commentLineOf(vxtest::readFile(path)), "pal, 1 lines, mask=0x1, bits/channel=8");
  // The binary rate field at offset 132 is updated together with the text, here to the value for
  // 25 Hz.
  EXPECT_EQ(vxtest::readFile(path).substr(132, 4), std::string("\x01\x00\x00\x00", 4));
  ASSERT_TRUE(setVbiMask(w.track(), 0x3));
  // No morph this time: destroying the object is what writes the last change.
  w.reset();
  EXPECT_EQ(commentLineOf(vxtest::readFile(path)), "pal, 2 lines, mask=0x3, bits/channel=8");
  // The updates overwrite the header in place and never append.
  EXPECT_EQ(vxtest::readFile(path).size(), 136u);
}

TEST(VbiMediaObj, BlackFrames) {
  // frames is ticks divided by the ticks per frame, rounded down: 24 ticks at 25 Hz make 48 two
  // frames and 47 one. frameSize is 9 plus 1440 for each line in the mask.
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned mask;
    double ticks;
    unsigned frames, frameSize;
    unsigned char fill;
  } const cases[] = {
      {"25 Hz, mask 0x01, 48 ticks", videoRate25, 0x01, 48, 2, 1449, 0x10},
      {"25 Hz, 47 ticks", videoRate25, 0x01, 47, 1, 1449, 0x10},
      {"29.97 Hz, mask 0x0F, 300 ticks", videoRate2997, 0x0F, 300, 3, 5769, 0x10},
      {"no lines", videoRate25, 0, 48, 2, 9, 0x10},
      {"23 ticks", videoRate25, 0x01, 23, 0, 1449, 0x10},
  };
  for (Case const& c : cases) {
    OpResult r;
    Movie w(VbiMediaObj::openMemWriter(fileTypeVbi, r));
    MediaClipParam const p = videoParam(c.rate);
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    ASSERT_TRUE(setVbiMask(w.track(), c.mask));
    MediaSampleBuf buf(w.clip());
    // An arbitrary size beforehand, so that the case without a whole frame can show that the
    // buffer was left alone.
    ASSERT_TRUE(buf.resize(5));
    bool const made = w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(c.ticks), false);
    ASSERT_EQ(made, c.frames != 0) << c.name;
    if (!made) {
      EXPECT_EQ(buf.size(), 5u) << "untouched";
      continue;
    }
    ASSERT_EQ(buf.size(), c.frames * c.frameSize) << c.name;
    // The frames made carry the doubled line mask, though the writer's template holds the mask
    // unshifted.
    VbiFrameHeader const h(2 * c.mask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
    // Each frame is a complete header followed by line data of the one fill value, repeated
    // without gaps.
    std::string const frame = headerBytes(h) + std::string(c.frameSize - 9, static_cast<char>(c.fill));
    for (unsigned f = 0; f < c.frames; ++f)
      EXPECT_TRUE(bytesOf(buf.getMem() + f * c.frameSize, c.frameSize) == frame) << c.name << " frame " << f;
  }
}

// A read frame header of size 8 and no lines makes 8-byte frames; black
// for them is the header cut to the frame, never more.
TEST(VbiMediaObj, BlackFramesOfEightBytes) {
  unsigned char const eight[8] = {8, 1, 2, 0xFF, 0, 0, 0, 0x81};
  VbiFrameHeader h;
  // The first byte is the size the header gives for itself. Reading accepts 8 here, one byte less
  // than the headers this code writes.
  ASSERT_TRUE(h.readFrom(eight, sizeof eight));
  ASSERT_EQ(h.getSize(), 8u);
  unsigned char record[VbiFileHeader::kRecordBytes];
  VbiFileHeader(videoRate2997, h).toBytes(record);
  std::string const frame = bytesOf(eight, 8);
  vxtest::TempDir dir;
  // Only 136 bytes of the record go into the file, as the frame header belongs to the first frame.
  // Three frames of 8 bytes follow.
  std::string const path = dir.file("eight.vbi", bytesOf(record, 136) + frame + frame + frame);
  OpResult r;
  Movie m(openVbi(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.clip().fixedSize(), 8u);
  EXPECT_EQ(m.clip().getLength(), 3u);
  MediaSampleBuf buf(m.clip());
  // 200 ticks at 100 ticks per frame are two frames, so 16 bytes. Writing the full 9-byte header
  // for each would run past the end of the buffer.
  ASSERT_TRUE(m.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(200), false));
  ASSERT_EQ(buf.size(), 16u);
  EXPECT_TRUE(bytesOf(buf.getMem(), 16) == frame + frame);
}

// Hostile files: a written file mutated (bytes of the text, the mask
// text, the header size, version and rate, the first frame's header) or
// cut short, under either suffix. Each ends in an object whose frames lie
// in the file, or in a W 15 or the raw read's failure; nothing is read
// outside the buffers.
TEST(VbiFileFuzz, MutatedAndTruncatedFiles) {
  vxtest::TempDir dir;
  std::string const seedPath = dir / "seed.vbi";
  writeFile(seedPath, 0x0F, 2);
  std::string const seed = vxtest::readFile(seedPath);
  ASSERT_EQ(seed.size(), 136u + 2 * 5769u);
  // The fixed seed and the plain use of rng() without distributions make every run produce the
  // same files, so a failing iter can be repeated.
  std::mt19937 rng(2011201);
  // Places worth hitting: the comment's count and mask, the text's end,
  // header size, version, rate, the frame header's bytes.
  unsigned const hot[] = {11, 17, 18, 19, 24, 25, 26, 27, 28, 29, 127, 128, 129, 130, 131,
                          132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144};
  // Both outcomes are counted, so that the end of the test can tell whether the mutations reached
  // both.
  unsigned objects = 0, refused = 0;
  for (int iter = 0; iter < 300; ++iter) {
    std::string bytes = seed;
    switch (iter % 5) {
      case 0:  // random bytes anywhere in the header and the first frame's header
        // 148 is the size of the header record: the 136-byte file header plus the first 12 bytes
        // of the frame data.
        for (unsigned k = 0, n = 1 + rng() % 4; k < n; ++k) bytes[rng() % 148] = static_cast<char>(rng());
        break;
      case 1:  // the places that steer parsing
        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k)
          bytes[hot[rng() % (sizeof hot / sizeof hot[0])]] = static_cast<char>(rng());
        break;
      case 2:  // a text without its zero, with a mask near its end
        // The alphabet has 27 characters, so the terminating zero of the literal is never picked.
        // Starting at byte 11 or later keeps the magic line intact, so the file gets as far as the
        // mask.
        for (unsigned i = 11 + rng() % 40; i < 128; ++i) bytes[i] = "0123456789abcdef, =maskline"[rng() % 27];
        // The nine characters fill bytes 118 to 126, which leaves only byte 127 for a digit before
        // the text ends.
        if (rng() % 2) memcpy(&bytes[118], ", mask=0x", 9);
        break;
      case 3:  // truncation anywhere, with a mutation before it
        // The mutation comes before the cut, since afterwards the index could lie outside the
        // string. The cut may leave anything from no bytes to the whole file.
        bytes[rng() % 148] = static_cast<char>(rng());
        bytes.resize(rng() % (bytes.size() + 1));
        break;
      case 4:  // header size and frame header lines at extremes
        bytes[128] = static_cast<char>(rng() % 2 ? 0xFF : rng());
        bytes[129] = static_cast<char>(rng() % 3 ? 0 : rng());
        // Bytes 140 to 142 lie in the frame header's line mask, so the frame size changes with
        // them when the mask comes from the frame.
        bytes[140 + rng() % 3] = static_cast<char>(rng());
        if (rng() % 2) bytes.resize(136 + rng() % 20);
        break;
    }
    // The suffix alternates by two and the mutations by five, so every kind of mutation is tried
    // under both names.
    std::string const path = dir.file(iter % 2 ? "f.vbi" : "f.dat", bytes);
    OpResult r;
    std::string log;
    Movie m(openLogged(path, r, log));
    if (!m.get()) {
      ++refused;
      EXPECT_TRUE(r.failure()) << iter;
      // A failure is either the parser's own error or that of the raw read, and the latter is
      // allowed only for an empty file.
      if (OpSubsystemDecl::getDisplayName(r.getSubsystem()) == std::string("VBI"))
        EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError) << iter;
      else
        EXPECT_TRUE(bytes.empty()) << iter;
      r.discard();
      continue;
    }
    ++objects;
    EXPECT_TRUE(r.success()) << iter;
    r.discard();
    unsigned const size = m.clip().fixedSize();
    // Eight bytes is the smallest frame accepted. A size of zero would also break the division
    // that follows.
    ASSERT_GE(size, 8u) << iter;
    unsigned long long const base = m->getFileHdr().getHeaderSize();
    // A header size beyond the end of the file has to give no frames. The comparison comes first
    // because the unsigned difference would wrap to a huge length.
    EXPECT_EQ(m.clip().getLength(), bytes.size() > base ? (bytes.size() - base) / size : 0) << iter;
    unsigned mask = 0;
    EXPECT_TRUE(getVbiMask(m.track(), mask));
    if (m.clip().getLength() != 0) {
      MediaSampleInMovie where;
      unsigned long long const last = m.clip().getLength() - 1;
      ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(last, 1, MediaAgent(), false), where, r)) << iter;
      // The last frame is the one nearest the end, so if it lies within the file, the earlier ones
      // do as well.
      EXPECT_LE(where.chunks[0].offset + where.chunks[0].size, bytes.size()) << iter;
      MediaIoBuf buf;
      EXPECT_TRUE(m->vsRead(where, buf)) << iter;
      EXPECT_EQ(buf.size(), size) << iter;
    }
    MediaSampleBuf black(m.clip());
    // The result is not checked, as any is acceptable for such a header; the call is there to show
    // that filling stays inside the buffer.
    m.clip().fillBlack(black, FixedPoint<16u>(), FixedPoint<16u>(200), false);
  }
  // Lower bounds on both outcomes of the 300 files. Without them the test would still pass if
  // nearly every file were refused, or nearly every one accepted.
  EXPECT_GT(objects, 50u);
  EXPECT_GT(refused, 30u);
}

}  // namespace vbifile_test
