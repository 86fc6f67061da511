// Turning a movie's tree into tracks and clips: one track per usable track
// prototype, one clip per prototype clip, and the movie-wide corrections a
// reader applies afterwards (precharge of old QuickTime MPEG movies, AAC
// track lengths, the leading frame of early long-GOP movies, the length of
// DV slave audio, the GOP structure and decode delay found by looking at
// the first frames, timecode links and the codec identifiers the sample
// descriptions carry).
#include <algorithm>
#include <utility>
#include <vector>

#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttrakref.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

namespace qtassembletracks_detail {

using Fp = FixedPoint<16u>;

bool assembled(QtTrackProto const& p) { return !p.m_clips.empty() && p.m_handlerType != qtFourCC("tmcd"); }

// The stored name of the compressor of a video track.
char const* const compressorNameKey = "moov.trak.compressorName";

// Stores a soft uint32 value under a known key.
void storeSoft(QtUserDataSet& set, UserDataEnum::KeyKind kind, unsigned value) {
  KnownKey const key(kind, UserDataEnum::uint32ValueKind);
  set.setAttributes(key, UserDataEnum::softAttribute);
  OpResult r;
  set.replace(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(new KnownKey(kind), value)), r);
  r.discard();
}

// The same, leaving a clean set clean: what is found by looking is no change.
void storeDiscovered(QtUserDataSet& set, std::initializer_list<std::pair<UserDataEnum::KeyKind, unsigned>> values) {
  bool const wasDirty = set.isDirty();
  for (auto const& v : values) storeSoft(set, v.first, v.second);
  if (!wasDirty) set.setDirty(false);
}

// The track's set, made when the track has none: a set made only to hold
// what reading finds starts clean.
QtUserDataSet* qtUserData(QtMediaTrackDesc& track) {
  bool const made = track.getUserData(false) == nullptr;
  auto* set = dynamic_cast<QtUserDataSet*>(track.getUserData(true));
  if (set && made) set->setDirty(false);
  return set;
}

// The codec identifier a video description carries, by clip encoding.
struct CodecKey {
  MediaEncodingType encoding;
  UserDataEnum::KeyKind kind;
  unsigned (*value)(QtVideoSampleDesc const&);
};
CodecKey const codecKeys[] = {
    {encodingAvc, UserDataEnum::avcNalUnitPrefixKeyKind,
     [](QtVideoSampleDesc const& d) { return d.getAvcNalUnitLengthSize(); }},
    {encodingDnxhd, UserDataEnum::dnxhdCompressionIDKeyKind,
     [](QtVideoSampleDesc const& d) { return d.getDnxHDCompressionID(); }},
    {encodingProres, UserDataEnum::proresCompressionIDKeyKind,
     [](QtVideoSampleDesc const& d) { return d.getProresCompressionID(); }},
};

void storeCodecFacts(QtMediaTrackDesc& track, MediaClipDesc const& clip0) {
  // The table finds its atoms when first validated; nothing may have asked
  // for it yet (a movie of one frame has no GOP to look at).
  QtSampleTable const& stbl = track.getStbl();
  QtAtomSampleDesc const* stsd = stbl.valid() ? stbl.getStsd() : nullptr;
  QtVideoSampleDesc const* desc = stsd ? stsd->getVideoDesc(1) : nullptr;
  if (!desc) return;
  if (clip0.getEncoding() == encodingDnxhd && desc->getEncodedWidth() && desc->getEncodedHeight())
    track.setSize(desc->getEncodedWidth(), desc->getEncodedHeight() * desc->getNumFields());
  QtUserDataSet* set = qtUserData(track);
  if (!set) return;
  // What the description says is no change of the movie: a clean set stays
  // clean, so that a reader never rewrites the header on close.
  bool const wasDirty = set->isDirty();
  for (CodecKey const& k : codecKeys) {
    if (k.encoding != clip0.getEncoding()) continue;
    storeSoft(*set, k.kind, k.value(*desc));
  }
  if (track.getType() == dataTypeVideo && !set->getValue(compressorNameKey)) {
    set->setAttributes(StringKey(compressorNameKey), UserDataEnum::softAttribute);
    OpResult r;
    set->replace(AutoPtr<UserDataValue>(new UserDataString(compressorNameKey, desc->getCompressorName())), r);
    r.discard();
  }
  if (!wasDirty) set->setDirty(false);
}

// How far past its lead the GOP scan looks for the second I picture: more
// than the longest GOP of ordinary encoders (x264's default is 250), and a
// bound on what opening a movie of one long GOP costs.
constexpr unsigned long long kGopScanFrames = 1024;

// Frames x media rate / frame rate, rounded; 0 without a frame rate.
unsigned long long framesToSamples(unsigned long long frames, Fp mediaRate, Fp frameRate) {
  if (frameRate == Fp()) return 0;
  return (Fp(frames) * mediaRate / frameRate).round().uint64Value();
}

// How many pictures a decoder holds before it can present the next one:
// for each sample in decode order, the samples decoded before it (up to
// 16 back) that are presented after it; the largest count over the first
// samples. Presentation times are decode times (ticks apart) plus the
// composition offsets.
unsigned reorderDepth(QtAtomCompTime const& ctts, unsigned ticks) {
  constexpr size_t lookBack = 16;
  constexpr unsigned firstSamples = 600;
  std::vector<long long> shown;
  unsigned depth = 0, n = 0;
  for (unsigned r = 0; r < ctts.getNumEntries() && n < firstSamples; ++r) {
    QtAtomCompTime::DiskEntry const e = ctts.getRun(r, nullptr);
    for (uint32_t k = 0; k < e.count && n < firstSamples; ++k, ++n) {
      long long const t = static_cast<long long>(n) * ticks + static_cast<int32_t>(e.offset);
      unsigned later = 0;
      for (size_t j = shown.size() > lookBack ? shown.size() - lookBack : 0; j < shown.size(); ++j)
        later += shown[j] > t;
      depth = std::max(depth, later);
      shown.push_back(t);
    }
  }
  return depth;
}

// What a sound track's single edit presents, to the media tick; nothing
// when the track has more edits, an empty one, or no time scales.
QtMediaClipDesc::Presented presentedSound(QtTrackProto const& track, QtTrackProto::Clip const& clip,
                                          unsigned movieScale) {
  QtMediaClipDesc::Presented p;
  QtAtomEditList const* elst = track.m_sampleTable.valid() ? track.m_sampleTable.getElst() : nullptr;
  unsigned const mediaScale = track.m_mdhd ? track.m_mdhd->getTimeScale() : 0;
  // A late track's empty edits ahead of its edit present no media.
  unsigned lead = 0;
  while (elst && lead < elst->size() && elst->at(lead).empty) ++lead;
  if (!elst || lead + 1 != elst->size() || clip.m_edits.size() != 1 || clip.m_edits[0].isEmpty() || !movieScale ||
      !mediaScale)
    return p;
  QtAtomEditList::Edit const& e = elst->at(lead);
  unsigned long long gap = 0;
  for (unsigned i = 0; i < lead; ++i) gap += elst->at(i).duration;
  p.lead = (gap * mediaScale + movieScale / 2) / movieScale;
  p.start = e.mediaTime;
  p.ticks = (static_cast<unsigned long long>(e.duration) * mediaScale + movieScale / 2) / movieScale;
  p.frames = clip.m_edits[0].getLength();
  // Edits are read as presentation times from the first picture shown.
  QtAtomSampleTime const* stts = track.m_sampleTable.getStts();
  // An edit rounded to a coarse movie scale may run past the media's end
  // (by under a millisecond at 1000 units a second): nothing is presented
  // there, and the sound presented ends with its last frame (a short one,
  // as the table lists it).
  if (track.m_handlerType == qtFourCC("soun") && stts) {
    unsigned long long const media = stts->getTotalTicks();
    if (media > p.start && p.ticks > media - p.start) p.ticks = media - p.start;
  }
  if (track.m_handlerType == qtFourCC("vide") && stts && stts->getTicksPerSample()) {
    long long const ticks = stts->getTicksPerSample();
    QtAtomCompTime const* ctts = track.m_sampleTable.getCtts();
    long long const first = ctts ? qtFirstShownTime(*ctts, static_cast<unsigned>(ticks)) : 0;
    long long const offset =
        static_cast<long long>(e.mediaTime) - first - static_cast<long long>(clip.m_edits[0].getIn()) * ticks;
    if (offset > -ticks && offset < ticks) p.offset = offset;
  }
  return p;
}

// Where a sound clip's media starts for a reader: at the frame that holds
// the media time one second before the first edit's start (or at the
// first frame), as far back as a decoder needs to come out of priming or
// pre-roll for the first sample the edit presents. The frames before it
// are neither read nor copied. in: the edit's first frame, which the
// answer never passes; ticks: where that frame starts, in media ticks.
struct SoundStart {
  unsigned long long frame = 0;
  unsigned long long tick = 0;
};
SoundStart soundStart(QtTrackProto const& track, unsigned long long in) {
  SoundStart s;
  QtAtomEditList const* elst = track.m_sampleTable.valid() ? track.m_sampleTable.getElst() : nullptr;
  QtAtomSampleTime const* stts = track.m_sampleTable.valid() ? track.m_sampleTable.getStts() : nullptr;
  unsigned const mediaScale = track.m_mdhd ? track.m_mdhd->getTimeScale() : 0;
  if (!elst || !stts || !mediaScale) return s;
  unsigned long long mediaTime = 0;
  bool found = false;
  for (unsigned k = 0; k < elst->size() && !found; ++k)
    if (!elst->at(k).empty) {
      mediaTime = elst->at(k).mediaTime;
      found = true;
    }
  if (!found || mediaTime <= mediaScale) return s;
  unsigned long long const back = mediaTime - mediaScale;
  // The last frame that starts at or before it.
  unsigned long long sample = 0, tick = 0;
  for (unsigned i = 0; i < stts->getNumEntries(); ++i) {
    QtAtomSampleTime::Entry const& e = stts->at(i);
    unsigned long long const end = tick + static_cast<unsigned long long>(e.count) * e.duration;
    if (e.duration && end > back) {
      unsigned long long const k = (back - tick) / e.duration;
      sample += k;
      tick += k * e.duration;
      break;
    }
    sample += e.count;
    tick = end;
  }
  if (sample > in) return s;
  s.frame = sample;
  s.tick = tick;
  return s;
}

// A track of another tool that starts late: its edit list is one or more
// empty edits (the time before its media starts) and one edit of media.
// The samples the empty edits stand for, 0 for any other list; late gets
// the clip without them, as a lone edit's clip is, with the samples past
// its edit as its tail.
unsigned long long lateStart(QtTrackProto const& track, QtTrackProto::Clip const& clip, QtTrackProto::Clip& late) {
  size_t lead = 0;
  unsigned long long gap = 0;
  while (lead < clip.m_edits.size() && clip.m_edits[lead].isEmpty()) gap += clip.m_edits[lead++].getLength();
  if (lead == 0 || lead + 1 != clip.m_edits.size() || gap == 0 || gap > clip.m_length) return 0;
  late = clip;
  late.m_edits.erase(late.m_edits.begin(), late.m_edits.begin() + static_cast<long>(lead));
  late.m_length = clip.m_length - gap;
  QtAtomSampleSize const* stsz = track.m_sampleTable.valid() ? track.m_sampleTable.getStsz() : nullptr;
  unsigned long long const count = stsz ? stsz->getNumEntries() : 0;
  unsigned long long const used = late.m_edits[0].getIn() + late.m_length;
  late.m_tail = count > used ? count - used : 0;
  return gap;
}

// The PCM a trimmed movie's clip holds around its lone edit, as media
// samples: readers take a chunk of PCM in pieces of at most 1,024 samples,
// and a cut's sound from the piece a second ahead of the edit (what a
// decoder of the first shown sample may need) to the piece its last shown
// sample lies in.
struct PcmSpan {
  unsigned long long first = 0;
  unsigned long long end = 0;
};

constexpr unsigned kPcmPiece = 1024;

// The piece of PCM that holds media sample s: its first sample and the
// sample after it.
PcmSpan pcmPiece(QtSampleTable const& table, unsigned long long s) {
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtChunkSet set;
  if (!stsc || !stsc->getChunkSet(s, set) || !set.samplesPerChunk) return PcmSpan{s, s + 1};
  QtChunkSet::Chunk const chunk = set.getChunk(s);
  unsigned long long const first = chunk.firstSample + (s - chunk.firstSample) / kPcmPiece * kPcmPiece;
  return PcmSpan{first, std::min<unsigned long long>(first + kPcmPiece, chunk.firstSample + set.samplesPerChunk)};
}

PcmSpan pcmAroundEdit(QtTrackProto const& track, unsigned long long in, unsigned long long presented) {
  QtAtomSampleSize const* stsz = track.m_sampleTable.getStsz();
  unsigned long long const count = stsz ? stsz->getNumEntries() : in + presented;
  unsigned const second = track.m_mdhd ? track.m_mdhd->getTimeScale() : 0;
  PcmSpan span;
  span.first = std::min(pcmPiece(track.m_sampleTable, in > second ? in - second : 0).first, in);
  unsigned long long const last = in + presented ? in + presented - 1 : 0;
  span.end = std::min(std::max(pcmPiece(track.m_sampleTable, last).end, in + presented), std::max(count, in + presented));
  return span;
}

// The samples a PCM edit from media sample in presents. Its length is
// stated in movie ticks, which the sound's samples are not: a writer that
// ends the edit with the media rounds the media's end to the tick, so an
// edit that stops less than a tick before the media does presents to the
// media's last sample, as other readers play it.
unsigned long long pcmPresented(QtTrackProto const& track, unsigned long long in, unsigned long long presented,
                                unsigned movieScale) {
  QtAtomSampleSize const* stsz = track.m_sampleTable.getStsz();
  unsigned const mediaScale = track.m_mdhd ? track.m_mdhd->getTimeScale() : 0;
  if (!stsz || !mediaScale || !movieScale) return presented;
  unsigned long long const end = in + presented;
  unsigned long long const count = stsz->getNumEntries();
  if (count <= end || (count - end) * movieScale >= mediaScale) return presented;
  return count - in;
}

// The movie time a track's single edit lasts, with the empty edits of a
// late track ahead of it; 0 for any other list.
unsigned long long presentedMovieTicks(QtTrackProto const& track) {
  QtAtomEditList const* elst = track.m_sampleTable.valid() ? track.m_sampleTable.getElst() : nullptr;
  unsigned long long ticks = 0;
  unsigned lead = 0;
  while (elst && lead < elst->size() && elst->at(lead).empty) ticks += elst->at(lead++).duration;
  if (!elst || lead + 1 != elst->size()) return 0;
  return ticks + elst->at(lead).duration;
}

}  // namespace qtassembletracks_detail

std::vector<std::pair<QtAtomIdType, QtTrackProto*>> qtTrackLinks(QtMovieProto& movie, QtTrackProto const& track) {
  std::vector<std::pair<QtAtomIdType, QtTrackProto*>> links;
  if (QtAtomTrakRef const* tref = track.m_tref) {
    for (unsigned t = 0; t < tref->getNumTypes(); ++t) {
      QtAtomIdType const type = tref->getType(t);
      for (unsigned i = 0; i < tref->getNumTrackIds(type); ++i)
        if (QtTrackProto* target = movie.getNativeTrack(tref->getQtTrackId(type, i)))
          links.emplace_back(type, target);
    }
    return links;
  }
  if (track.m_handlerType != qtFourCC("vide")) return links;
  for (QtTrackProto const& p : movie.getTracks())
    if (!p.m_clips.empty() && p.m_handlerType == qtFourCC("tmcd")) {
      links.emplace_back(qtFourCC("tmcd"), const_cast<QtTrackProto*>(&p));
      break;
    }
  return links;
}

bool QuicktimeMediaObj::assembleTracks(BaseQtAtom const* root) {
  using namespace qtassembletracks_detail;
  beginMorph();
  struct EndMorph {
    QuicktimeMediaObj& obj;
    ~EndMorph() { obj.endMorph(); }
  } const endMorphOnReturn{*this};
  if (!root || root->countAtom("moov") == 0) return false;
  QtMovieProto movie(m_desc, root);
  if (movie.getNumTracks() == 0) {
    // A movie atom without any track (a writer closed before its media
    // came, a copy of no streams) is an empty movie, as other readers take
    // it; one whose tracks are all of kinds this reader does not take
    // (text alone) is not a movie it can give.
    if (QtAtomIO::findTrackAtom(*root, 0)) return false;
    setNumTracks(0);
    __atomic_store_n(&m_desc.length, 0ull, __ATOMIC_RELEASE);
    m_desc.encoding = calcEncoding();
    return true;
  }
  setNumTracks(movie.getNumTracks());
  unsigned const precharge = get(MediaPropertyEnum::prechargeCount).value();
  unsigned long long const headerDuration = m_desc.getLength();
  unsigned const timeScale = m_desc.timeScale;

  // The movie's video rate: the first track whose frame rate is a known one.
  unsigned frameTicks = 0;
  MediaVideoRate rate = videoRateUnknown;
  for (QtTrackProto const& p : movie.getTracks()) {
    if (!assembled(p)) continue;
    unsigned const ticks = p.m_sampleTable.getStts() ? p.m_sampleTable.getStts()->getTicksPerSample() : 0;
    unsigned const mediaScale = p.m_mdhd ? p.m_mdhd->getTimeScale() : 0;
    // A damaged header without a time scale tells nothing of the rate.
    if (!ticks || !mediaScale) continue;
    frameTicks = static_cast<unsigned>(static_cast<unsigned long long>(ticks) * timeScale / mediaScale);
    rate = MediaObj::getVideoRate(Fp(mediaScale) / Fp(ticks));
    if (rate != videoRateUnknown) break;
  }
  if (rate != videoRateUnknown) m_desc.setStandard(rate);
  Fp const frameRate = rate != videoRateUnknown ? MediaObj::getRealVideoRate(rate) : Fp();
  bool const oldStyleMpeg = movie.isOldStyleQTMpeg();

  bool hasDv = false, hasLongGop = false;
  unsigned long long maxLead = 0, longest = 0;
  unsigned k = 0;
  for (QtTrackProto& p : const_cast<std::vector<QtTrackProto>&>(movie.getTracks())) {
    if (!assembled(p)) continue;
    QtMediaTrackDesc& track = *m_tracks[k++];
    track.setTrak(p.m_tkhd ? p.m_tkhd->getParent() : nullptr);
    track.mergeUserData(true);
    track.setMediaAtom(*p.m_clips[0].m_mdia);
    if (p.m_tkhd) track.setSize(p.m_tkhd->getWidth(), p.m_tkhd->getHeight());
    track.createEmptyClips(static_cast<unsigned>(p.m_clips.size()));
    unsigned long long firstIn = 0, lengthSoFar = 0;
    for (unsigned i = 0; i < p.m_clips.size(); ++i) {
      // A late track's clip starts with its first media sample: the time
      // ahead of it is the clip's lead gap, no samples of its own, so that
      // a host reading the clip from sample 0 to its length reads every
      // packet the tables list.
      QtTrackProto::Clip late;
      unsigned long long const gap =
          i == 0 && p.m_clips.size() == 1 && movie.isForeign() ? lateStart(p, p.m_clips[0], late) : 0;
      QtTrackProto::Clip const& c = gap ? late : p.m_clips[i];
      QtMediaClipDesc& clip = *track.getQtClip(i);
      // Another tool's movie starts each clip at the first sample its edit
      // presents (samples before a trimmed movie's edit are not shown);
      // this library's movies keep the samples before the edit in the clip
      // as its precharge.
      unsigned long long shift = 0;
      if (i == 0 && movie.isForeign() && !c.m_edits.empty()) {
        shift = c.m_edits[0].getIn();
        firstIn = shift;
      }
      clip.setQtOffset(firstIn + lengthSoFar);
      clip.setNumEdits(static_cast<unsigned>(c.m_edits.size()));
      clip.setLength(c.m_length);
      for (unsigned e = 0; e < c.m_edits.size(); ++e) {
        MediaEditDesc edit = c.m_edits[e];
        if (shift) edit.set(edit.getIn() >= shift ? edit.getIn() - shift : 0,
                            edit.getOut() >= shift ? edit.getOut() - shift : 0, edit.isEmpty());
        *clip.getEdit(e) = edit;
      }
      if (!c.m_mdia || !assembleClip(clip, *c.m_mdia, c.m_descIndex)) return false;
      // The frames before an AAC edit are the encoder's priming: a decoder
      // needs them before the first sample it plays, so the clip keeps them
      // as its precharge, and a copy of the clip carries them and its
      // edit's in-point. The clip counts them too: its samples are every
      // frame the tables list, from the first priming frame to the short
      // last one, as a host reads them from sample 0 to the clip's length.
      bool priming = false;
      unsigned long long primingFrames = 0;
      if (i == 0 && clip.getEncoding() == encodingAac && !c.m_edits.empty() && !c.m_edits[0].isEmpty() &&
          c.m_edits[0].getIn() != 0) {
        // A trimmed movie's edit may start far into the media: the clip
        // then starts where a decoder must (a second before the edit), as
        // other readers take it, not at the media's first frame.
        SoundStart const from = soundStart(p, c.m_edits[0].getIn());
        priming = true;
        primingFrames = c.m_edits[0].getIn() - from.frame;
        shift = firstIn = 0;
        clip.setQtOffset(from.frame);
        for (unsigned e = 0; e < c.m_edits.size(); ++e) {
          MediaEditDesc edit = c.m_edits[e];
          edit.set(edit.getIn() >= from.frame ? edit.getIn() - from.frame : 0,
                   edit.getOut() >= from.frame ? edit.getOut() - from.frame : 0, edit.isEmpty());
          *clip.getEdit(e) = edit;
        }
        clip.setLength(c.m_length + primingFrames);
        clip.setCountsPriming(true);
        QtMediaClipDesc::Presented presented = presentedSound(p, c, timeScale);
        presented.start = presented.start >= from.tick ? presented.start - from.tick : 0;
        clip.setPresented(presented);
      } else if (gap && clip.getType() == dataTypeAudio) {
        // Sound that starts late at its media's first frame: every frame.
        priming = true;
        clip.setQtOffset(0);
        clip.setCountsPriming(true);
        clip.setPresented(presentedSound(p, c, timeScale));
      } else if ((shift || gap) && clip.getType() == dataTypeVideo) {
        // A trimmed long-GOP movie's first shown picture needs the pictures
        // from the key frame before it: the clip starts at the media's
        // first sample (where a cut starts, at or before that key frame)
        // and keeps the pictures up to the edit as its precharge, so that
        // a copy carries what decoding needs and its edit starts where the
        // source's does. An intra movie keeps the pictures its cut kept
        // before the edit alike (a copy leaves them out: no picture needs
        // them). The clip of a track's lone edit counts the samples the
        // edit passes over too, before it and after it (the pictures a cut
        // keeps for decoding the last ones shown): a host reading the clip
        // from sample 0 to its length reads every packet the tables list. A
        // track with a gap ahead of its edit keeps the clip as long as the
        // edit presents.
        priming = true;
        clip.setQtOffset(0);
        for (unsigned e = 0; e < c.m_edits.size(); ++e) *clip.getEdit(e) = c.m_edits[e];
        if (p.m_clips.size() == 1 && c.m_edits.size() == 1 && (presentedMovieTicks(p) != 0 || gap)) {
          primingFrames = shift + c.m_tail;
          clip.setLength(c.m_length + primingFrames);
          clip.setCountsPriming(true);
        }
      } else if (shift && clip.getType() == dataTypeAudio && clip.getEncoding() == encodingPcm &&
                 p.m_clips.size() == 1 && c.m_edits.size() == 1 && !c.m_edits[0].isEmpty() &&
                 presentedMovieTicks(p) != 0) {
        // A cut keeps the PCM around its lone edit in whole chunks: the
        // clip counts what readers take of it (pcmAroundEdit), so that a
        // host reading the clip from 0 to its length reads those samples,
        // as other readers list them. Its frames start at the edit's in-point
        // (PCM is cut to the sample): what a copy takes is what the edit
        // presents, and the sound ahead of the edit is no frame's.
        unsigned long long const presented = pcmPresented(p, shift, c.m_length, timeScale);
        PcmSpan const span = pcmAroundEdit(p, shift, presented);
        priming = true;
        clip.setQtOffset(span.first);
        clip.getEdit(0)->set(shift - span.first, shift - span.first + presented, false);
        primingFrames = span.end - span.first - presented;
        clip.setLength(span.end - span.first);
        clip.setCountsPriming(true);
      }
      // What a picture track's edit presents: a trim may leave its last
      // pictures shown later than their number says (a B picture whose
      // reference was cut is dropped), and a copy of every picture lasts
      // as long as the edit.
      if (clip.getType() == dataTypeVideo) clip.setPresented(presentedSound(p, c, timeScale));
      if (clip.getEncoding() == encodingDv) hasDv = true;
      if (clip.getSequenceCoding() == sequenceLongGop) hasLongGop = true;
      if (oldStyleMpeg) {
        m_qt7 = false;
        if (precharge && clip.getNumEdits() && clip.getEdit(0)->getIn() == 0) {
          unsigned long long const pre = framesToSamples(precharge, clip.getMediaRate(), frameRate);
          clip.setLength(clip.getLength() > pre ? clip.getLength() - pre : 0);
          clip.getEdit(0)->setPrecharge(pre);
        }
      }
      // The clips after it start where its edit's samples end.
      lengthSoFar += clip.getLength() - primingFrames + gap;
      clip.setLeadGap(gap);
      if (i == 0 && clip.getNumEdits()) {
        firstIn = shift ? shift : clip.getQtOffset() + clip.getEdit(0)->getIn();
        if (!shift && !priming && !c.m_edits.empty() && c.m_edits[0].getIn() && clip.getMediaRate() != Fp()) {
          unsigned long long const lead =
              (Fp(c.m_edits[0].getIn()) * frameRate / clip.getMediaRate()).round().uint64Value();
          maxLead = std::max(maxLead, lead);
        }
      }
      clip.setIsSelfAnchored(clip.getSequenceCoding() == sequenceIntra);
      // An AAC edit that starts inside its first frame (a trimmed movie's)
      // presents from there to the tick: a copy of every frame keeps that
      // start and length, and the track lasts it.
      if (i == 0 && !priming && clip.getEncoding() == encodingAac && c.m_edits.size() == 1 && !c.m_edits[0].isEmpty())
        clip.setPresented(presentedSound(p, c, timeScale));
    }
    MediaClipDesc const& clip0 = *track.getClip(0);
    unsigned long long duration =
        m_desc.convertFrom(Fp(static_cast<unsigned long long>(clip0.getTicksPerSample()) * lengthSoFar),
                           clip0.getSampleRate())
            .round()
            .uint64Value();
    // A primed AAC track lasts what its edit presents: the frames past the
    // priming up to the last sample the edit shows, which is where the
    // short last frame ends. Otherwise one AAC sample less, to a whole
    // frame, and one tick: the audio of the last frame ends with it.
    // Without a video rate (sound alone, whose frames are no video frames)
    // the length stays.
    unsigned long long const presented = clip0.getEncoding() == encodingAac && p.m_clips.size() == 1 &&
                                                 track.getQtClip(0)->getPresented().frames
                                             ? presentedMovieTicks(p)
                                             : 0;
    if (presented) {
      duration = presented;
    } else if (clip0.getEncoding() == encodingAac && frameTicks && rate != videoRateUnknown &&
               clip0.getSampleRate()) {
      unsigned const s = static_cast<unsigned>(static_cast<unsigned long long>(clip0.getTicksPerSample()) *
                                               timeScale / clip0.getSampleRate());
      if (duration > s) duration = (duration - s) / frameTicks * frameTicks + 1;
    }
    track.updateDecodedLength(duration);
    longest = std::max(longest, duration);
    for (auto const& link : qtTrackLinks(movie, p)) track.addRefTarget(link.first, *link.second);
    storeCodecFacts(track, clip0);
    track.setAspectRatioIntern(p.getAspectRatio());
  }

  // Old I-frame movies of this library start their edit one picture in
  // by mistake; another tool's trimmed intra movie whose edit starts at its
  // second picture means it: its first picture is not shown.
  if (!movie.isForeign() && isOldStyleIFrame())
    for (QtMediaTrackDesc* t : m_tracks)
      if (MediaClipDesc* c = t->getNumClips() ? t->getClip(0) : nullptr)
        if (c->getNumEdits()) c->getEdit(0)->shiftLeft();

  unsigned long long duration = headerDuration > longest ? longest : headerDuration;
  __atomic_store_n(&m_desc.length, duration, __ATOMIC_RELEASE);
  if (!oldStyleMpeg && m_desc.getSelectOut() > duration) m_desc.setSelectPoints(m_desc.getSelectIn(), duration);

  // Long-GOP movies of this library before 5.3 put the first decoded
  // frame's samples before the edit.
  if (hasLongGop && isVexmarMovie()) {
    SwVersion const v = getMediaLayerVersion();
    if ((v.isNotValid() || v < SwVersion(5, 3, 0, 0)) && (oldStyleMpeg ? precharge != 0 : maxLead != 0))
      for (QtMediaTrackDesc* t : m_tracks) {
        MediaClipDesc* c = t->getNumClips() ? t->getClip(0) : nullptr;
        if (!c || !c->getNumEdits()) continue;
        unsigned long long const n = c->getSampleAndCount(0).count;
        MediaEditDesc& e = *c->getEdit(0);
        if (e.getIn() > n) e.shiftLeft(n);
        else e.shiftLeft();
      }
  }

  m_desc.encoding = calcEncoding();

  if (hasDv) {
    for (QtMediaTrackDesc* t : m_tracks) {
      if (t->getType() != dataTypeVideo || t->getNumClips() != 1) continue;
      QtMediaClipDesc& dv = *t->getQtClip(0);
      MediaClipDesc const* slaveClip = dv.getSlaveClip();
      if (dv.getEncoding() != encodingDv || !slaveClip || dv.getNumEdits() != 1 ||
          t->getVideoRate() != videoRate2997 || dv.getLength() == slaveClip->getLength())
        continue;
      MediaClipDesc& slave = const_cast<MediaClipDesc&>(*slaveClip);
      MediaTrackDesc* slaveTrack = slave.getTrack();
      if (!slaveTrack) continue;
      if (m_desc.getLength() == slaveTrack->getLength())
        __atomic_store_n(&m_desc.length, t->getLength(), __ATOMIC_RELEASE);
      unsigned long long const movieLength = m_desc.getLength();
      slaveTrack->updateDecodedLength(t->getLength());
      __atomic_store_n(&m_desc.length, movieLength, __ATOMIC_RELEASE);
      slave.setLength(slave.getSampleAndCount(dv.getLength()).sample);
    }
  }

  discoverGop(maxLead, hasLongGop);
  return true;
}

void QuicktimeMediaObj::discoverGop(unsigned long long lead, bool hasLongGop) {
  using namespace qtassembletracks_detail;
  Fp const realRate = getRealVideoRate();
  if (realRate == Fp()) return;
  Fp const fd = Fp(m_desc.timeScale) / realRate;
  for (QtMediaTrackDesc* t : m_tracks) {
    MediaEncodingType const enc = t->getEncoding();
    if (enc != encodingMpeg && enc != encodingAvc && enc != encodingMpeg4) continue;
    QtUserDataSet* set = qtUserData(*t);
    if (set && (t->get(MediaPropertyEnum::bPictCount).value() == 0 ||
                t->get(MediaPropertyEnum::pPictCount).value() == 0)) {
      unsigned i = 0, p = 0, b = 0;
      // The B pictures of the first run after the I picture: in an open GOP
      // they come before the first P picture, in a closed one (x264's) right
      // after it.
      bool bRunOver = false;
      // The scan runs to the second I picture, however long the GOP: a
      // movie whose GOP is not known is not precharged by a copy, which
      // then starts a trimmed movie at its edit rather than at the key
      // frame before it, and a writer takes it for intra.
      // The frames of a late track's lead gap hold no pictures: the scan
      // starts at its first one. A gap is never longer than its clip.
      unsigned long long gap = 0;
      for (unsigned long long n = lead; n <= lead + gap + kGopScanFrames && i <= 1; ++n) {
        Fp const time = fd * n;
        Fp offset;
        MediaClipDesc const* clip = t->clipAt(time, offset);
        if (!clip || fd == Fp()) break;
        unsigned long long const index = offset == Fp() ? n : ((time - offset) / fd).round().uint64Value();
        SampleAndCount const sc = clip->getSampleAndCount(index);
        if (static_cast<long long>(sc.sample) < 0 && i == 0 && gap <= clip->getLength()) {
          ++gap;
          continue;
        }
        MediaSampleDesc sample;
        OpResult r;
        bool const ok = clip->getLookup() &&
                        clip->getLookup()->getMediaOffset(
                            MediaPlayReq(static_cast<long long>(sc.sample), sc.count, MediaAgent(nullptr), false),
                            sample, r);
        r.discard();
        if (!ok) break;
        switch (sample.info.getEncoding()) {
          case codingI: ++i; break;
          case codingP:
            if (i == 1) ++p;
            if (b) bRunOver = true;
            break;
          case codingB: if (i == 1 && !bRunOver) ++b; break;
          default: break;
        }
      }
      // A GOP longer than the scan, or a track shorter than its first GOP,
      // is long GOP all the same: what the scan counted is the least it
      // holds. Counting nothing would call it intra, and a writer would then
      // store its reordered pictures as shown in decode order.
      if (i == 2 || (i == 1 && (p != 0 || b != 0)))
        storeDiscovered(*set, {{UserDataEnum::bPictCountKeyKind, b}, {UserDataEnum::pPictCountKeyKind, p}});
    }
    QtAtomCompShift const* cslg = t->getStbl().valid() ? t->getStbl().getCslg() : nullptr;
    QtAtomCompTime const* ctts = t->getStbl().valid() ? t->getStbl().getCtts() : nullptr;
    QtAtomSampleTime const* stts = t->getStbl().valid() ? t->getStbl().getStts() : nullptr;
    if (set && ctts && ctts->getNumEntries() && stts && stts->getTicksPerSample()) {
      // The pictures' order tells the delay: a composition shift counts in
      // the media's ticks, not in frames of the movie.
      storeDiscovered(*set, {{UserDataEnum::decodeDelayKeyKind, reorderDepth(*ctts, stts->getTicksPerSample())}});
    } else if (set && enc == encodingAvc && !ctts) {
      // Without composition offsets every picture is shown as decoded.
      storeDiscovered(*set, {{UserDataEnum::decodeDelayKeyKind, 0u}});
    } else if (set && (cslg || hasLongGop)) {
      int delay = 1;
      if (cslg) {
        // A frame shorter than a tick divides by one.
        int const whole = static_cast<int>(fd.int64Value());
        delay = static_cast<int32_t>(cslg->getShift()) / (whole ? whole : 1);
      }
      storeDiscovered(*set, {{UserDataEnum::decodeDelayKeyKind, static_cast<unsigned>(delay)}});
    }
  }
}
