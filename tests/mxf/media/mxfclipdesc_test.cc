// The MXF clip on read: the encoding a descriptor implies, chroma from a
// CDCI descriptor, the decode sample rate and the track's video rate,
// containment and the media file an essence locator names (only inside the
// movie's folders or an allowed root), the data-descriptor clips, DV
// pairing and the package navigation. Clips are built over header trees
// made here, with the steps the reader constructors share.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "foundation/autoptr.h"
#include "media/mediafilelist.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxf/klv/smptetypes.h"
#include "mxflookupfactory_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfclipdesc_test {

using M = MxfTypes;

// A reading clip over a descriptor and the material clip that names it,
// through the steps every reader constructor shares.
class ReadClip : public MxfMediaClip {
public:
  // The clip starts from an empty MediaClipParam, so the encoding, rates and containment that the
  // tests read back were put there by initReader from the descriptor and the material clip, not by
  // the test.
  ReadClip(MxfTrackDesc& track, MxfFileDescNode& desc, MxfSourceClipNode& clip)
      : MxfMediaClip(track, MediaClipParam()) {
    initReader(desc, clip);
  }
  using MxfMediaClip::initMediaId;
};

// Picks the descriptor node that Header builds. It also fixes the concrete type behind
// Header::desc, which the tests rely on when they static_cast it back.
enum class Kind { cdci, sound, data };

// A header of a movie at path: a material package track (id 1) whose
// source clip names track 2 of a source package, which holds one
// descriptor of the kind with the given container, coding, sample rate
// and locator.
struct Header {
  // M::keyUnknown for the container or the coding, and null for the locator, mean that the item is
  // left out of the tree altogether. This lets a row test an absent item as distinct from one with
  // an odd value.
  Header(std::string const& path, Kind kind, M::KnownLabel container, M::KnownLabel coding = M::keyUnknown,
         M::Rational rate = M::Rational(25, 1), char const* locator = nullptr)
      : root(new MxfRootNode(mxfnodetest::memFile("", path), nullptr, false)) {
    // Nodes are made with their parent as argument, so the tree grows from the root downwards:
    // header partition, then primer and preface under it, then the packages under the preface.
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    auto* preface = new MxfPrefaceNode(part);
    preface->createSmd();
    src = preface->createSourcePkg();
    // The UMID has to be set before the material clip copies it further down. That copy and the
    // track id are the two values by which the material clip finds this package's track.
    src->setPackageUmid(GenericUmid(nullptr, 0));
    switch (kind) {
      // This is the one kind that uses the coding argument. The rate goes in as the descriptor's
      // sample rate.
      case Kind::cdci: {
        auto* p = new MxfYcDescNode(src);
        if (coding != M::keyUnknown) p->setPictEsCoding(coding);
        p->setSampleRate(rate);
        desc = p;
        break;
      }
      // A sound descriptor gets the rate through setAudioRate instead of setSampleRate, which is
      // what the row "sound takes its audio rate" depends on. The coding argument has no effect
      // here.
      case Kind::sound: {
        auto* s = new MxfSoundDescNode(src, M::GenericSoundEssenceDescriptor, nullptr);
        s->setAudioRate(rate);
        desc = s;
        break;
      }
      // A data descriptor takes neither the rate nor the coding, so rows of this kind differ by
      // container alone.
      case Kind::data: desc = new MxfDataDescNode(src); break;
    }
    if (container != M::keyUnknown) desc->setEsContainer(M::ULPair(container));
    if (locator) (new MxfNetworkLocatorNode(desc))->setLocation(locator);
    // Track id 2 must equal the id given to matClip below. PackageNavigation breaks this link on
    // purpose by pointing the clip at track 7.
    srcTrack = src->createTrack(2);
    srcTrack->setTrackNum(0x15010500u);
    srcClip = srcTrack->createSequence()->createClip();
    matTrack = preface->getMaterialPkg()->createTrack(1);
    matClip = matTrack->createSequence()->createClip();
    // Package UMID and track id together make the reference from the material package to srcClip.
    // If either fails to match, the source clip is not found.
    matClip->setPackageUmid(src->getPackageUmid());
    matClip->setTrackId(2);
  }
  // Root holds the tree, and the pointers after it are plain references into that tree which
  // Header never deletes. Clips built over them must not outlive the Header.
  AutoPtr<MxfRootNode> root;
  MxfSourcePkgNode* src = nullptr;
  MxfFileDescNode* desc = nullptr;
  MxfTimeTrackNode* srcTrack = nullptr;
  MxfSourceClipNode* srcClip = nullptr;
  MxfTimeTrackNode* matTrack = nullptr;
  MxfSourceClipNode* matClip = nullptr;
};

// An object at dir/m.mxf with one empty track of a type.
struct Movie {
  // The track has no clip yet, and its data type is the only parameter set. Its video rate can
  // therefore be seen to change when a ReadClip is built on it.
  explicit Movie(std::string const& path, MediaDataType type = dataTypeVideo)
      : obj(mxflookupfactorytest::newObj(path)) {
    MediaClipParam param;
    param.dataType = type;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
  }
  AutoReleasePtr<MxfMediaObj> obj;
  MxfTrackDesc* track = nullptr;
};

// Encodings are compared by name so that a failing row prints words instead of enum numbers. In
// the table below "?encoding" is the name that stands for no known encoding.
std::string encodingName(MediaEncodingType e) { return MediaNames::get(e); }

// Resolves symbolic links and dot-dot parts, because the temporary folder may itself be reached
// through a link and the expected paths must be in resolved form. If realpath fails, for example
// on a missing file, the path comes back unchanged.
std::string canonical(std::string const& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace mxfclipdesc_test

// The table feeds bare facts to getEncoding, so no header tree is needed for each row. The three
// descriptors after it check that the same facts are also drawn correctly from real nodes.
TEST(MxfClipDescTest, EncodingADescriptorImplies) {
  using namespace mxfclipdesc_test;
  using D = MxfDescFacts;
  // The coding is decisive where it is recognised: avcBsMap with coding M::AVC gives mpeg4, while
  // avcBsMap alone gives avc. Without a coding the container decides, and then the descriptor
  // class matters too: d10Map is mpeg on a picture but aes3 on sound, and avcBsMap on sound is no
  // known encoding.
  struct Case {
    char const* what;
    D::DescClass kind;
    M::KnownLabel container, coding;
    bool aesIsPcm;
    char const* encoding;
  } const cases[] = {
      {"the AVC label is MPEG-4 visual", D::pictureDesc, M::avcBsMap, M::AVC, false, "mpeg4"},
      {"MPEG-4 Video", D::pictureDesc, M::mpegEsMap, M::kl1078, false, "mpeg4"},
      {"MPEG-4 FGS L5", D::pictureDesc, M::keyUnknown, M::kl1122, false, "mpeg4"},
      {"AVC proxy", D::pictureDesc, M::mpegEsMap, M::AvcProxy, false, "avc"},
      {"AVC-Intra 50 720p/50", D::pictureDesc, M::mpegEsMap, M::kl1142, false, "avc"},
      {"JPEG 2000 all variants", D::pictureDesc, M::keyUnknown, M::kl1158, false, "jpeg2000"},
      {"JPEG 2000 undefined cinema profile", D::pictureDesc, M::mpegEsMap, M::kl1163, false, "jpeg2000"},
      {"D-10 coding", D::pictureDesc, M::keyUnknown, M::kl1059, false, "mpeg"},
      {"D-10 constrained is not a D-10 coding", D::pictureDesc, M::keyUnknown, M::kl1053, false, "?encoding"},
      {"D-10 picture by container", D::pictureDesc, M::d10Map, M::keyUnknown, false, "mpeg"},
      {"MPEG-2 elementary stream", D::pictureDesc, M::mpegEsMapV1, M::keyUnknown, false, "mpeg"},
      {"DV picture", D::pictureDesc, M::dvMap, M::keyUnknown, false, "dv"},
      {"DNxHD", D::pictureDesc, M::DnxHDMap, M::keyUnknown, false, "dnxhd"},
      {"AVC byte stream", D::pictureDesc, M::avcBsMap, M::keyUnknown, false, "avc"},
      {"uncompressed picture", D::pictureDesc, M::uncompMap, M::keyUnknown, false, "?encoding"},
      {"D-10 sound", D::soundDesc, M::d10Map, M::keyUnknown, false, "aes3"},
      {"D-10 sound with aes=pcm", D::soundDesc, M::d10Map, M::keyUnknown, true, "pcm"},
      {"broadcast WAVE", D::soundDesc, M::aesBwfMap, M::keyUnknown, false, "pcm"},
      {"AIFF", D::soundDesc, M::aiffContainer, M::keyUnknown, false, "pcm"},
      {"A-law", D::soundDesc, M::alawMap, M::keyUnknown, false, "a-law"},
      {"DV sound", D::soundDesc, M::dvMap, M::keyUnknown, false, "dv"},
      {"AVC container on sound", D::soundDesc, M::avcBsMap, M::keyUnknown, false, "?encoding"},
      {"VBI data", D::otherDesc, M::vbiDataMap, M::keyUnknown, false, "s436mVbi"},
      {"ANC data", D::otherDesc, M::ancPacketMap, M::keyUnknown, false, "s436mAnc"},
      {"generic data", D::otherDesc, M::genericMap, M::keyUnknown, false, "?encoding"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The bit is set or cleared explicitly in each row, and the other debug bits keep their
    // values. A setting already present in the process thus cannot turn the plain D-10 sound row
    // from aes3 into pcm.
    vxtest::DebugValue bit(mxfDebug, c.aesIsPcm ? mxfDebug.get() | 1u << mxfDbgAesIsPcm
                                                : mxfDebug.get() & ~(1u << mxfDbgAesIsPcm));
    D facts;
    facts.descClass = c.kind;
    facts.container = c.container;
    facts.coding = c.coding;
    EXPECT_EQ(c.encoding, encodingName(MxfClipDesc::getEncoding(facts)));
  }
  // A descriptor tells its facts: its class, container and coding.
  Header d10("/m.mxf", Kind::cdci, M::d10Map, M::kl1054);
  EXPECT_EQ(encodingMpeg, MxfClipDesc::getEncoding(*d10.desc));
  Header sound("/m.mxf", Kind::sound, M::d10Map);
  // This check is outside the loop and expects mxfDbgAesIsPcm to be clear. With the bit set, the
  // same container on sound reads as pcm, as the table shows.
  EXPECT_EQ(encodingAes3, MxfClipDesc::getEncoding(*sound.desc));
  Header data("/m.mxf", Kind::data, M::ancPacketMap);
  EXPECT_EQ(encodingS436mAnc, MxfClipDesc::getEncoding(*data.desc));
}

TEST(MxfClipDescTest, ChromaFromCdciSubsampling) {
  using namespace mxfclipdesc_test;
  // A value of -1 leaves the subsampling item unset. With both items missing each counts as 1, so
  // the pair is {1,1} and the result is 4:4:4, the same as when both are written out.
  struct Case {
    char const* what;
    int h, v;  // -1: item missing
    M::KnownLabel coding;
    MediaChromaSample chroma;
    char const* message;  // "" none
  } const cases[] = {
      {"4:4:4", 1, 1, M::keyUnknown, chroma444, ""},
      {"4:2:2", 2, 1, M::keyUnknown, chroma422, ""},
      {"4:2:0", 2, 2, M::keyUnknown, chroma420, ""},
      {"4:1:1", 4, 1, M::keyUnknown, chroma411, ""},
      {"missing items count 1", -1, -1, M::keyUnknown, chroma444, ""},
      {"unknown pair", 3, 1, M::keyUnknown, chromaNone,
       ": CDCI chromaSub{h,v}={3,1}, implying unknown chroma subsampling\n"},
  };
  // The setting is kept in a named variable so that it lasts to the end of the test. An unnamed
  // temporary would be destroyed at the end of this statement, before any row runs.
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Header h("/m.mxf", Kind::cdci, M::keyUnknown, c.coding);
    // The cast holds because Kind::cdci makes an MxfYcDescNode.
    auto* yc = static_cast<MxfYcDescNode*>(h.desc);
    if (c.h >= 0) yc->setChromaSubH(static_cast<unsigned>(c.h));
    if (c.v >= 0) yc->setChromaSubV(static_cast<unsigned>(c.v));
    // The capture starts after the header is built, so the log holds what getChromaFromKlv wrote
    // and the comparison with an empty log below is exact.
    vxtest::LogCapture log;
    EXPECT_EQ(c.chroma, MxfMediaClip::getChromaFromKlv(yc));
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.bare();
    } else {
      EXPECT_EQ("", log.bare());
    }
  }
  // A null descriptor is accepted and gives no chroma.
  EXPECT_EQ(chromaNone, MxfMediaClip::getChromaFromKlv(nullptr));
}

TEST(MxfClipDescTest, DecodeSampleRateAndTheTracksVideoRate) {
  using namespace mxfclipdesc_test;
  // Sample rate and ticks are the numerator and denominator as stored, not reduced: 25000/1000
  // stays 25000 and 1000, although the track's rate is recognised as 25. A 0/0 rate is read as
  // 1/1, which is why its message says 1.00.
  struct Case {
    char const* what;
    MediaDataType type;
    Kind kind;
    M::Rational rate;
    unsigned sampleRate, ticks;
    MediaVideoRate videoRate;
    char const* message;
  } const cases[] = {
      {"23.976", dataTypeVideo, Kind::cdci, M::Rational(24000, 1001), 24000, 1001, videoRate23976, ""},
      {"25000/1000 is pal", dataTypeVideo, Kind::cdci, M::Rational(25000, 1000), 25000, 1000, videoRate25, ""},
      {"59.94", dataTypeVideo, Kind::cdci, M::Rational(60000, 1001), 60000, 1001, videoRate5994, ""},
      {"0/0", dataTypeVideo, Kind::cdci, M::Rational(0, 0), 1, 1, videoRateUnknown, ": unknown video rate (1.00)\n"},
      {"48 kHz on video", dataTypeVideo, Kind::cdci, M::Rational(48000, 1), 48000, 1, videoRateUnknown,
       ": unknown video rate (48000.00)\n"},
      // 1073741849 x 100 wraps to 2500 in 32 bits: still no rate.
      {"no wrap onto a standard rate", dataTypeVideo, Kind::cdci, M::Rational(1073741849, 1), 1073741849, 1,
       videoRateUnknown, ": unknown video rate (1073741849.00)\n"},
      {"sound takes its audio rate", dataTypeAudio, Kind::sound, M::Rational(48000, 1), 48000, 1, videoRateUnknown,
       ""},
  };
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Movie and track are new for each row, so a video rate found by one row cannot be taken for
    // the result of the next. The path is the one that must appear at the start of the logged
    // message.
    Movie m("/d/m.mxf", c.type);
    Header h("/d/m.mxf", c.kind, M::keyUnknown, M::keyUnknown, c.rate);
    // The capture must exist before the clip, because the unknown-rate message is written while
    // the clip is being constructed.
    vxtest::LogCapture log;
    // Building the clip is the whole action under test: initReader sets the clip's own rates and
    // also the video rate of the track it was given. For the sound row the track's video rate
    // stays unknown and no message is due.
    ReadClip clip(*m.track, *h.desc, *h.matClip);
    EXPECT_EQ(c.sampleRate, clip.getSampleRate());
    EXPECT_EQ(c.ticks, clip.getTicksPerSample());
    EXPECT_EQ(c.videoRate, m.track->getVideoRate());
    if (*c.message) {
      EXPECT_TRUE(log.has(std::string("/d/m.mxf") + c.message)) << log.bare();
    } else {
      EXPECT_FALSE(log.has("unknown video rate")) << log.bare();
    }
    // A clip that has only been through initReader is not yet valid and holds no edits. Asking for
    // edit 0 then gives null instead of reading beyond an empty list.
    EXPECT_FALSE(clip.isValid());
    EXPECT_EQ(0u, clip.getNumEdits());
    EXPECT_EQ(nullptr, clip.getEdit(0));
  }
}

// The media file an essence locator names: only a plain path that
// resolves inside the movie's folder tree or an allowed root becomes one;
// anything else reads as a missing essence file and the clip keeps the
// movie's own file.
TEST(MxfClipDescTest, EssenceLocatorsStayInsideTheMoviesFolders) {
  using namespace mxfclipdesc_test;
  // The folders movie, outside and extra lie side by side. A locator therefore has to leave the
  // movie's folder to reach the latter two, and only extra is later made an allowed root.
  vxtest::TempDir top;
  ASSERT_EQ(0, mkdir((top / "movie").c_str(), 0755));
  ASSERT_EQ(0, mkdir((top / "movie/media").c_str(), 0755));
  ASSERT_EQ(0, mkdir((top / "outside").c_str(), 0755));
  ASSERT_EQ(0, mkdir((top / "extra").c_str(), 0755));
  top.file("movie/m.mxf", "");
  std::string const sibling = top.file("movie/sibling.mxf", "x");
  top.file("movie/media/v0.mxf", "x");
  std::string const outside = top.file("outside/o.mxf", "x");
  std::string const extra = top.file("extra/e.mxf", "x");
  ASSERT_NE("", top.link("movie/link.mxf", outside));
  // The target gone.mxf is never created. The link itself lies inside the movie's folder, so this
  // row shows that a link is judged by where it points even when nothing is there.
  ASSERT_NE("", top.link("movie/dangling.mxf", top / "outside/gone.mxf"));
  ASSERT_NE("", top.link("movie/inlink.mxf", sibling));
  std::string const movie = top / "movie/m.mxf";
  // Accepted files are reported by their resolved path, so the expected paths are built on the
  // resolved top folder.
  std::string const base = canonical(top.path());
  std::string const outsideUrl = "file://" + outside;
  // The two results are independent. Containment follows from how the locator reads: a plain path
  // or file URL ending in .mxf is by reference, even when it leads outside. The media file follows
  // from where the path resolves. So "../outside/o.mxf" is by reference yet keeps the movie's own
  // id, while "missing.mxf" gets an id of its own although its file does not exist.
  struct Case {
    char const* what;
    std::string locator;
    MediaContainment containment;
    std::string mediaFile;  // "": the movie's own media id
    char const* message;    // "" none
  } const cases[] = {
      {"no locator", "", containmentEmbedded, "", ""},
      {"not an MXF file", "essence.wav", containmentEmbedded, "", ""},
      {"a sibling", "sibling.mxf", containmentByRef, base + "/movie/sibling.mxf", ""},
      {"in a folder beside the movie", "media/v0.mxf", containmentByRef, base + "/movie/media/v0.mxf", ""},
      {"missing but inside", "missing.mxf", containmentByRef, base + "/movie/missing.mxf", "doesn't exist"},
      {"a link inside", "inlink.mxf", containmentByRef, base + "/movie/sibling.mxf", ""},
      {"dot-dot escape", "../outside/o.mxf", containmentByRef, "", "doesn't exist"},
      {"deep dot-dot", "../../../../../../etc/passwd.mxf", containmentByRef, "", "doesn't exist"},
      {"absolute outside", outside, containmentByRef, "", "doesn't exist"},
      {"file URL outside", outsideUrl, containmentByRef, "", "doesn't exist"},
      {"a link pointing outside", "link.mxf", containmentByRef, "", "doesn't exist"},
      {"a dangling link", "dangling.mxf", containmentByRef, "", "doesn't exist"},
      {"an allowed root", extra, containmentByRef, base + "/extra/e.mxf", ""},
      {"a URL", "http://x/y.mxf", containmentEmbedded, "", ""},
      {"not MXF, outside", "../../etc/passwd", containmentEmbedded, "", ""},
  };
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  // Allowed roots are held by MediaFileList itself, not by a movie, so this one applies to every
  // Movie made in the loop until the roots are cleared.
  ASSERT_TRUE(MediaFileList::addAllowedRoot((top / "extra").c_str()));
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(movie);
    // An empty locator string is passed as null, so the first row has no locator node at all
    // instead of a node with an empty location.
    Header h(movie, Kind::cdci, M::DnxHDMap, M::keyUnknown, M::Rational(25, 1),
             c.locator.empty() ? nullptr : c.locator.c_str());
    vxtest::LogCapture log;
    ReadClip clip(*m.track, *h.desc, *h.matClip);
    // Containment is already settled by the constructor. It is checked before initMediaId, which
    // then looks up the file.
    EXPECT_EQ(c.containment, clip.getContainer());
    clip.initMediaId();
    if (c.mediaFile.empty()) {
      EXPECT_EQ(m.obj->getMediaId(0), clip.getMediaId());
    } else {
      // This is an assertion that ends the test, because the path compared next would otherwise be
      // that of the movie's own file, media id 0.
      ASSERT_NE(m.obj->getMediaId(0), clip.getMediaId());
      EXPECT_EQ(c.mediaFile, m.obj->getPath(clip.getMediaId()));
    }
    if (*c.message) {
      EXPECT_TRUE(log.has(movie + ": essence file ")) << log.bare();
      EXPECT_TRUE(log.has(c.message)) << log.bare();
    } else {
      EXPECT_FALSE(log.has("doesn't exist")) << log.bare();
    }
  }
  // With the roots cleared, the file in extra that the loop accepted is refused. This shows that
  // the allowed root let it in, and it also leaves no root behind for later tests.
  MediaFileList::clearAllowedRoots();
  std::string admitted;
  EXPECT_FALSE(MxfClipDesc::admitEssencePath(*Movie(movie).obj, extra.c_str(), admitted));
}

TEST(MxfClipDescTest, AByRefClipWithoutLocatorKeepsTheMoviesFile) {
  using namespace mxfclipdesc_test;
  Movie m("/d/m.mxf");
  Header h("/d/m.mxf", Kind::cdci, M::DnxHDMap);
  ReadClip clip(*m.track, *h.desc, *h.matClip);
  // The same container without a locator reads as embedded, as the first row of the previous test
  // shows. Containment is therefore forced here to reach the case of a by-reference clip that has
  // nothing to name its file.
  clip.setContainer(containmentByRef);
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  vxtest::LogCapture log;
  clip.initMediaId();
  EXPECT_EQ(m.obj->getMediaId(0), clip.getMediaId());
  EXPECT_TRUE(log.has("/d/m.mxf: no essence locator in ")) << log.bare();
}

TEST(MxfClipDescTest, DataDescriptorClips) {
  using namespace mxfclipdesc_test;
  // Code 0 goes with an OK result and a 436M clip, code 1 with a warning and a plain clip. A clip
  // is made in both cases, so an unknown data container does not stop the read.
  struct Case {
    char const* what;
    M::KnownLabel container;
    bool made;
    int code;
  } const cases[] = {
      // The 436M clips; without an indexer their lookups register an
      // element as a writer's would.
      {"VBI", M::vbiDataMap, true, 0},
      {"ANC", M::ancPacketMap, true, 0},
      {"generic data", M::genericMap, true, 1},
      {"no container", M::keyUnknown, true, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m("/d/m.mxf", dataTypeUnknown);
    Header h("/d/m.mxf", Kind::data, c.container);
    OpResult r;
    // The caller owns the returned clip, hence the AutoPtr. The downcast is right because
    // Kind::data makes an MxfDataDescNode.
    AutoPtr<MxfMediaClip> clip(MxfMediaClip::createMxfClipDesc(
        0, *h.matClip, *m.track, *static_cast<MxfDataDescNode*>(h.desc), r));
    EXPECT_EQ(c.made, clip.get() != nullptr);
    bool const is436m = c.code == 0;
    if (clip.get()) {
      // The plain clip is not valid, yet it reports one channel and a minimum of one sample just
      // as the 436M clips do.
      EXPECT_EQ(is436m, clip->isValid());
      EXPECT_EQ(is436m, dynamic_cast<Mxf436mClipDesc*>(clip.get()) != nullptr);
      EXPECT_EQ(1u, clip->getChannels());
      EXPECT_EQ(1u, clip->getMinSamples());
    }
    EXPECT_EQ(is436m ? static_cast<int>(OpResult::OkType) : static_cast<int>(OpResult::WarningType), r.getType());
    EXPECT_EQ(c.code, r.getCode());
    if (!is436m) {
      EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MXF"));
    }
    r.discard();
  }
}

// Video and audio DV clips at the same index with the same media file
// pair; the first question to either settles both.
TEST(MxfClipDescTest, DvPairsResolveBothClipsAtOnce) {
  using namespace mxfclipdesc_test;
  // Names the first question put to a newly built pair. Each row starts with a new object, because
  // once a pairing is settled the later questions would no longer show which call had settled it.
  enum Ask { slaveOfVideo, masterOfAudio, audioIsSlave, videoIsSlave };
  struct Case {
    char const* what;
    Ask ask;
    MediaEncodingType audioEncoding;
    bool sameFile;
    bool paired;
  } const cases[] = {
      {"video asked for its slave", slaveOfVideo, encodingDv, true, true},
      {"audio asked for its master", masterOfAudio, encodingDv, true, true},
      {"audio asked whether it is a slave", audioIsSlave, encodingDv, true, true},
      {"video asked whether it is a slave", videoIsSlave, encodingDv, true, true},
      {"another media file", audioIsSlave, encodingDv, false, false},
      {"PCM audio", slaveOfVideo, encodingPcm, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto obj = mxflookupfactorytest::newObj("/d/m.mxf");
    // Clips are added in a fixed order: the first audio track is the video's candidate, and the
    // second DV audio track comes after it.
    MxfClipDesc* video = mxflookupfactorytest::addClip(*obj, dataTypeVideo, encodingDv).clip;
    MxfClipDesc* audio = mxflookupfactorytest::addClip(*obj, dataTypeAudio, c.audioEncoding).clip;
    // A second DV audio track finds its partner taken.
    MxfClipDesc* second = mxflookupfactorytest::addClip(*obj, dataTypeAudio, encodingDv).clip;
    // Encodings and media ids must be in place before the first question, since that question
    // settles the pairing. Media id 0 is shared by the video, the second audio and, in the
    // sameFile rows, the first audio.
    video->setMediaId(obj->getMediaId(0));
    audio->setMediaId(c.sameFile ? obj->getMediaId(0) : obj->allocMediaId("/d/other.dv"));
    second->setMediaId(obj->getMediaId(0));
    // Return values are dropped here because the calls are made for their effect. The video's own
    // answer is checked at once, as it must be false even when it is the very first question.
    switch (c.ask) {
      case slaveOfVideo: video->getSlaveClip(); break;
      case masterOfAudio: audio->getMasterClip(); break;
      case audioIsSlave: audio->isSlave(); break;
      case videoIsSlave: EXPECT_FALSE(video->isSlave()); break;
    }
    if (c.paired) {
      // Whichever call came first, both directions must now agree: the video names the audio as
      // its slave and the audio names the video as its master.
      EXPECT_EQ(audio, video->getSlaveClip());
      EXPECT_EQ(video, audio->getMasterClip());
      EXPECT_TRUE(audio->isSlave());
      EXPECT_FALSE(second->isSlave());
      EXPECT_EQ(nullptr, second->getMasterClip());
    } else {
      EXPECT_FALSE(audio->isSlave());
      EXPECT_EQ(nullptr, audio->getMasterClip());
    }
    // The roles are fixed in paired and unpaired rows alike: the video is not a slave, and the
    // audio has no slave of its own.
    EXPECT_FALSE(video->isSlave());
    EXPECT_EQ(nullptr, audio->getSlaveClip());
  }
}

TEST(MxfClipDescTest, PackageNavigation) {
  using namespace mxfclipdesc_test;
  Movie m("/d/m.mxf");
  Header h("/d/m.mxf", Kind::cdci, M::DnxHDMap);
  // The material clip that plays a source-package track, by track id.
  EXPECT_EQ(h.matClip, MxfClipDesc::getMatPkgClip(h.srcTrack));
  EXPECT_EQ(nullptr, MxfClipDesc::getMatPkgClip(nullptr));
  // Track 7 lies in the right package, but the material clip names track 2, so the package UMID
  // alone is not enough for a match.
  MxfTimeTrackNode* unplayed = h.src->createTrack(7);
  EXPECT_EQ(nullptr, MxfClipDesc::getMatPkgClip(unplayed));

  // The source clip is searched through the material clip's package and
  // track id on every call.
  ReadClip clip(*m.track, *h.desc, *h.matClip);
  EXPECT_EQ(h.matClip, clip.getMatPkgClip());
  EXPECT_EQ(h.srcClip, clip.getSrcPkgClip());
  // Track 7 exists by now but was given no sequence or clip, so following the changed track id
  // finds no source clip.
  h.matClip->setTrackId(7);
  EXPECT_EQ(nullptr, clip.getSrcPkgClip());
  // The track id is put back first, so that the next null result comes from the zeroed package
  // UMID alone.
  h.matClip->setTrackId(2);
  h.matClip->setPackageUmidZero();
  EXPECT_EQ(nullptr, clip.getSrcPkgClip());
  // A source clip set by hand is returned even though the material clip's UMID is still zero and a
  // search would find nothing.
  clip.setSrcPkgClip(h.srcClip);
  EXPECT_EQ(h.srcClip, clip.getSrcPkgClip());

  // Without a material-package track the element id is empty unless one
  // was set.
  EXPECT_EQ(0u, static_cast<unsigned>(clip.getMxfElemId().getTrackNumber()));
  // The number set here differs in its last digit from the 0x15010500 that Header gave the source
  // track, so a value taken from that track would not pass for the one that was set.
  clip.setMxfElemId(M::ElemId(M::TrackNumber(0x15010501u)));
  EXPECT_EQ(0x15010501u, static_cast<unsigned>(clip.getMxfElemId().getTrackNumber()));
}
