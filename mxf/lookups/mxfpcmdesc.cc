// The header metadata of a new sound track: the element registered with
// the stream's indexer, the track's number and data definitions, and the
// sound descriptor (wave, AES3, AIFF-style big-endian, D-10's generic sound
// descriptor under the multiple descriptor, A-law). The PCM descriptor is
// replaced by an AES3 one when compressed audio is found after it was made.
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediatrackdesc.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfpcmdesc_detail {

using M = MxfTypes;

constexpr char kPcmCreateKlv[] = "MxfPcmAudioLookup::createKlv";
constexpr char kPcmUpdateKlv[] = "MxfPcmAudioLookup::updateKlv";
constexpr char kAlawCreateKlv[] = "MxfAlawAudioLookup::createKlv";
constexpr int kBadParameter = 17;

// The first byte of the one fixed channel status block: compressed data,
// and linear PCM with its emphasis and rate bits.
constexpr unsigned char kChanStatusCompressed = 0xC0;
constexpr unsigned char kChanStatusPcm = 0x85;

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return mxfLookupNote(type, code, function, line, text);
}

OpResult alawNote(OpResult::Type type, int code, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfalawlookup", kAlawCreateKlv, line), text);
}

// A note naming the media object's file.
FormatStr withPath(char const* format, MxfClipDesc const& clip) {
  char const* path = clip.getOwnerMovie().getPath(nullptr);
  return FormatStr(format, path ? path : "");
}

bool isWhole(M::Rational const& r) { return r.getDenominator64() != 0 && r.getNumerator64() % r.getDenominator64() == 0; }

bool isLittleEndian(MediaClipDesc const& clip) { return clip.getEndian() == endianLittle; }

// Embedded in a movie of several tracks, with edit units of more than one
// size: a framework cadence longer than one edit unit, or a rate with no
// cadence of its own whose edit units hold an even split of the samples
// (44.1 kHz at 24 Hz: 1,836 and 1,838), which no constant size holds.
bool multiFrameEmbedded(MxfMediaLookup const& l, MxfClipDesc const& clip) {
  if (clip.getContainer() != containmentEmbedded || clip.getOwnerMovie().getNumTracks() <= 1) return false;
  SampleAndCount const first = l.MediaOffsetLookup::getSampleAndCount(clip, 0);
  if (first.cadence != 1) return true;
  for (unsigned long long eu = 1; eu < 5; ++eu)
    if (l.MediaOffsetLookup::getSampleAndCount(clip, eu).count != first.count) return true;
  return false;
}

// The AVC-Intra video tracks of the movie (counted only while audio is
// padded for them).
unsigned avciTrackCount(MxfLookupMovie const& obj) {
  if (!mxfPadAvciAudio.on()) return 0;
  unsigned n = 0;
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    MediaTrackDesc const* t = obj.getTrack(i);
    if (!t || t->getType() != dataTypeVideo || t->getEncoding() != encodingAvc || t->getNumClips() == 0) continue;
    if (t->getClip(0)->getSequenceCoding() == sequenceIntra) ++n;
  }
  return n;
}

// The element's size: one sample, or the largest frame of samples when
// the audio shares an edit unit with other tracks.
unsigned elemSize(MxfMediaLookup const& l, MxfClipDesc const& clip) {
  unsigned size = l.getSummary().sampleSize;
  if (clip.getContainer() == containmentEmbedded && clip.getOwnerMovie().getNumTracks() > 1)
    size *= clip.getMaxSampleAndCount().count;
  return size;
}

// What a D-10 sound descriptor declares: the channels in use and the bits
// of each sample that carry audio, as the source's essence declared them;
// without a declaration, every channel the clip has, of the 24 bits an AES3
// sample carries.
struct Aes3Layout {
  unsigned channels, bits;
};
constexpr unsigned kAes3Bits = 24;

Aes3Layout aes3Layout(MxfClipDesc const& clip) {
  unsigned declared[2] = {0, 0};
  if (clip.getExtraParam(declared, 2)) return {declared[0], declared[1]};
  return {clip.getChannels(), kAes3Bits};
}

void fixedChanStatus(MxfAesDescNode& d, unsigned char first) {
  unsigned char block[24] = {};
  block[0] = first;
  d.addChanStatus(1);
  d.addFixedChanStatus(block);
}

// The items of the AES3 descriptor of compressed audio; false for a type
// with no coding label. The channel count is that of the PCM that carries
// the bursts (a mono or 5.1 AC-3 stream rides in two channels), so that
// the samples read back as they were written by readers that go by it; a
// coding the dictionary holds no label for is left out, as a zero label
// names no coding and makes the descriptor unreadable.
bool setCompressed(MxfAesDescNode& d, MxfClipDesc const& clip, AudioParse::CompressedAudioType type) {
  M::Rational const rate(clip.getSampleRate(), 1);
  unsigned const bits = clip.getBitsPerUnit();
  d.setSampleRate(rate);
  if (isLittleEndian(clip)) d.setEsContainer(M::ULPair(M::aesBwfMap));
  else d.setEsContainer(M::ULPair(M::aiffContainer));
  d.setAudioRate(rate);
  if (type != AudioParse::CompressedAC3 && type != AudioParse::CompressedDolbyE) return false;
  M::KnownLabel const coding = type == AudioParse::CompressedAC3 ? M::kl1169 : M::DolbyE;
  if (M::ULPair(coding).getDictUL()) d.setAudioCoding(coding);
  d.setLocked(true);
  unsigned const channels = clip.getChannels() ? clip.getChannels() : 2;
  d.setChannelCount(channels);
  d.setQuantBits(bits);
  short const align = static_cast<short>(channels * (bits / 8));
  d.setBlockAlign(align);
  d.setAvgBytesPerSec(static_cast<int>(align * static_cast<int>(clip.getSampleRate())));
  fixedChanStatus(d, kChanStatusCompressed);
  return true;
}

}  // namespace mxfpcmdesc_detail

OpResult MxfPcmAudioLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfpcmdesc_detail;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfTimeTrackNode* track = set.track;
  if (!track) return note(OpResult::WarningType, 1, kPcmCreateKlv, __LINE__);
  bool const evtr = hasMxfStyle(mxfStyleEvtr);
  bool const rdd9 = hasMxfStyle(mxfStyleRdd9);
  M::Rational const editRate = track->getEditRate();

  if (&clip == clip_) {
    MxfIndexer* indexer = getIndex();
    if (!indexer || !elemIdInfo_) return note(OpResult::WarningType, 1, kPcmCreateKlv, __LINE__);
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    init.size = elemSize(*this, clip);
    if (evtr) {
      init.affinity = isWhole(editRate) ? M::alwaysCbe : M::cbeIfPadded;
      init.pad = true;
      init.padded = init.affinity == M::cbeIfPadded;
      init.label = M::cpAudioEsElem;
      // Its elements mark the channels the essence uses as valid.
      MxfCpAudioEsElemNode* node = new MxfCpAudioEsElemNode(elemId_);
      node->setChannelsInUse(aes3Layout(clip).channels);
      init.node = node;
    } else {
      init.affinity = M::alwaysCbe;
      if (multiFrameEmbedded(*this, clip)) {
        init.affinity = M::cbeIfClipWrapped;
        if (avciTrackCount(clip.getOwnerMovie()) == 1) init.affinity = M::forceCbeIfPadded;
      }
      init.pad = init.affinity == M::forceCbeIfPadded || rdd9;
      init.indexed = true;
      if (rdd9) init.padSize = init.size;
      init.label = M::auEsElem;
    }
    if (!indexer->addElem(init, false)) return note(OpResult::WarningType, 2, kPcmCreateKlv, __LINE__);
  }
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::audioEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::audioEssenceTrack);

  MxfFileDescNode* made = nullptr;
  if (evtr) {
    MxfMultiDescNode* multi = dynamic_cast<MxfMultiDescNode*>(set.descriptor);
    if (!multi) return note(OpResult::WarningType, 1, kPcmCreateKlv, __LINE__);
    MxfSoundDescNode* d = new MxfSoundDescNode(multi, M::GenericSoundEssenceDescriptor, nullptr);
    d->setLinkedTrackId(track->getTrackId());
    d->setSampleRate(editRate);
    if (set.partition)
      if (M::ULPair const* d10 = set.partition->getContainerMap(M::d10Map)) d->setEsContainer(*d10);
    d->setAudioRate(M::Rational(48000, 1));
    d->setLocked(true);
    d->setRefLevel(0);
    Aes3Layout const layout = aes3Layout(clip);
    d->setChannelCount(layout.channels);
    d->setQuantBits(layout.bits);
    made = d;
  } else {
    AudioParse::CompressedAudioType type = getCompressedAudioType();
    if (type != AudioParse::CompressedNone && rdd9) {
      FormatStr const text = withPath(
          "%s: compressed audio detected, but the RDD-9 wrapper does not allow it, recording as PCM\n", clip);
      warningMsg("%s", text.get());
      type = AudioParse::CompressedNone;
    }
    if (type != AudioParse::CompressedNone) {
      MxfAesDescNode* d = new MxfAesDescNode(set.getDescParent());
      set.setDescriptor(d);
      d->setLinkedTrackId(track->getTrackId());
      if (!setCompressed(*d, clip, type))
        return note(OpResult::ErrorType, kBadParameter, kPcmCreateKlv, __LINE__,
                    withPath("%s: unknown compressed audio type", clip).get());
      made = d;
    } else {
      bool const little = isLittleEndian(clip);
      if (rdd9 && !little)
        return note(OpResult::ErrorType, kBadParameter, kPcmCreateKlv, __LINE__,
                    withPath("%s: rdd9 style does not support big-endian audio", clip).get());
      MxfWaveDescNode* d = rdd9 ? new MxfAesDescNode(set.getDescParent())
                                : new MxfWaveDescNode(set.getDescParent(), M::waveEssence);
      set.setDescriptor(d);
      unsigned const rate = clip.getSampleRate(), bits = clip.getBitsPerUnit(), channels = clip.getChannels();
      d->setLinkedTrackId(track->getTrackId());
      d->setSampleRate(hasMxfStyle(mxfStyleRdd9Legacy) ? editRate : M::Rational(rate, 1));
      bool const clipWrapped = elemIdInfo_ && elemIdInfo_->isClipWrap();
      if (little) d->setEsContainer(MxfBwfEsMap(clipWrapped, rdd9));
      else d->setEsContainer(M::ULPair(M::aiffContainer));
      d->setAudioRate(M::Rational(rate, 1));
      if (!little) d->setAudioCoding(M::aiff);
      d->setLocked(true);
      if (rdd9) d->setRefLevel(0);
      d->setChannelCount(channels);
      d->setQuantBits(bits);
      short const align = static_cast<short>(channels * (bits / 8));
      d->setBlockAlign(align);
      d->setAvgBytesPerSec(static_cast<int>(align * static_cast<int>(rate)));
      if (rdd9) fixedChanStatus(*static_cast<MxfAesDescNode*>(d), kChanStatusPcm);
      made = d;
    }
  }
  clip.setMxfDesc(made);
  return setDecodeBitrate();
}

OpResult MxfPcmAudioLookup::updateKlv(MxfClipDesc& clip) const {
  using namespace mxfpcmdesc_detail;
  MxfFileDescNode* old = clip.getMxfDesc();
  AudioParse::CompressedAudioType const type = getCompressedAudioType();
  if (!old || dynamic_cast<MxfAesDescNode*>(old) || type == AudioParse::CompressedNone) return OpResult();
  // A type without a coding label changes nothing: the wave descriptor
  // still describes the samples as they are.
  if (type != AudioParse::CompressedAC3 && type != AudioParse::CompressedDolbyE)
    return note(OpResult::ErrorType, kBadParameter, kPcmUpdateKlv, __LINE__,
                withPath("%s: unknown compressed audio type", clip).get());
  // A package holds one descriptor: the old one leaves before the new one
  // takes its place.
  MxfSmdNode* parent = dynamic_cast<MxfSmdNode*>(old->getSmdParent());
  unsigned const linked = old->getLinkedTrackId();
  old->removeSelf();
  delete old;
  MxfAesDescNode* d = new MxfAesDescNode(parent);
  clip_->setMxfDesc(d);
  if (&clip != clip_) clip.setMxfDesc(d);
  d->setLinkedTrackId(linked);
  setCompressed(*d, clip, type);
  return OpResult();
}

OpResult MxfAlawAudioLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfpcmdesc_detail;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfTimeTrackNode* track = set.track;
  if (!track) return alawNote(OpResult::WarningType, 1, __LINE__);

  if (&clip == clip_) {
    if (!isLittleEndian(clip))
      return alawNote(OpResult::WarningType, kBadParameter, __LINE__,
                      withPath("%s: A-law does not support big-endian audio", clip).get());
    MxfIndexer* indexer = getIndex();
    if (!indexer || !elemIdInfo_) return alawNote(OpResult::WarningType, 1, __LINE__);
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    MxfLookupMovie const& obj = clip.getOwnerMovie();
    bool hasVideo = false;
    for (unsigned i = 0; i < obj.getNumTracks() && !hasVideo; ++i)
      hasVideo = obj.getTrack(i) && obj.getTrack(i)->getType() == dataTypeVideo;
    init.affinity = clip.getContainer() == containmentEmbedded && hasVideo &&
                            MediaOffsetLookup::getSampleAndCount(clip, 0).cadence != 1
                        ? M::cbeIfClipWrapped
                        : M::alwaysCbe;
    init.size = elemSize(*this, clip);
    init.indexed = true;
    init.label = M::auEsElem;
    if (!indexer->addElem(init, false)) return alawNote(OpResult::WarningType, 2, __LINE__);
  }
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::audioEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::audioEssenceTrack);

  MxfSoundDescNode* d = new MxfSoundDescNode(set.getDescParent(), M::GenericSoundEssenceDescriptor, nullptr);
  set.setDescriptor(d);
  M::Rational const rate(clip.getSampleRate(), 1);
  d->setLinkedTrackId(track->getTrackId());
  d->setSampleRate(rate);
  d->setEsContainer(MxfAlawEsMap(elemIdInfo_ && elemIdInfo_->isClipWrap()));
  d->setAudioRate(rate);
  d->setAudioCoding(M::kl1165);
  d->setLocked(true);
  d->setChannelCount(clip.getChannels());
  d->setQuantBits(clip.getBitsPerUnit());
  clip.setMxfDesc(d);
  return setDecodeBitrate();
}
