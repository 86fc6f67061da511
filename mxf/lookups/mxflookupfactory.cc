// The factories of the essence lookups: a reading lookup by the container
// label of the clip's descriptor, after the essence found through a locator
// in another MXF file; a writing lookup by style, data type, encoding and
// sequence coding, or an external one for the AS-02 styles. None fails: a
// clip that no kind serves gets the null lookup.
#include "mxf/lookups/mxflookupfactory.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "media/mediapersist.h"
#include "mediatrackdesc.h"
#include "mxf/lookups/mxf436mlookup.h"
#include "mxf/lookups/mxfaacj2klookup.h"
#include "mxf/lookups/mxfavclookup.h"
#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/lookups/mxfmpeg4lookup.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/klv/smptetypes.h"

namespace mxflookupfactory_detail {

using M = MxfTypes;
using K = MxfLookupKind;

typedef MxfMediaLookup* (*ReaderMaker)(MxfClipDesc& clip, MxfFileDescNode& desc, M::KnownLabel label);
typedef MxfMediaLookup* (*WriterMaker)(MxfClipDesc& clip);

MxfMediaLookup* nullReader(MxfClipDesc& clip, MxfFileDescNode&, M::KnownLabel) { return new MxfNullMediaLookup(clip); }
MxfMediaLookup* nullWriter(MxfClipDesc& clip) { return new MxfNullMediaLookup(clip); }

template <class L>
MxfMediaLookup* reader(MxfClipDesc& clip, MxfFileDescNode& desc, M::KnownLabel label) {
  return new L(clip, desc, label);
}
template <class L>
MxfMediaLookup* writer(MxfClipDesc& clip) {
  return new L(clip);
}
MxfMediaLookup* reader436m(MxfClipDesc& clip, MxfFileDescNode& desc, M::KnownLabel label) {
  return newMxfLookup<Mxf436mLookup>(clip, desc, label);
}
// The element type of a new 436M stream: 1 VBI lines, 2 ANC packets.
template <unsigned T>
MxfMediaLookup* writer436m(MxfClipDesc& clip) {
  return newMxfLookup<Mxf436mLookup>(clip, M::EssenceElemType(T));
}

// One row per kind, in the kind's order. A kind whose lookup is not in the
// library makes the null lookup.
struct KindRow {
  K kind;
  char const* name;
  ReaderMaker read;
  WriterMaker write;
};
KindRow const kKinds[] = {
    {K::null, "MxfNullMediaLookup", nullReader, nullWriter},
    {K::mpegVideo, "MxfMpegVideoLookup", reader<MxfMpegVideoLookup>, writer<MxfMpegVideoLookup>},
    {K::pcmAudio, "MxfPcmAudioLookup", reader<MxfPcmAudioLookup>, writer<MxfPcmAudioLookup>},
    {K::alawAudio, "MxfAlawAudioLookup", reader<MxfAlawAudioLookup>, writer<MxfAlawAudioLookup>},
    {K::dvVideo, "MxfDvVideoLookup", reader<MxfDvVideoLookup>, writer<MxfDvVideoLookup>},
    {K::dvAudio, "MxfDvAudioLookup", reader<MxfDvAudioLookup>, writer<MxfDvAudioLookup>},
    {K::dnxhd, "MxfDnxHDLookup", reader<MxfDnxHDLookup>, writer<MxfDnxHDLookup>},
    {K::h264, "MxfH264Lookup", reader<MxfH264Lookup>, writer<MxfH264Lookup>},
    {K::avcBs, "MxfAvcBsLookup", reader<MxfAvcBsLookup>, writer<MxfAvcBsLookup>},
    {K::aac, "MxfAacLookup", reader<MxfAacLookup>, writer<MxfAacLookup>},
    {K::jpeg2000, "MxfJpeg2000Lookup", reader<MxfJpeg2000Lookup>, writer<MxfJpeg2000Lookup>},
    {K::mpeg4Video, "MxfMpeg4VideoLookup", reader<MxfMpeg4VideoLookup>, writer<MxfMpeg4VideoLookup>},
    {K::data436m, "Mxf436mLookup", reader436m, nullWriter},
    {K::data436mVbi, "Mxf436mLookup(vbi)", nullReader, writer436m<1>},
    {K::data436mAnc, "Mxf436mLookup(anc)", nullReader, writer436m<2>},
};

KindRow const& rowOf(K kind) {
  for (KindRow const& r : kKinds)
    if (r.kind == kind) return r;
  return kKinds[0];
}

// ---- reading: by container label ----

// The condition of a label row on the clip's data type or its descriptor.
enum class When {
  always,
  video,
  audio,
  mpeg4Picture,  // a picture descriptor with an MPEG-4 visual or AVC coding
  avcNotIntraClass,  // a picture descriptor with an AVC coding other than the AVC-Intra classes
  otherPicture,  // a picture descriptor with any other coding
  aacSound,      // a sound descriptor with the MPEG-2 AAC coding
  otherSound,    // a sound descriptor with any other coding
};

struct LabelRow {
  M::KnownLabel label;
  When when;
  K kind;
};

// The first row of the label whose condition holds decides; a label
// without a row gets the null lookup.
LabelRow const kLabels[] = {
    {M::d10Map, When::video, K::mpegVideo},
    {M::d10Map, When::audio, K::pcmAudio},
    {M::d10Map, When::always, K::null},
    {M::dvMap, When::video, K::dvVideo},
    {M::dvMap, When::audio, K::dvAudio},
    {M::dvMap, When::always, K::null},
    {M::DnxHDMap, When::always, K::dnxhd},
    {M::d11Map, When::always, K::null},
    {M::mpegEsMap, When::mpeg4Picture, K::h264},
    {M::mpegEsMap, When::otherPicture, K::mpegVideo},
    {M::mpegEsMap, When::always, K::avcBs},
    {M::mpegEsMapV1, When::mpeg4Picture, K::h264},
    {M::mpegEsMapV1, When::otherPicture, K::mpegVideo},
    {M::mpegEsMapV1, When::always, K::avcBs},
    {M::avcNalMap, When::mpeg4Picture, K::h264},
    {M::avcNalMap, When::otherPicture, K::mpegVideo},
    {M::avcNalMap, When::always, K::avcBs},
    {M::uncompMap, When::always, K::null},
    {M::aesBwfMap, When::aacSound, K::aac},
    {M::aesBwfMap, When::otherSound, K::pcmAudio},
    {M::aesBwfMap, When::always, K::null},
    {M::kl1193, When::always, K::pcmAudio},
    {M::mpegPesMap, When::always, K::null},
    {M::mpegPsMap, When::always, K::null},
    {M::mpegTsMap, When::always, K::null},
    {M::alawMap, When::always, K::alawAudio},
    {M::jpeg2000Map, When::always, K::jpeg2000},
    // The byte-stream mapping carries any AVC, long-GOP too: only the
    // AVC-Intra classes have the frames of one constant size that the
    // byte-stream lookup serves; the variable-size lookup learns intra or
    // long-GOP from the index and the slices.
    {M::avcBsMap, When::avcNotIntraClass, K::h264},
    {M::avcBsMap, When::always, K::avcBs},
    {M::genericMap, When::always, K::null},
    {M::kl1202, When::always, K::null},
    {M::kl1203, When::always, K::null},
    {M::aiffContainer, When::always, K::pcmAudio},
    {M::vbiDataMap, When::always, K::data436m},
    {M::ancPacketMap, When::always, K::data436m},
};

bool holds(When when, MxfDescFacts const& desc, MediaDataType type) {
  bool const picture = desc.descClass == MxfDescFacts::pictureDesc;
  bool const sound = desc.descClass == MxfDescFacts::soundDesc;
  switch (when) {
    case When::always: return true;
    case When::video: return type == dataTypeVideo;
    case When::audio: return type == dataTypeAudio;
    case When::mpeg4Picture: return picture && M::isMpeg4PictCoding(desc.coding);
    case When::otherPicture: return picture && !M::isMpeg4PictCoding(desc.coding);
    case When::avcNotIntraClass:
      return picture && M::isMpeg4PictCoding(desc.coding) && desc.coding >= M::AVC &&
             !MxfAvcBsLookup::isAvcIntraCoding(desc.coding);
    case When::aacSound: return sound && desc.coding == M::kl1175;
    case When::otherSound: return sound && desc.coding != M::kl1175;
  }
  return false;
}

// ---- writing: by style, data type, encoding and sequence coding ----

// The writing styles a new clip may have, compared as whole values: every
// style but "xml".
MxfFormatStyle const kWritingStyles[] = {
    mxfStyleGeneric,       mxfStyleEvtr,     mxfStyleAs02,
    mxfStyleLowLatency,    mxfStyleLowLatencyEvtr, mxfStyleRdd9,
    mxfStyleLowLatencyRdd9, mxfStyleAmberfinProxy, mxfStyleLowLatencyAmberfinProxy,
    mxfStyleRdd9Legacy,    mxfStyleAs02_2009, mxfStyleAs02_2011,
    mxfStyleAs02Essence,
};

enum class Coding { any, intra, notIntra };

struct EncodingRow {
  MediaDataType type;
  MediaEncodingType encoding;
  Coding coding;
  K kind;
};

// A combination without a row gets the null lookup ("vbi" video among them).
EncodingRow const kEncodings[] = {
    {dataTypeVideo, encodingDv, Coding::any, K::dvVideo},
    {dataTypeVideo, encodingMpeg, Coding::any, K::mpegVideo},
    {dataTypeVideo, encodingMpeg4, Coding::any, K::mpeg4Video},
    {dataTypeVideo, encodingAvc, Coding::notIntra, K::h264},
    {dataTypeVideo, encodingAvc, Coding::intra, K::avcBs},
    {dataTypeVideo, encodingDnxhd, Coding::any, K::dnxhd},
    {dataTypeVideo, encodingS436mVbi, Coding::any, K::data436mVbi},
    {dataTypeVideo, encodingS436mAnc, Coding::any, K::data436mAnc},
    {dataTypeVideo, encodingJpeg2000, Coding::any, K::jpeg2000},
    {dataTypeAudio, encodingDv, Coding::any, K::dvAudio},
    {dataTypeAudio, encodingPcm, Coding::any, K::pcmAudio},
    {dataTypeAudio, encodingAes3, Coding::any, K::pcmAudio},
    {dataTypeAudio, encodingALaw, Coding::any, K::alawAudio},
    {dataTypeAudio, encodingAac, Coding::any, K::aac},
};

bool holds(Coding want, SequenceCodingType coding) {
  switch (want) {
    case Coding::any: return true;
    case Coding::intra: return coding == sequenceIntra;
    case Coding::notIntra: return coding != sequenceIntra;
  }
  return false;
}

// ---- locators ----

// The path as messages show it: without the user and password of a URL.
// When the user information cannot be told apart (a password holding '/'),
// everything up to the last '@' goes.
std::string shown(char const* path) {
  std::string s = path ? path : "<null>";
  size_t scheme = s.find("://");
  if (scheme == std::string::npos) return s;
  size_t at = s.rfind('@');
  if (at == std::string::npos || at < scheme + 3) return s;
  return s.erase(scheme + 3, at + 1 - (scheme + 3));
}

bool sameText(char const* a, char const* b, bool anyCase) {
  a = a ? a : "";
  b = b ? b : "";
  return anyCase ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0;
}

// Whether a locator may be opened from the wrapper: a local path always
// (relative names were resolved beside the wrapper), a URL only on the
// wrapper's own server as the wrapper's own user.
bool mayOpen(PathParser const& located, PathParser const& wrapper) {
  if (!located.getProtocol()) return true;
  return wrapper.getProtocol() && sameText(located.getProtocol(), wrapper.getProtocol(), true) &&
         sameText(located.getHost(), wrapper.getHost(), true) && sameText(located.getUser(), wrapper.getUser(), false);
}

// The wrappers this thread is opening through their locators, outermost
// first: a locator naming one of them would wait for its own opening.
thread_local std::vector<std::string> openingChain;

bool inOpeningChain(PathParser const& path) {
  for (std::string const& p : openingChain)
    if (PathParser(p.c_str()) == path) return true;
  return false;
}

class ChainLink {
public:
  explicit ChainLink(char const* wrapper) { openingChain.push_back(wrapper ? wrapper : ""); }
  ~ChainLink() { openingChain.pop_back(); }
  ChainLink(ChainLink const&) = delete;
  ChainLink& operator=(ChainLink const&) = delete;
};

void recursionFound(char const* path) {
  debugMsg("Infinite recursion found: wrapper and essence path are identical - %s\n", shown(path).c_str());
}

unsigned const kKlvErrors = 4;

}  // namespace mxflookupfactory_detail

// ---- the tables ----

char const* MxfLookupFactory::getName(MxfLookupKind kind) { return mxflookupfactory_detail::rowOf(kind).name; }

bool MxfLookupFactory::isBuilt(MxfLookupKind kind) {
  using namespace mxflookupfactory_detail;
  KindRow const& row = rowOf(kind);
  return kind == K::null || row.read != nullReader || row.write != nullWriter;
}

MxfDescFacts MxfDescFacts::of(MxfFileDescNode const& desc) {
  MxfDescFacts facts;
  facts.container = desc.getEsContainer();
  if (auto const* picture = dynamic_cast<MxfPictDescNode const*>(&desc)) {
    facts.descClass = pictureDesc;
    facts.coding = picture->getPictCoding();
  } else if (auto const* sound = dynamic_cast<MxfSoundDescNode const*>(&desc)) {
    facts.descClass = soundDesc;
    facts.coding = sound->getAudioCoding();
  }
  return facts;
}

MxfLookupKind MxfLookupFactory::readerKind(MxfDescFacts const& desc, MediaDataType type) {
  using namespace mxflookupfactory_detail;
  for (LabelRow const& r : kLabels)
    if (r.label == desc.container && holds(r.when, desc, type)) return r.kind;
  return K::null;
}

MxfLookupKind MxfLookupFactory::writerKind(MxfFormatStyle style, MediaDataType type, MediaEncodingType encoding,
                                           SequenceCodingType coding) {
  using namespace mxflookupfactory_detail;
  bool writing = false;
  for (MxfFormatStyle s : kWritingStyles) writing = writing || s == style;
  if (!writing) return K::null;
  for (EncodingRow const& r : kEncodings)
    if (r.type == type && r.encoding == encoding && holds(r.coding, coding)) return r.kind;
  return K::null;
}

// ---- the factories ----

MxfMediaLookup* MxfMediaLookup::createReader(MxfClipDesc& clip, MxfFileDescNode& desc, MxfSourceClipNode& srcClip) {
  using namespace mxflookupfactory_detail;
  // Essence that this file does not index lives elsewhere: in the file
  // the descriptor's locator names, when that is an MXF file.
  if (!desc.getIndexer(srcClip) && !clip.getTrack()->isSlave()) {
    AutoPtr<char> location = desc.getLocatorPath(true);
    if (location.get()) {
      char const* wrapperPath = clip.getOwnerMovie().getPath(nullptr);
      PathParser wrapper(wrapperPath);
      PathParser located(location.get());
      // A tree read without its file leaves a relative name as it was.
      if (!located.getProtocol() && !located.absolute()) located = (wrapper - 1) + located;
      if (located == wrapper) {
        recursionFound(location.get());
        return new MxfNullMediaLookup(clip);
      }
      if (MediaNames::getFileType(located.getSuffix()) == fileTypeMxf) {
        std::string path = located.getPath(true);
        if (!mayOpen(located, wrapper)) {
          debugMsg("%s: external mxf not opened: %s is not on the wrapper's own server\n", shown(wrapperPath).c_str(),
                   shown(path.c_str()).c_str());
          return new MxfNullMediaLookup(clip);
        }
        // A local file only inside the movie's folder tree or the roots the
        // host allows: a crafted locator must not open any file at all.
        if (!located.getProtocol() && wrapper.getProtocol() == nullptr) {
          std::string admitted;
          if (!MxfClipDesc::admitEssencePath(clip.getOwnerMovie(), location.get(), admitted)) {
            debugMsg("%s: external mxf not opened: %s is outside the movie's folder and the allowed roots\n",
                     shown(wrapperPath).c_str(), shown(path.c_str()).c_str());
            return new MxfNullMediaLookup(clip);
          }
          path = admitted;
        }
        return createProxyReader(clip, desc, srcClip, path.c_str());
      }
    }
  }
  M::KnownLabel label = desc.getEsContainer();
  if (label == M::d10Map) clip.getOwnerMovie().setStyle(mxfStyleEvtr).discard();
  MxfLookupKind kind = MxfLookupFactory::readerKind(MxfDescFacts::of(desc), clip.getTrack()->getType());
  return rowOf(kind).read(clip, desc, label);
}

MxfMediaLookup* MxfMediaLookup::createProxyReader(MxfClipDesc& clip, MxfFileDescNode& desc, MxfSourceClipNode&,
                                                  char const* path) {
  using namespace mxflookupfactory_detail;
  char const* wrapperPath = clip.getOwnerMovie().getPath(nullptr);
  PathParser external(path);
  // A file this thread is opening already, through the locators of the
  // wrappers that lead here, would wait for itself; so would a chain of
  // wrappers without end.
  if (inOpeningChain(external) || openingChain.size() + 1 > MxfLookupFactory::kMaxLocatorDepth) {
    recursionFound(path);
    return new MxfNullMediaLookup(clip);
  }
  bool writable = clip.getOwnerMovie().getDesc().writable;
  MediaObj::ReadMode mode = writable ? MediaObj::readWriteMode : MediaObj::readOnlyMode;
  OpResult opened;
  MObjReleasePtr held;
  {
    ChainLink link(wrapperPath);
    held = MObjReleasePtr(MediaObj::openReader(path, mode, opened, fileTypeUnknown, false), MediaAgent(), writable);
  }
  MediaObj* obj = held.get();
  if (!obj) {
    opened.discard();
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: cannot load external mxf: %s\n", shown(wrapperPath).c_str(), shown(path).c_str());
    return new MxfNullMediaLookup(clip);
  }
  MediaDataType type = clip.getTrack()->getType();
  MediaEncodingType encoding = MxfClipDesc::getEncoding(desc);
  std::vector<MediaClipDesc*> candidates;
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    MediaTrackDesc* track = obj->getTrack(t);
    if (!track || track->getType() != type) continue;
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      MediaClipDesc* candidate = track->getClip(c);
      if (candidate && candidate->getEncoding() == encoding) candidates.push_back(candidate);
    }
  }
  if (candidates.size() != 1) {
    debugMsg("%s: ambiguous or non-matching clips in external mxf: %s\n", shown(wrapperPath).c_str(),
             shown(path).c_str());
    return new MxfNullMediaLookup(clip);
  }
  // The lookup keeps the reference the opening took, and gives it back.
  return new MxfExternalLookup(clip, *candidates[0], held.forget(), writable);
}

MxfMediaLookup* MxfMediaLookup::createWriter(MxfLookupTrack& track, MxfClipDesc& clip, MediaClipDesc const& srcClip) {
  MxfLookupMovie& obj = track.getNativeObj();
  MxfClipDesc const* mxfSource = dynamic_cast<MxfClipDesc const*>(&srcClip);
  // "as02", "as02_2009" and "as02_2011" write the essence of an MXF source
  // into a file of its own.
  if (mxfSource && obj.hasMxfStyle(mxfStyleAs02) && !obj.hasMxfStyle(mxfStyleAs02Essence))
    return createProxyWriter(clip, const_cast<MxfClipDesc&>(*mxfSource));
  // Intra AVC whose frames have no AVC-Intra class size (an encoder's
  // ordinary intra-only stream) is written as any other AVC: the AVC-Intra
  // layout holds only frames of the class sizes.
  SequenceCodingType coding = srcClip.getSequenceCoding();
  if (srcClip.getEncoding() == encodingAvc && coding == sequenceIntra &&
      !AvciBufHandler::clipHasAvcIntraSizes(srcClip))
    coding = sequenceLongGop;
  MxfMediaLookup* made = createLocalWriter(clip, obj.getMxfStyle(), track.getType(), srcClip.getEncoding(), coding);
  // AVC-Intra essence keeps parameter sets of its own: a decoder given the
  // standard ones would decode other pictures.
  AvciBufHandler* handler = made ? made->getAvciBufHandler() : nullptr;
  auto* source = dynamic_cast<MxfMediaLookup*>(const_cast<MediaOffsetLookup*>(srcClip.getLookup()));
  if (AvciBufHandler const* sourceHandler = handler && source ? source->getAvciBufHandler() : nullptr)
    handler->keepEssenceBlock(*sourceHandler);
  return made;
}

MxfMediaLookup* MxfMediaLookup::createLocalWriter(MxfClipDesc& clip, MxfFormatStyle style, MediaDataType type,
                                                  MediaEncodingType encoding, SequenceCodingType coding) {
  MxfLookupKind kind = MxfLookupFactory::writerKind(style, type, encoding, coding);
  return mxflookupfactory_detail::rowOf(kind).write(clip);
}

MxfMediaLookup* MxfMediaLookup::createProxyWriter(MxfClipDesc& clip, MxfClipDesc& srcClip) {
  // The source clip's media object is the file that will hold the essence.
  MediaObj* target = srcClip.getTrack()->getObj();
  target->preserve();
  target->addWriter();
  target->setRecording(clip.getOwnerMovie().getDesc().recording).discard();
  return new MxfExternalLookup(clip, srcClip, target, true);
}
