// Track prototypes: their copies, the cutting of a track's edits into
// clips, and the movie's list of them with the repairs of recordings made
// while the list is built.
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtmedia/qtmovieproto.h"

#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"

namespace qtmovieproto_detail {

constexpr uint32_t rateOne = 0x10000;
unsigned movieTimeScale(MediaMovieDesc const& movie) {
  return movie.timeScale ? movie.timeScale : qtDefaultMovieTimeScale;
}

bool isMediaHandler(QtAtomIdType subtype) {
  return subtype == qtFourCC("vide") || subtype == qtFourCC("soun") || subtype == qtFourCC("tmcd");
}

// An edit list that stands in the tree (the sample table makes a spare one
// for a track without).
QtAtomEditList const* realEditList(QtSampleTable const& table) {
  QtAtomEditList const* elst = table.getElst();
  BaseQtAtom const* spare = table.getSpareAtom();
  if (!elst || (spare && (elst == spare || elst->getParent() == spare))) return nullptr;
  return elst;
}

// The silent DV audio track of a recording holds one chunk at offset 0 and
// no sample sizes: its sample counts follow from the movie's length.
void repairSilentDvAudio(MediaMovieDesc const& movie, unsigned timeScale, QtSampleTable const& table) {
  if (!movie.writable || movie.getLength() == 0) return;
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomSampleSize const* stsz = table.getStsz();
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtAtomSampleTime const* stts = table.getStts();
  QtAtomEditList const* elst = realEditList(table);
  QtAtomSampleDesc const* stsd = table.getStsd();
  if (!stco || !stsz || !stsc || !stts || !elst || !stsd) return;
  if (stco->getNumEntries() != 1 || stco->elementAt(0) != 0 || stsz->getNumEntries() != 0) return;
  if (stsc->getNumEntries() != 1 || stts->getNumEntries() != 1 || stts->at(0).duration != 1) return;
  if (elst->size() != 1 || elst->at(0).duration != 0) return;
  QtAudioSampleDesc const* audio = stsd->getAudioDesc(1);
  if (!audio || (audio->getFormat() != qtFourCC("dvca") && audio->getFormat() != qtFourCC("vdva"))) return;
  unsigned long long const rate = audio->getSampleRateFrac() >> 16;
  unsigned long long n = movie.getLength() * rate / timeScale;
  if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  unsigned const count = static_cast<unsigned>(n);
  stsz->setFixed(stsz->getFixedSampleSize(), count);
  stts->setRunCount(0, count);
  stsc->setRunSamplesPerChunk(0, count);
  elst->write()->at(0).duration = static_cast<uint32_t>(movie.getLength());
  stsc->discoverLastEntry();
  elst->calcMedia(true);
}

// Movies whose time scales are both 2500 but whose video samples were
// stamped 24 ticks long where 100 was meant.
void repairSildar(MediaMovieDesc const& movie, unsigned timeScale, QtAtomMediaHdr const* mdhd,
                  QtSampleTable const& table) {
  QtAtomEditList const* elst = realEditList(table);
  QtAtomSampleTime const* stts = table.getStts();
  if (!mdhd || !elst || !stts || elst->size() != 1) return;
  if (timeScale != 2500 || mdhd->getTimeScale() != 2500 || stts->getTicksPerSample() != 24) return;
  uint32_t const t = static_cast<uint32_t>(stts->getTotalSamples());
  uint32_t const n = ((t * 24u + 99u) / 100u) * 100u;
  if (n != movie.getLength() && n + 100u != movie.getLength()) return;
  bool const wasDirty = stts->isDirty();
  stts->fixTicksPerSample(100);
  if (!wasDirty) stts->clearDirty();
  elst->calcMedia(true);
}

// A tree this library wrote has no "ftyp" and describes its video with
// its own vendor code (or is one of the old QuickTime MPEG movies that it
// reads its own way).
bool isForeignTree(BaseQtAtom const& root) {
  if (root.findAtom("ftyp")) return true;
  unsigned const n = root.countAtom("moov.trak");
  for (unsigned i = 0; i < n; ++i) {
    BaseQtAtom const* trak = QtAtomIO::findTrackAtom(root, i);
    auto const* mdia = trak ? dynamic_cast<QtAtomHeader const*>(QtAtomIO::findMedia(*trak)) : nullptr;
    if (!mdia) continue;
    QtAtomSampleDesc const* stsd = QtDescPaths::findSampleDesc(*mdia);
    QtVideoSampleDesc const* video = stsd ? stsd->getVideoDesc(1) : nullptr;
    if (video && video->getVendor() == qtFourCC("Vexm")) return false;
    QtSampleTable table(mdia);
    if (qtOldStyleMpegTables(table)) return false;
  }
  return true;
}

// The presentation time that edits start from when they show every
// sample: the composition time of the first picture shown.
unsigned firstCompositionOffset(QtSampleTable const& table) {
  QtAtomCompTime const* ctts = table.getCtts();
  QtAtomSampleTime const* stts = table.getStts();
  return ctts ? qtFirstShownTime(*ctts, stts ? stts->getTicksPerSample() : 0) : 0;
}

// The media samples that have a place in the file. A sample-to-chunk run
// is trusted only where its chunks are listed by the chunk-offset table
// and the next run starts after it (a run's extent is the distance to the
// next); the last run ends with the list. With sizes per sample the size
// table bounds them too. Samples past these are never read: the chunk
// offsets they would use are not theirs.
unsigned long long placeableSamples(QtSampleTable const& table) {
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomSampleSize const* stsz = table.getStsz();
  if (!stsc || !stco || !stsz) return 0;
  stsc->discoverLastEntry();
  unsigned long long const chunks = stco->getNumEntries();
  unsigned const runs = stsc->getNumEntries();
  unsigned long long placeable = 0;
  for (unsigned r = 0; r < runs; ++r) {
    QtAtomSampleChunk::Entry const& e = stsc->at(r);
    QtAtomSampleChunk::Entry const& next = stsc->at(r + 1);   // the closing entry after the last run
    unsigned long long const first = e.firstChunk ? e.firstChunk - 1ull : 0;
    unsigned long long const end = next.firstChunk ? next.firstChunk - 1ull : 0;
    if (e.firstChunk == 0 || first >= chunks || e.firstSample != placeable) break;
    bool const last = r + 1 == runs;
    if (!last && (end <= first || end > chunks)) break;
    unsigned long long const n = (last ? (end > chunks || end <= first ? chunks : end) : end) - first;
    placeable += static_cast<unsigned long long>(e.samplesPerChunk) * n;
  }
  if (!stsz->isFixed() && stsz->getNumEntries() < placeable) placeable = stsz->getNumEntries();
  return placeable;
}

}  // namespace qtmovieproto_detail

// The composition time of the track's first picture in presentation order,
// in media ticks, 0 when below. Each sample lasts ticks; a sample is shown
// at its decode time plus its composition offset. That is the first
// sample's only when nothing decoded after it is shown before it: an open
// GOP's leading B pictures, decoded after their I picture, are shown first.
// The smallest time lies among the first pictures (the reordering depth);
// the look is bounded by a number of samples no coding reorders past.
unsigned qtFirstShownTime(QtAtomCompTime const& ctts, unsigned ticks) {
  constexpr unsigned long long kLookAhead = 256;
  long long first = 0;
  bool any = false;
  unsigned long long sample = 0;
  for (unsigned i = 0; i < ctts.getNumEntries() && sample < kLookAhead; ++i) {
    QtAtomCompTime::DiskEntry const run = ctts.getRun(i, nullptr);
    // Within a run the offset is one: its first sample is shown first.
    if (run.count) {
      long long const at = static_cast<long long>(sample * ticks) + static_cast<int32_t>(run.offset);
      if (!any || at < first) first = at;
      any = true;
    }
    sample += run.count;
  }
  return first > 0 && first <= 0xFFFFFFFFll ? static_cast<unsigned>(first) : 0;
}

unsigned long long qtLastShownEnd(QtAtomCompTime const& ctts, unsigned ticks, unsigned long long samples) {
  constexpr unsigned long long kLookBack = 256;
  long long last = 0;
  bool any = false;
  unsigned long long end = samples;
  for (unsigned i = ctts.getNumEntries(); i > 0 && end > 0 && samples - end < kLookBack; --i) {
    QtAtomCompTime::DiskEntry const run = ctts.getRun(i - 1, nullptr);
    unsigned long long const count = run.count < end ? run.count : end;
    if (!count) continue;
    // Within a run the offset is one: its last sample is shown last.
    long long const at = static_cast<long long>((end - 1) * ticks) + static_cast<int32_t>(run.offset) + ticks;
    if (!any || at > last) last = at;
    any = true;
    end -= count;
  }
  if (!any) return samples * ticks;
  return last > 0 ? static_cast<unsigned long long>(last) : 0;
}

QtTrackProto::Clip::Clip(Clip const& other)
    : m_descIndex(other.m_descIndex), m_length(other.m_length), m_tail(other.m_tail), m_empty(other.m_empty),
      m_mdia(other.m_mdia), m_sampleDesc(other.m_sampleDesc), m_edits(other.m_edits) {}

QtTrackProto::Clip& QtTrackProto::Clip::operator=(Clip const& other) {
  if (this == &other) return *this;
  m_descIndex = other.m_descIndex;
  m_length = other.m_length;
  m_tail = other.m_tail;
  m_empty = other.m_empty;
  m_mdia = other.m_mdia;
  m_sampleDesc = other.m_sampleDesc;
  m_edits = other.m_edits;
  return *this;
}

QtTrackProto::QtTrackProto(QtTrackProto const& other)
    : m_clips(other.m_clips), m_handlerType(other.m_handlerType), m_hasEmptyEdit(other.m_hasEmptyEdit),
      m_tref(other.m_tref), m_mdhd(other.m_mdhd), m_tkhd(other.m_tkhd), m_clef(other.m_clef),
      m_sampleTable(other.m_sampleTable) {}

QtTrackProto& QtTrackProto::operator=(QtTrackProto const& other) {
  if (this == &other) return *this;
  m_clips = other.m_clips;
  m_handlerType = other.m_handlerType;
  m_hasEmptyEdit = other.m_hasEmptyEdit;
  m_tref = other.m_tref;
  m_mdhd = other.m_mdhd;
  m_tkhd = other.m_tkhd;
  m_clef = other.m_clef;
  m_sampleTable = other.m_sampleTable;
  return *this;
}

QtTrackProto::~QtTrackProto() = default;

bool qtOldStyleMpegTables(QtSampleTable const& table) {
  if (!table.valid()) return false;
  QtAtomSampleSync const* stss = table.getStss();
  QtAtomEditList const* elst = qtmovieproto_detail::realEditList(table);
  if (!stss || !stss->isZeroBased() || !elst) return false;
  return elst->size() == 0 || elst->at(0).mediaTime == 0;
}

void QtTrackProto::rateError(unsigned rate) const {
  errorMsg("MoviePath(%s): setRate(%d) operation not supported.\n", m_tkhd ? m_tkhd->getMoviePath() : "?",
           static_cast<int>(rate));
}

void QtTrackProto::init(MediaMovieDesc const& movie, QtAtomTrakHdr const& tkhd, QtAtomHeader const& mdia,
                        QtAtomIdType handlerType, QtSampleTable const& table) {
  using namespace qtmovieproto_detail;
  m_sampleTable = table;
  BaseQtAtom const* trak = tkhd.getParent();
  m_clef = trak ? dynamic_cast<QtAtomApertDimensions const*>(QtAtomIO::findCleanAperture(*trak)) : nullptr;
  m_mdhd = QtAtomIO::findMediaHeader(mdia);
  m_tref = trak ? QtTablePaths::findTrackRef(*trak) : nullptr;
  m_tkhd = &tkhd;
  m_handlerType = handlerType;

  QtAtomEditList const* elst = m_sampleTable.getElst();
  QtAtomSampleChunk const* stsc = m_sampleTable.getStsc();
  QtAtomSampleDesc const* stsd = m_sampleTable.getStsd();
  QtAtomSampleTime const* stts = m_sampleTable.getStts();
  if (!elst) return;
  elst->calcMedia(false);
  unsigned long long const placeable = placeableSamples(m_sampleTable);
  unsigned long long const listed = stts ? stts->getTotalSamples() : 0;
  if (placeable < listed && m_handlerType != qtFourCC("tmcd")) {
    QtAtomSampleChunkOff const* stco = m_sampleTable.getStco();
    QtAtomSampleSize const* stsz = m_sampleTable.getStsz();
    warningMsg("%s: track id %u: %llu of %llu samples have no place in the file (%u chunk offsets, %u sizes, "
               "sample-to-chunk runs as read); the track ends before them\n",
               mdia.getMoviePath(), tkhd.getTrackId(), listed - placeable, listed, stco ? stco->getNumEntries() : 0,
               stsz ? stsz->getNumEntries() : 0);
  }
  bool const edits = quicktimeDbg.on(qtDbgEdits);

  // Media samples per unit of movie time; 0 for most video.
  unsigned const ticks = stts ? stts->getTicksPerSample() : 1;
  unsigned const mediaScale = m_mdhd ? m_mdhd->getTimeScale() : 0;
  unsigned long long const samplesPerTick =
      (FixedPoint<16u>(mediaScale) / ticks / movieTimeScale(movie)).round().uint64Value();

  uint32_t prevRate = 0;
  Clip* clip = nullptr;
  for (unsigned k = 0; k < elst->size(); ++k) {
    QtAtomEditList::Edit const& e = elst->at(k);
    uint32_t const rate = e.rate;
    unsigned long long const in = e.firstSample;
    unsigned long long const out = static_cast<uint32_t>(e.firstSample + e.sampleCount);
    if (edits) debugMsg("qt edit %d: in=%d, out=%lld%s\n", static_cast<int>(k), static_cast<int>(in), out,
                        e.empty ? " empty" : "");
    long long last = -1;   // the clip's descriptor this edit extends
    unsigned long long base = 0;
    QtChunkSet set;
    unsigned long long cur = in;
    while (cur < out) {
      unsigned long long end;
      if (e.empty) {
        end = cur + e.sampleCount;
        if (!clip) {
          m_clips.emplace_back();
          clip = &m_clips.back();
          clip->m_descIndex = 1;
          clip->m_mdia = &mdia;
          if (edits) debugMsg("  clip %d: empty\n", static_cast<int>(m_clips.size() - 1));
        }
      } else {
        if (cur >= placeable || !stsc || !stsc->getChunkSet(cur, set)) break;
        unsigned long long const runEnd =
            set.firstSample + static_cast<unsigned long long>(set.samplesPerChunk) * set.chunks;
        if (!clip || set.descIndex != clip->m_descIndex) {
          if (edits && clip) debugMsg("    total: %lld\n", clip->m_length);
          m_clips.emplace_back();
          clip = &m_clips.back();
          clip->m_descIndex = set.descIndex;
          clip->m_mdia = &mdia;
          if (stsd && set.descIndex && stsd->getCount() >= set.descIndex) clip->m_sampleDesc = stsd->getDesc(set.descIndex);
          base = cur - in;
          last = -1;
          if (edits)
            debugMsg("  clip %d: desc=%d\n", static_cast<int>(m_clips.size() - 1), static_cast<int>(set.descIndex));
        }
        end = out < runEnd ? out : runEnd;
        if (end > placeable) end = placeable;
      }
      // A table that names no samples past cur would never let the walk on.
      if (end <= cur) break;
      MediaEditDesc* desc = last >= 0 ? &clip->m_edits[static_cast<size_t>(last)] : nullptr;
      if (desc && desc->getOut() + base == cur && desc->isEmpty() == e.empty && prevRate == rate) {
        unsigned long long const d = (end - base) - desc->getOut();
        desc->increaseOut(d);
        clip->m_length += d;
      } else {
        clip->m_edits.emplace_back();
        desc = &clip->m_edits.back();
        desc->set(cur - base, end - base, e.empty);
        last = static_cast<long long>(clip->m_edits.size() - 1);
        clip->m_length += desc->getLength();
      }
      if (rate != rateOne) rateError(rate);
      if (e.empty) {
        clip->m_empty = true;
        m_hasEmptyEdit = true;
      }
      if (edits)
        debugMsg("    edit %d: in=%lld, out=%lld, len=%lld\n", static_cast<int>(last), desc->getIn(), desc->getOut(),
                 desc->getLength());
      cur = end;
      prevRate = rate;
    }
    if (cur < out && out - cur >= samplesPerTick && quicktimeDbg.on(qtDbgAtomErrors)) {
      AutoPtr<char> path = mdia.getAtomPath();
      debugMsg("%s %s: no physical data availaible for samples %lld:%lld, edit %dof%d\n", mdia.getMoviePath(),
               path.get(), cur, out - cur, static_cast<int>(k + 1), static_cast<int>(elst->size()));
    }
  }

  if (m_clips.empty() && elst->size() && stsd && stsd->getCount()) {
    m_clips.emplace_back();
    Clip& c = m_clips.back();
    c.m_descIndex = 1;
    c.m_mdia = &mdia;
    c.m_sampleDesc = stsd->getDesc(1);
    c.m_edits.emplace_back();
    c.m_edits.back().set(0, 0, elst->at(0).empty);
    if (elst->at(0).rate != rateOne) rateError(elst->at(0).rate);
  }
  if (m_clips.size() == 1 && m_clips[0].m_edits.size() == 1) {
    Clip& c = m_clips[0];
    QtAtomSampleSize const* stsz = m_sampleTable.getStsz();
    unsigned long long const count = stsz ? stsz->getNumEntries() : 0;
    unsigned long long const used = c.m_edits[0].getIn() + c.m_length;
    // Media the edit passes over is not counted twice.
    c.m_tail = count > used ? count - used : 0;
  }
  if (edits && !m_clips.empty()) debugMsg("    total: %lld\n", m_clips.back().m_length);
}

MediaAspectRatio QtTrackProto::getAspectRatio() const {
  if (m_handlerType != qtFourCC("vide")) return aspectUnknown;
  QtFraction ratio;
  unsigned height = 0;
  if (m_clef) {
    ratio = m_clef->getWidth() / m_clef->getHeight();
    height = static_cast<unsigned>(static_cast<int>(m_clef->getHeight()));
  } else {
    QtAtomSampleDesc const* stsd = m_sampleTable.getStsd();
    QtVideoSampleDesc const* video = stsd ? stsd->getVideoDesc(1) : nullptr;
    if (!video) return aspectUnknown;
    ratio = video->getAspectRatio();
    height = video->getHeight();
  }
  auto exactly = [&ratio](unsigned n, unsigned d) {
    return static_cast<uint64_t>(ratio.num) * d == static_cast<uint64_t>(ratio.den) * n && ratio.den;
  };
  if (exactly(16, 9)) return aspect16x9;
  if (exactly(4, 3)) return aspect4x3;
  if (MediaTrackDesc::isHighDef(height)) return aspect16x9;
  if (MediaTrackDesc::isProxy(height)) return aspectOther;
  return aspect4x3;
}

bool QtTrackProto::isOldStyleQTMpeg() const {
  return m_handlerType == qtFourCC("vide") && qtOldStyleMpegTables(m_sampleTable);
}

QtMovieProto::QtMovieProto(MediaMovieDesc const& movie, BaseQtAtom const* root) {
  using namespace qtmovieproto_detail;
  if (!root) return;
  unsigned const timeScale = movieTimeScale(movie);
  unsigned const n = root->countAtom("moov.trak");
  m_numTracks = n;
  m_tracks.resize(n);
  if (n && movie.timeScale == 0)
    warningMsg("%s: movie time scale is 0; taken as %d\n", root->getMoviePath(), static_cast<int>(timeScale));
  m_foreign = !movie.recording && isForeignTree(*root);
  for (unsigned i = 0; i < n; ++i) {
    BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, i);
    QtAtomTrakHdr const* tkhd = trak ? QtAtomIO::findTrackHeader(*trak) : nullptr;
    if (!tkhd) {
      // The tracks from here on are never looked at, so none is usable.
      m_numTracks -= n - i;
      break;
    }
    auto const* mdia = dynamic_cast<QtAtomHeader const*>(QtAtomIO::findMedia(*trak));
    QtSampleTable table(mdia);
    QtAtomHandler const* hdlr = table.valid() ? table.getHdlr() : nullptr;
    // ISO files leave the component type of the media's own handler 0.
    if (!mdia || !hdlr || (hdlr->getType() != qtFourCC("mhlr") && hdlr->getType() != 0) ||
        !isMediaHandler(hdlr->getSubtype())) {
      --m_numTracks;
      continue;
    }
    // Every rate of the track divides by its media time scale.
    QtAtomMediaHdr const* mdhd = QtAtomIO::findMediaHeader(*mdia);
    if (!mdhd || mdhd->getTimeScale() == 0) {
      warningMsg("%s: track %d has no media time scale; skipped\n", root->getMoviePath(), static_cast<int>(i));
      --m_numTracks;
      continue;
    }
    if (quicktimeDbg.on(qtDbgEdits)) debugMsg("track %d:\n", static_cast<int>(i));
    repairSilentDvAudio(movie, timeScale, table);
    if (quicktimeDbg.on(qtDbgSildarFix)) repairSildar(movie, timeScale, mdhd, table);
    // This library's movies start a track with composition offsets at the
    // composition time of its first sample too, as other tools read them;
    // older ones start at 0, which the same reading leaves as it was.
    // A picture that an edit starts inside is not shown, whoever wrote
    // the movie (this library's copies start their edit where the
    // source's starts).
    if (QtAtomEditList const* elst = table.getElst()) {
      unsigned const shift = firstCompositionOffset(table);
      bool const video = hdlr->getSubtype() == qtFourCC("vide");
      if (m_foreign || video) elst->setPresentationTiming(shift, video);
      else if (shift) elst->setPresentationTiming(shift, false);
    }
    QtTrackProto& proto = m_tracks[i];
    proto.init(movie, *tkhd, *mdia, hdlr->getSubtype(), table);
    if (proto.m_clips.empty() || proto.m_handlerType == qtFourCC("tmcd")) --m_numTracks;
  }
}

QtMovieProto::~QtMovieProto() = default;

bool QtMovieProto::isOldStyleQTMpeg() const {
  for (QtTrackProto const& t : m_tracks)
    if (t.isOldStyleQTMpeg()) return true;
  return false;
}

QtTrackProto* QtMovieProto::getNativeTrack(unsigned trackId) {
  for (QtTrackProto& t : m_tracks)
    if (t.m_tkhd && t.m_tkhd->getTrackId() == trackId) return &t;
  return nullptr;
}
