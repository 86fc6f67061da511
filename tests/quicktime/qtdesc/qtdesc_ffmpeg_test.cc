// Sample descriptions of movies made by ffmpeg, read by us and compared
// with ffprobe's streams (tag, size, field order, aspect, rate, channels,
// bits, extradata) and with a python3 struct walk of the extension atoms;
// rewritten unchanged byte for byte; changed by a setter and read again by
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <map>

#include "qtdesc_testutil.h"
#include "vxtest.h"
#include "quicktime/qtdesc/qtdescpaths.h"

using namespace qtdesctest;

namespace qtdesc_ffmpeg_test_detail {

// One movie to make: the file name, which also serves as the lookup key for the rows of the last
// test, and the ffmpeg inputs and options without the thread count.
struct Recipe {
  char const* name;
  char const* args;
};

// Short movies of every description kind the library meets.
std::vector<Recipe> const& recipes() {
  // Built once on first use. The tests walk the list in this order, and the table in
  // ChangedDescriptionsAreReadByFfprobe names four of its entries, so renaming one of those here
  // needs the same change there.
  static std::vector<Recipe> const all = {
      {"xd5c.mov", "-f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.08 -c:v mpeg2video -b:v 50M "
                   "-minrate 50M -maxrate 50M -bufsize 17M -pix_fmt yuv422p -g 12 -bf 2 -flags +ildct+ilme -top 1 "
                   "-c:a pcm_s24le -timecode 10:00:00:00"},
      {"hdv2.mov", "-f lavfi -i testsrc=s=1440x1080:r=30000/1001 -t 0.07 -c:v mpeg2video -b:v 25M -pix_fmt yuv420p "
                   "-g 15 -bf 2 -flags +ildct+ilme -tag:v hdv2"},
      {"mx5p.mov", "-f lavfi -i testsrc=s=720x608:r=25 -t 0.08 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M "
                   "-tag:v mx5p"},
      {"dvcp.mov", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 0.08 -c:v dvvideo "
                   "-pix_fmt yuv420p -c:a pcm_s16le"},
      {"dvh6.mov", "-f lavfi -i testsrc=s=1280x1080:r=30000/1001 -t 0.07 -c:v dvvideo -pix_fmt yuv422p"},
      {"avc.mov", "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v libx264 -bf 2 -g 25 "
                  "-vf setsar=16/15 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -b:a 128k "
                  "-ac 1"},
      {"avc.mp4", "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=44100 -t 0.2 -c:v libx264 -c:a aac "
                  "-ac 2"},
      {"apch.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.08 -c:v prores_ks -profile:v 3"},
      {"avdn.mov", "-f lavfi -i testsrc=s=1920x1080:r=25 -t 0.04 -c:v dnxhd -b:v 120M -pix_fmt yuv422p"},
      {"v210.mov", "-f lavfi -i testsrc=s=720x486:r=30000/1001 -t 0.04 -c:v v210"},
      {"ext.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.08 -vf setsar=12/11 -c:v mpeg2video -flags +ildct+ilme "
                  "-top 0 -color_primaries bt709 -color_trc bt709 -colorspace bt709"},
      // The sound descriptions of PCM side by side in one movie.
      {"pcm.mov", "-f lavfi -i sine=r=48000 -f lavfi -i sine=r=44100 -f lavfi -i sine=r=48000 -f lavfi -i sine=r=48000 "
                  "-f lavfi -i sine=r=48000 -t 0.05 -map 0 -map 1 -map 2 -map 3 -map 4 -c:a:0 pcm_s16be "
                  "-c:a:1 pcm_s16le -c:a:2 pcm_s24le -c:a:3 pcm_s24be -c:a:4 pcm_s32le"},
      {"sowt6.mov", "-f lavfi -i sine=r=48000 -t 0.05 -ac 6 -c:a pcm_s16le"},
      // Above 65,535 Hz: version 2 descriptions, "lpcm" PCM of each layout
      // and AAC of variable packets.
      {"lpcm96.mov", "-f lavfi -i sine=r=96000 -f lavfi -i sine=r=88200 -f lavfi -i sine=r=192000 "
                     "-f lavfi -i sine=r=96000 -t 0.05 -map 0 -map 1 -map 2 -map 3 -c:a:0 pcm_s24le "
                     "-c:a:1 pcm_s16be -c:a:2 pcm_s32le -c:a:3 pcm_f32le"},
      {"aac96.mov", "-f lavfi -i sine=r=96000 -t 0.1 -ac 2 -c:a aac"},
  };
  return all;
}

// One encoding thread: the movies are a frame or two, and a thread per core
// only costs time on a busy machine.
std::string make(Recipe const& r) {
  // The thread option goes last, after the inputs, so ffmpeg applies it to the output. A recipe
  // must give the same path on every call, since the first test calls this twice and looks up the
  // walk of the first call by the path of the second.
  return qttest::Fixtures::get().make(r.name, std::string(r.args) + " -threads 1");
}

// Looking up a key that ffprobe did not print inserts an empty string, so a missing field shows up
// as a failed comparison and not as a crash.
typedef std::map<std::string, std::string> Fields;

// ffprobe's streams as key=value maps, each with its extradata as hex
// under "extradata_hex", from one run of ffprobe.
std::vector<Fields> probeStreams(std::string const& path) {
  // Without section wrappers the output is one flat run of key=value lines and hex dump lines, so
  // the streams have to be told apart by their index line. The path stands in single quotes and
  // must not contain one.
  std::string out = vxtest::run(
      "ffprobe -v error -show_data -show_entries stream=index,codec_type,codec_name,codec_tag_string,width,height,"
      "sample_rate,channels,bits_per_sample,field_order,extradata_size,sample_aspect_ratio,channel_layout,extradata "
      "-of default=nw=1 '" +
      path + "'");
  std::vector<Fields> streams;
  for (std::string const& line : vxtest::linesOf(out)) {
    // The lines of a hex dump: "00000000: 0164 001e ...  .d..".
    if (line.size() >= 10 && line[8] == ':' && !streams.empty()) {
      // Ten characters of offset come first, then 40 characters hold 16 bytes as eight groups of
      // four digits and a blank. Cutting there keeps the text column out of the hex, and skipping
      // blanks also copes with a short last line.
      for (char c : line.substr(10, 40))
        if (c != ' ') streams.back()["extradata_hex"] += c;
      continue;
    }
    // Only the first equals sign splits the line, so a value may contain others. Lines without one
    // are skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // The index is the first field printed for a stream, so it opens a new map and the fields
    // after it land there. Anything before the first index is dropped.
    if (key == "index") streams.emplace_back();
    if (!streams.empty()) streams.back()[key] = line.substr(eq + 1);
  }
  return streams;
}

std::string hexOf(unsigned char const* p, size_t n) {
  std::string out;
  // Two digits and the terminating zero. The digits are lower case because the result is compared
  // as text with ffprobe's dump.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// The payload of an extension atom as we would write it.
std::string payload(Qtx::Atom const* a) {
  // The buffer gets 16 bytes more than the atom reports for itself.
  QtAtomBuffer b(a->getSize() + 16);
  a->encodeSized(b);
  // The first 8 bytes are the atom's size and type, which ffprobe's extradata does not include.
  // The string copies the rest, because the buffer ends with this function.
  return std::string(reinterpret_cast<char*>(b.ptrData()) + 8, b.nOccupied() - 8);
}

// The decoder specific information inside an elementary stream descriptor.
std::string audioSpecificConfig(unsigned char const* d, unsigned n) {
  // The position in the descriptor, moved along by the length lambda as well. Three nested
  // descriptors are entered in turn, with tags 3, 4 and 5, and a wrong tag or an early end gives
  // an empty string.
  unsigned p = 0;
  // Reads a length of seven bits per byte, high bits first, where a set top bit means another byte
  // follows, up to four bytes. For example 80 80 80 22 gives 34, as does a plain 22.
  auto length = [&]() {
    unsigned len = 0;
    for (int i = 0; i < 4 && p < n; ++i) {
      unsigned char c = d[p++];
      len = (len << 7) | (c & 0x7F);
      if (!(c & 0x80)) break;
    }
    return len;
  };
  if (p >= n || d[p++] != 0x03) return "";
  // The lengths of the two outer descriptors are read only to step over them, since their contents
  // are entered and not skipped.
  length();
  // Steps over the two-byte stream id and the flags byte.
  p += 3;
  if (p >= n || d[p++] != 0x04) return "";
  length();
  // Steps over the fixed part of the decoder configuration: one byte of object type, four of
  // stream type and buffer size, and four each for the maximum and average bit rate.
  p += 13;
  if (p >= n || d[p++] != 0x05) return "";
  unsigned len = length();
  // A length running past the end gives an empty string. Four groups of seven bits keep it below
  // 2^28, so the sum cannot wrap for a descriptor of ordinary size.
  return p + len <= n ? hexOf(d + p, len) : "";
}

// Puts the field atom into the words ffprobe uses for field_order. Null means there is no such
// atom, and the caller then compares nothing. With one field the detail value is not looked at.
char const* fieldOrder(Qtx const& x) {
  Qtx::Atom const* fiel = x.getRoot().findChild(qtFourCC("fiel"));
  if (!fiel) return nullptr;
  if (fiel->getNumFields() == 1) return "progressive";
  switch (fiel->getDetail()) {
    case 1: return "tt";
    case 6: return "bb";
    case 9: return "tb";
    case 14: return "bt";
    default: return "unknown";
  }
}

// Our extension atoms in the python walk's form: "fmt type:size ...".
std::string extensionList(QtSampleDesc const* d) {
  // A description that is neither video nor sound, such as timecode, stays at its bare format,
  // just as the script prints it when it has no extension offset.
  std::string out = QtIdName(d->getFormat()).render();
  Qtx const* x = nullptr;
  if (auto const* v = dynamic_cast<QtVideoSampleDesc const*>(d)) x = &v->getExtensions();
  if (auto const* a = dynamic_cast<QtAudioSampleDesc const*>(d)) x = &a->getExtensions();
  if (!x) return out;
  // Only the top level is listed, and sizes include the 8-byte header, as in the script.
  for (Qtx::Atom const* c = x->getRoot().getChild(); c; c = c->getSibling())
    out += std::string(" ") + QtIdName(c->getType()).render() + ":" + std::to_string(c->getSize());
  // Fewer than 8 trailing bytes are not listed, because the script's loop also stops when less
  // than a header is left. A tail of 4 bytes is therefore silent on both sides.
  if (x->getPaddingSize() >= 8) out += " pad" + std::to_string(x->getPaddingSize());
  return out;
}

// The same from the files' bytes, by python3's struct module, for every
// path in one run: each file's lines under "== <path>".
std::map<std::string, std::string> pythonExtensions(std::vector<std::string> const& paths) {
  // The handler type read from hdlr decides where extensions begin: 86 bytes into a video entry,
  // and 36, 52 or 72 into a sound entry of version 0, 1 or 2. Only the media handler is taken, by
  // its mhlr mark or by zeros directly under mdia, so that a data handler deeper down does not
  // replace it before stsd is reached. It sits in a list so that the nested functions can assign
  // it.
  static char const* const script =
      "import struct,sys\n"
      "C={b'moov',b'trak',b'mdia',b'minf',b'stbl'}\n"
      "hk=[None]\n"
      "def ents(o):\n"
      "  n=struct.unpack('>I',d[o+12:o+16])[0]; p=o+16\n"
      "  for i in range(n):\n"
      "    sz,fmt=struct.unpack('>I4s',d[p:p+8]); out=[fmt.decode('latin-1')]; x=None\n"
      "    if hk[0]==b'vide': x=p+86\n"
      "    elif hk[0]==b'soun':\n"
      "      v=struct.unpack('>H',d[p+16:p+18])[0]; x=p+(72 if v==2 else 52 if v==1 else 36)\n"
      "    if x is not None:\n"
      "      while x+8<=p+sz:\n"
      "        s,t=struct.unpack('>I4s',d[x:x+8])\n"
      "        if s<8: out.append('pad%d'%(p+sz-x)); break\n"
      "        out.append('%s:%d'%(t.decode('latin-1'),s)); x+=s\n"
      "    print(' '.join(out)); p+=sz\n"
      "def walk(s,e,par=b''):\n"
      "  o=s\n"
      "  while o+8<=e:\n"
      "    n,t=struct.unpack('>I4s',d[o:o+8])\n"
      "    if n<8: break\n"
      "    if t==b'hdlr' and (d[o+12:o+16]==b'mhlr' or (par==b'mdia' and d[o+12:o+16]==bytes(4))): hk[0]=d[o+16:o+20]\n"
      "    if t==b'stsd': ents(o)\n"
      "    if t in C: walk(o+8,o+n,t)\n"
      "    o+=n\n"
      "for f in sys.argv[1:]:\n"
      "  print('== '+f); d=open(f,'rb').read(); hk[0]=None; walk(0,len(d))\n";
  // Must outlive the run below, which reads the script from this file.
  vxtest::TempFile py("qtextwalk");
  py.write(script);
  std::string command = "python3 " + py.path();
  for (std::string const& p : paths) command += " '" + p + "'";
  std::map<std::string, std::string> out;
  // Points at the text of the file being read. Elements of a std::map stay in place when others
  // are inserted. Output before the first header line has no owner and is dropped.
  std::string* current = nullptr;
  for (std::string const& line : vxtest::linesOf(vxtest::run(command))) {
    if (line.compare(0, 3, "== ") == 0) {
      current = &out[line.substr(3)];
    } else if (current) {
      *current += line + "\n";
    }
  }
  return out;
}

// One element per track in movie order, null where no media or description is found, so that
// positions keep matching ffprobe's stream numbers. Callers keep the tree alive while they use the
// pointers.
std::vector<QtAtomSampleDesc const*> descriptions(BaseQtAtom const* root) {
  std::vector<QtAtomSampleDesc const*> all;
  for (unsigned t = 0; t < root->countAtom("moov.trak"); ++t) {
    BaseQtAtom const* mdia = QtAtomIO::findMedia(*QtAtomIO::findTrackAtom(*root, t));
    all.push_back(mdia ? QtDescPaths::findSampleDesc(*mdia) : nullptr);
  }
  return all;
}

}  // namespace qtdesc_ffmpeg_test_detail

using namespace qtdesc_ffmpeg_test_detail;

// Checks each movie three ways: our tree against ffprobe field by field, and our list of
// extensions against the script's as one text.
TEST(QtDescFfmpeg, DescriptionsMatchFfprobeAndAStructWalk) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<std::string> paths;
  // All movies are made before the comparison starts, so that python runs once for the whole list.
  for (Recipe const& r : recipes()) paths.push_back(make(r));
  std::map<std::string, std::string> const walks = pythonExtensions(paths);
  for (Recipe const& r : recipes()) {
    SCOPED_TRACE(r.name);
    std::string path = make(r);
    ASSERT_FALSE(path.empty());
    std::vector<Fields> streams = probeStreams(path);
    std::unique_ptr<QtAtomRoot> root;
    std::string log = vxtest::captured([&] { root = qttest::readTree(qttest::diskFile(path)); });
    ASSERT_TRUE(root) << log;
    // Reading a movie from ffmpeg must not log anything.
    EXPECT_EQ(log, "");
    std::vector<QtAtomSampleDesc const*> stsds = descriptions(root.get());
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(stsds.size(), streams.size());
    std::string ours;
    for (size_t i = 0; i < stsds.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(stsds[i]);
      ASSERT_EQ(stsds[i]->getCount(), 1u);
      // Descriptions are counted from 1.
      QtSampleDesc const* d = stsds[i]->getDesc(1);
      // Each description ends in a newline, as in the text gathered from the script, so the two
      // can be compared whole after the loop.
      ours += extensionList(d) + "\n";
      Fields& s = streams[i];
      EXPECT_EQ(QtIdName(d->getFormat()).render(), s["codec_tag_string"]);
      // The kind of description follows the track's media, in ISO files too.
      if (s["codec_type"] == "video") {
        EXPECT_TRUE(stsds[i]->getVideoDesc(1));
      }
      if (s["codec_type"] == "audio") {
        EXPECT_TRUE(stsds[i]->getAudioDesc(1));
      }
      if (auto const* v = stsds[i]->getVideoDesc(1)) {
        EXPECT_EQ(std::to_string(v->getWidth()), s["width"]);
        // The muxer records an IMX raster of 608 lines as 576 (the picture
        // without its VBI lines); ffprobe reports the coded raster.
        bool imx = d->getFormat() == qtFourCC("mx5p") && s["height"] == "608";
        EXPECT_EQ(std::to_string(v->getHeight()), imx ? "576" : s["height"]);
        if (char const* order = fieldOrder(v->getExtensions())) {
          EXPECT_EQ(order, s["field_order"]);
        }
        // Compared only when the description records a pixel aspect ratio itself.
        if (v->getExtensions().getPixelAspectRatioVSpacing()) {
          QtFraction sar = v->getPixelAspectRatio();
          EXPECT_EQ(std::to_string(sar.num) + ":" + std::to_string(sar.den), s["sample_aspect_ratio"]);
        }
        if (v->hasAvcSpsPps()) {
          Qtx::Atom const* avcC = v->getExtensions().getRoot().findChild(qtFourCC("avcC"));
          // The temporaries of both payload calls live until the end of the whole statement, so
          // the data pointer is still valid while hexOf reads it.
          EXPECT_EQ(hexOf(reinterpret_cast<unsigned char const*>(payload(avcC).data()), payload(avcC).size()),
                    s["extradata_hex"]);
          EXPECT_EQ(std::to_string(payload(avcC).size()), s["extradata_size"]);
          EXPECT_EQ(v->getAvcNalUnitLengthSize(), 4u);
        }
        if (d->getFormat() == qtFourCC("AVdn")) {
          EXPECT_EQ(v->getEncodedWidth(), 1920u);
          EXPECT_EQ(v->getEncodedHeight(), 1080u);
          EXPECT_GE(v->getDnxHDCompressionID(), 1235u);
        }
      } else if (auto const* a = stsds[i]->getAudioDesc(1)) {
        // The cast leaves whole digits, such as 48000, which is how ffprobe prints a rate.
        EXPECT_EQ(std::to_string(static_cast<unsigned>(a->getSampleRate())), s["sample_rate"]);
        EXPECT_EQ(std::to_string(a->getChannels()), s["channels"]);
        if (a->getBitsPerSample() && d->getFormat() != qtFourCC("mp4a")) {
          EXPECT_EQ(std::to_string(a->getBitsPerSample()), s["bits_per_sample"]);
        }
        // Both byte orders of 24-bit PCM share this tag, so the codec name has to tell them apart.
        if (d->getFormat() == qtFourCC("in24")) {
          EXPECT_EQ(a->isLittleEndian(), s["codec_name"] == "pcm_s24le");
        }
        if (d->getFormat() == qtFourCC("lpcm")) {
          std::string const& codec = s["codec_name"];
          // The byte order is taken from the codec's ending: pcm_s24le is little endian, pcm_s16be
          // is not.
          EXPECT_EQ(a->isLittleEndian(), codec.size() > 2 && codec.substr(codec.size() - 2) == "le");
          EXPECT_EQ(a->isFloatingPoint(), codec.rfind("pcm_f", 0) == 0);
          // For floating point the library reports 0 bits, so the size comparison above is passed
          // over for pcm_f32le.
          EXPECT_EQ(a->getBitsPerSample() != 0, !a->isFloatingPoint());
        }
        if (d->getFormat() == qtFourCC("mp4a") && a->getVersion() == 2) {
          EXPECT_EQ(a->getSamplesPerPacket(), 0u) << "ffmpeg's packets vary";
        }
        if (d->getFormat() == qtFourCC("mp4a")) {
          Qtx::Atom const* esds = a->getExtensions().getRoot().findChild(qtFourCC("esds"));
          ASSERT_TRUE(esds);
          // For AAC ffprobe's extradata is the innermost configuration alone, not the whole
          // descriptor.
          EXPECT_EQ(audioSpecificConfig(esds->getEsds(), esds->getEsdsLength()),
                    s["extradata_hex"]);
        }
      } else if (auto const* tc = stsds[i]->getTimecodeDesc(1)) {
        EXPECT_EQ(s["codec_tag_string"], "tmcd");
        // The one recipe with a timecode track runs at 25 frames per second.
        EXPECT_EQ(tc->getNumFrames(), 25u);
      }
    }
    auto const walk = walks.find(path);
    // A path the script did not report yields a text that cannot match, so it fails and does not
    // pass unnoticed.
    EXPECT_EQ(ours, walk == walks.end() ? "(not walked)" : walk->second);
  }
}

// Works in two stages: each description is encoded alone and compared with its bytes in the file,
// then the whole tree is written back and the complete files are compared.
TEST(QtDescFfmpeg, UnchangedDescriptionsRewriteByteForByte) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (Recipe const& r : recipes()) {
    SCOPED_TRACE(r.name);
    std::string path = make(r);
    ASSERT_FALSE(path.empty());
    std::string original = vxtest::readFile(path);
    qttest::FlushingMemFile* f = nullptr;
    auto root = qttest::readBytes(original, &f);
    ASSERT_TRUE(root);
    // Every description encoded again gives the bytes of its entry.
    for (QtAtomSampleDesc const* stsd : descriptions(root.get())) {
      ASSERT_TRUE(stsd);
      std::string enc = qttest::encoded(*stsd);
      // Compared inside EXPECT_TRUE so that a failure prints the format and not two blocks of
      // binary data.
      EXPECT_TRUE(enc == original.substr(stsd->getFileOffset(), stsd->getSize())) << QtIdName(stsd->getDesc(1)->getFormat()).render();
    }
    // Marks every atom in the tree, so that the rewrite is not limited to atoms that were changed.
    root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
    std::string now = f->contents();
    // The track aperture atoms are normalised by their own layer: left out.
    for (unsigned t = 0; BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, t); ++t) {
      if (BaseQtAtom const* tapt = QtAtomIO::findTapt(*trak)) {
        // The same range is blanked in both copies with as many zeros as it had bytes, so
        // everything after it keeps its position.
        size_t off = tapt->getFileOffset(), n = tapt->getSize();
        now.replace(off, n, std::string(n, '\0'));
        original.replace(off, n, std::string(n, '\0'));
      }
    }
    // Finds the first differing byte for the message. If one file is a prefix of the other, this
    // is the shorter length.
    size_t at = 0;
    while (at < now.size() && at < original.size() && now[at] == original[at]) ++at;
    EXPECT_TRUE(now == original) << "rewrite differs from byte " << at << " of " << original.size() << "/"
                                 << now.size();
  }
}

// Each row applies one setter to a copy of a movie, writes it back and lets ffprobe report the
// result.
TEST(QtDescFfmpeg, ChangedDescriptionsAreReadByFfprobe) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  // The change word selects the setter below and also goes into the name of the copy. Expected
  // values stand one per line without their keys, in the order ffprobe prints them.
  struct Row {
    char const* fixture;
    char const* change;
    char const* probe;     // ffprobe entries of the first stream
    char const* expected;  // their values after the change
  } const rows[] = {
      {"dvh6.mov", "pasp", "stream=codec_tag_string,sample_aspect_ratio", "dvh6\n59:54\n"},
      {"mx5p.mov", "fiel", "stream=codec_tag_string,field_order", "mx5p\nbt\n"},
      {"sowt6.mov", "in24", "stream=codec_tag_string,channel_layout,bits_per_sample", "in24\n5.1\n24\n"},
      {"v210.mov", "colr", "stream=codec_tag_string,color_primaries,color_transfer,color_space",
       "v210\nbt709\nbt709\nbt709\n"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.fixture);
    std::string path;
    // A name that matches no recipe leaves the path empty, which the assertion below reports.
    for (Recipe const& rec : recipes())
      if (std::string(rec.name) == r.fixture) path = make(rec);
    ASSERT_FALSE(path.empty());
    // The change is written in place, so it is made on a copy; the made movie itself is shared
    // with the other tests. The first row gives paspdvh6.mov.
    std::string copy = dir / (std::string(r.change) + r.fixture);
    vxtest::writeFile(copy, vxtest::readFile(path));
    {
      // The tree lives only in this block, so it is gone before ffprobe opens the copy.
      auto root = qttest::readTree(qttest::diskFile(copy, BasicIOTypes::rw));
      ASSERT_TRUE(root);
      // The first track, matching the first stream that ffprobe is asked for below.
      QtAtomSampleDesc const* stsd = descriptions(root.get())[0];
      ASSERT_TRUE(stsd);
      std::string change = r.change;
      if (change == "pasp") stsd->getVideoDesc(1)->setPixelAspectRatio(59, 54);
      if (change == "fiel") stsd->getVideoDesc(1)->setFieldInfo(2, fieldDetailFirstLineLate);
      if (change == "colr")
        stsd->getVideoDesc(1)->setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
      if (change == "in24") {
        auto const* a = stsd->getAudioDesc(1);
        // Taken before the setter runs. The old extensions must reappear afterwards as one
        // unbroken run, though others may be added around them.
        std::string before = raw(a->getExtensions());
        EXPECT_TRUE(a->setBitsPerSample(24, false, 0));
        // The channel layout atom, unknown to us, keeps its payload.
        EXPECT_TRUE(vxtest::contains(raw(a->getExtensions()), before));
      }
      // A setter can change the size of a description, so sizes and offsets are settled before the
      // tree is written.
      root->recalcOffset(QtTreeSize(true, 0, 0));
      QtAtomIO io(root->getFp());
      ASSERT_TRUE(io.writeTree(root.get()));
    }
    // Error output is merged in, so a complaint from ffprobe also breaks the comparison.
    std::string probe = vxtest::run("ffprobe -v error -select_streams 0 -show_entries " + std::string(r.probe) +
                                    " -of default=nw=1:nk=1 '" + copy + "' 2>&1");
    EXPECT_EQ(probe, r.expected);
    // Here only the description was changed to 24 bits while the samples stay 16-bit, so decoding
    // this copy would prove nothing.
    if (std::string(r.change) != "in24") {
      // Decodes the entire copy and discards the result; any message at all counts as a failure.
      EXPECT_EQ(vxtest::run("ffmpeg -v error -i '" + copy + "' -f null - 2>&1"), "");
    }
    // Read by us again: the same description, unchanged on a rewrite.
    std::unique_ptr<QtAtomRoot> again = qttest::readTree(qttest::diskFile(copy));
    ASSERT_TRUE(again);
    EXPECT_EQ(descriptions(again.get())[0]->getCount(), 1u);
  }
}
