// Essence descriptors of files that ffmpeg writes (OP-1a MPEG-2 with AES3,
// D-10, OP-Atom DNxHD, AVC with an AVC sub-descriptor): each descriptor
// decodes into its class, its accessors answer what ffprobe and mediainfo
// read from the file, and every descriptor writes back the bytes it came
// from.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>

#include "mxf/tree/mxfio.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdescffmpeg_test_detail {
using M = MxfTypes;

std::string output(std::string const& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) return "";
  return out;
}

// ffprobe's fields of the first stream of a kind ("video", "audio").
std::map<std::string, std::string> probed(std::string const& path, std::string const& kind) {
  std::string text = output(
      "ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,display_aspect_ratio,sample_rate,"
      "channels,bits_per_sample,profile -of compact=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(text)) {
    std::map<std::string, std::string> fields;
    for (size_t at = 0; at < line.size();) {
      size_t bar = line.find('|', at), eq = line.find('=', at);
      if (bar == std::string::npos) bar = line.size();
      if (eq != std::string::npos && eq < bar) fields[line.substr(at, eq - at)] = line.substr(eq + 1, bar - eq - 1);
      at = bar + 1;
    }
    if (fields["codec_type"] == kind) return fields;
  }
  return {};
}

// mediainfo's answer to one template ("Video;%Height%").
std::string mediainfo(std::string const& path, std::string const& inform) {
  std::string s = output("mediainfo --Inform='" + inform + "' '" + path + "'");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string ratio(M::Rational r, char sep) {
  M::Rational x = r.reduce();
  return std::to_string(x.getNumerator64()) + sep + std::to_string(x.getDenominator64());
}

std::string encodedSet(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  if (n.encode(b) == MxfNode::encodeFailed) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

MxfPrefaceNode* prefaceOf(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling())
    if (p->isPartition())
      if (auto* pre = dynamic_cast<MxfPrefaceNode*>(p->getChild(M::Preface))) return pre;
  return nullptr;
}

// The first descriptor of the package that pick takes, looking into a
// multiple descriptor.
MxfFileDescNode* descOf(MxfSourcePkgNode* src, std::function<bool(MxfFileDescNode*)> pick) {
  auto* d = dynamic_cast<MxfFileDescNode*>(src->getDescriptor());
  if (!d) return nullptr;
  if (auto* multi = dynamic_cast<MxfMultiDescNode*>(d)) {
    for (unsigned i = 0; i < multi->getDescCount(); ++i)
      if (pick(multi->getDescriptor(i))) return multi->getDescriptor(i);
    return nullptr;
  }
  return pick(d) ? d : nullptr;
}

}  // namespace mxfdescffmpeg_test_detail

TEST(MxfDescFfmpegTest, DescriptorsDecodeIntoTheirClassesAsToolsReadThem) {
  using namespace mxfdescffmpeg_test_detail;
  using C = MxfMpegEsCoding;
  struct Case {
    char const* file;
    std::type_info const& picture;
    std::type_info const* sound;   // null: no sound track
    unsigned fields;               // stored lines per frame / per descriptor line
    std::function<void(MxfPictDescNode*)> coding;
  } const cases[] = {
      {"op1a.mxf", typeid(MxfMpegDescNode), &typeid(MxfAesDescNode), 1,
       [](MxfPictDescNode* p) {
         // 4:2:2 profile at main level, long GOP, as ffmpeg was asked.
         C coding(p->getPictCodingUL());
         EXPECT_EQ(C::lp422Main, coding.getLevelAndProfile());
         EXPECT_EQ(C::gopLong, coding.getGopStructure());
         EXPECT_EQ(M::kl1061, p->getPictCoding());
         auto* mpeg = dynamic_cast<MxfMpegDescNode*>(p);
         ASSERT_NE(nullptr, mpeg);
         EXPECT_EQ(20000000u, mpeg->getBitRate());
         EXPECT_EQ(12u, mpeg->getMaxGop());
         EXPECT_EQ(0u, mpeg->getBPictCount());
         EXPECT_FALSE(mpeg->essenceIsFixedSize());
       }},
      {"d10.mxf", typeid(MxfYcDescNode), &typeid(MxfSoundDescNode), 2,
       [](MxfPictDescNode* p) {
         C coding(p->getPictCodingUL());
         EXPECT_EQ(C::lp422Main, coding.getLevelAndProfile());
         EXPECT_EQ(C::gopD10, coding.getGopStructure());
         EXPECT_EQ(M::kl1054, p->getPictCoding());
         EXPECT_EQ(16u, p->getDpyYOff());
       }},
      {"atom.mxf", typeid(MxfYcDescNode), nullptr, 1,
       [](MxfPictDescNode* p) { EXPECT_FALSE(C(p->getPictCodingUL()).isAvc()); }},
      {"avc.mxf", typeid(MxfYcDescNode), nullptr, 1,
       [](MxfPictDescNode* p) {
         C coding(p->getPictCodingUL());
         EXPECT_TRUE(coding.isAvc());
         EXPECT_EQ(100, C::toAvcProfile(coding.getAvcProfile()));
         EXPECT_EQ(M::kl1127, p->getPictCoding());
         // The AVC sub-descriptor under the picture descriptor.
         ASSERT_EQ(1u, p->getSubDescCount());
         MxfSmdNode* sub = p->getSubDesc(M::AvcSubDescriptor, 0);
         ASSERT_NE(nullptr, sub);
         EXPECT_EQ(typeid(MxfAvcSubDescNode), typeid(*sub));
         EXPECT_EQ(p, sub->getSmdParent());
         EXPECT_EQ(sub, p->getSmdChild(0u));
       }},
  };
  vxtest::DebugValue quiet(klvDebug, 0);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = mxfnodetest::ffmpegFile(c.file);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get());
    MxfPrefaceNode* preface = prefaceOf(*root);
    ASSERT_NE(nullptr, preface);
    MxfSourcePkgNode* src = preface->getContentStore()->getSourcePkg(nullptr);
    ASSERT_NE(nullptr, src);

    // The picture descriptor against ffprobe and mediainfo.
    auto isPicture = [](MxfFileDescNode* d) { return d->isPictureDescriptor(); };
    auto* pict = dynamic_cast<MxfPictDescNode*>(descOf(src, isPicture));
    ASSERT_NE(nullptr, pict);
    EXPECT_EQ(c.picture, typeid(*pict));
    EXPECT_EQ(pict, src->getTrackDesc(pict->getLinkedTrackId()));
    std::map<std::string, std::string> video = probed(path, "video");
    ASSERT_FALSE(video.empty()) << "ffprobe read no video stream";
    EXPECT_EQ(video["width"], std::to_string(pict->getStoredWidth()));
    EXPECT_EQ(video["height"], std::to_string(pict->getStoredHeight() * c.fields));
    EXPECT_EQ(video["r_frame_rate"], ratio(pict->getSampleRate(), '/'));
    EXPECT_EQ(video["display_aspect_ratio"], ratio(pict->getAspectRatio(), ':'));
    EXPECT_EQ(c.fields == 2 ? 1u : 0u, static_cast<unsigned>(pict->getFrameLayout()));
    EXPECT_EQ(mediainfo(path, "Video;%Height%|%BitDepth%"),
              std::to_string(pict->getDpyHeight() * c.fields) + "|" + std::to_string(pict->getUint32(0x3301u)));
    EXPECT_EQ(255, pict->getActiveFormatDescriptor()) << "ffmpeg writes no AFD";
    c.coding(pict);

    // The sound descriptor, where there is one.
    auto isSound = [](MxfFileDescNode* d) { return d->isSoundDescriptor(); };
    auto* sound = dynamic_cast<MxfSoundDescNode*>(descOf(src, isSound));
    EXPECT_EQ(c.sound != nullptr, sound != nullptr);
    if (sound && c.sound) {
      EXPECT_EQ(*c.sound, typeid(*sound));
      std::map<std::string, std::string> audio = probed(path, "audio");
      ASSERT_FALSE(audio.empty()) << "ffprobe read no audio stream";
      EXPECT_EQ(audio["sample_rate"] + "/1", ratio(sound->getSampleRate(), '/'));
      EXPECT_EQ(audio["channels"], std::to_string(sound->getChannelCount()));
      EXPECT_EQ(audio["bits_per_sample"], std::to_string(sound->getQuantBits()));
      M::Rational rate = sound->getAudioRate();
      long long hz = rate.getDenominator64() ? rate.getNumerator64() / rate.getDenominator64() : 0;
      EXPECT_EQ(mediainfo(path, "Audio;%Channels%|%SamplingRate%|%BitDepth%"),
                std::to_string(sound->getChannelCount()) + "|" + std::to_string(hz) + "|" +
                    std::to_string(sound->getQuantBits()));
      EXPECT_EQ(sound, src->getTrackDesc(sound->getLinkedTrackId()));
    }

    // Every descriptor and sub-descriptor writes back as it was read.
    std::string bytes = vxtest::readFile(path);
    unsigned descriptors = 0;
    for (MxfNode* p = root->getChild(); p; p = p->getSibling())
      for (MxfNode* n = p->getChild(); n; n = n->getSibling()) {
        if (!n->isFileDescriptor() && !dynamic_cast<MxfSubDescNode*>(n)) continue;
        ++descriptors;
        EXPECT_EQ(bytes.substr(n->getFileOffset(), n->getParts12Size()), encodedSet(*n)) << n->toString().get();
      }
    EXPECT_GE(descriptors, 1u + (c.sound ? 2u : 0u));
  }
}
