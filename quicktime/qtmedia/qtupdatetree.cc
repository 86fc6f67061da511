// Keeping a movie's atoms in step with its media model: the movie header,
// each track's header, edit list, media header, data references and track
// apertures.
#include <algorithm>
#include <string>

#include "fileio/pathparser.h"
#include "quicktime/qtatoms/qtidname.h"
#include "mediaproperty.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmediatypes.h"
#include "quicktime/qtmedia/qtmovieproto.h"

namespace qtupdatetree_detail {

QtAtomIdType const taptId = qtFourCC("tapt");

OpResult atomMissing(char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, 1, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line), text);
}

// One apertures child of "tapt", made when missing.
QtAtomApertDimensions const* apertureChild(BaseQtAtom const& tapt, char const* fourcc) {
  QtIdName const id(fourcc);
  for (BaseQtAtom const* c = tapt.getChild(); c; c = c->getSibling())
    if (c->getId() == id.getId())
      if (auto const* a = dynamic_cast<QtAtomApertDimensions const*>(c)) return a;
  return new QtAtomApertDimensions(id.getId(), &tapt);
}

bool isImxHeight(unsigned height, MediaVideoRate rate) {
  return (height == 512 && rate == videoRate2997) || (height == 608 && rate == videoRate25);
}

}  // namespace qtupdatetree_detail

using namespace qtupdatetree_detail;

bool QuicktimeMediaObj::updateTapt(QtAtomHeader const& trak, unsigned track) {
  if (track >= m_tracks.size()) return false;
  QtMediaTrackDesc const& t = *m_tracks[track];
  BaseQtAtom const* tapt = QtAtomIO::findTapt(trak);
  if (!tapt) {
    QtAtomTrakHdr const* tkhd = QtAtomIO::findTrackHeader(trak);
    if (!tkhd) return false;
    auto* made = new QtAtomTapt(nullptr);
    if (BaseQtAtom const* next = tkhd->getSibling())
      next->insertSibling(made);
    else
      trak.appendChild(made);
    new QtAtomApertDimensions(qtFourCC("clef"), made);
    new QtAtomApertDimensions(qtFourCC("prof"), made);
    new QtAtomApertDimensions(qtFourCC("enof"), made);
    tapt = made;
  }
  unsigned width = t.getWidth(), height = t.getHeight() == 1088 ? 1080 : t.getHeight();
  QtMediaClipDesc const* clip = t.getNumClips() ? t.getQtClip(0) : nullptr;
  MediaVideoRate const rate = t.getVideoRate();
  if (clip) {
    MediaEncodingType const enc = clip->getEncoding();
    if (clip->isAvcIntraEssence() && clip->getChroma() == chroma420) {
      width = height != 720 ? 1440 : 960;
    } else if (enc == encodingDv) {
      if (height == 1080 && (rate == videoRate30 || rate == videoRate2997)) width = 1280;
      if (height == 1080 && rate == videoRate25) width = 1440;
      if (height == 720) width = 960;
    } else if (enc == encodingMpeg && m_qt7 && !t.get(MediaPropertyEnum::bPictCount).value() &&
               !t.get(MediaPropertyEnum::pPictCount).value() && width == 720 &&
               (getMediaCount() == 1 || quicktimeDbg.on(qtDbgIgnoreImxKlv)) && isImxHeight(height, rate)) {
      height = height == 512 ? 486 : 576;
    }
  }
  MediaAspectRatio const aspect = t.getAspectRatio(MediaTrackDesc::GuessUnknownAspect());
  unsigned const aw = aspect == aspect4x3 ? 4 : aspect == aspect16x9 ? 16 : t.getWidth();
  unsigned const ah = aspect == aspect4x3 ? 3 : aspect == aspect16x9 ? 9 : t.getHeight();
  bool const clean = !clip || (clip->getEncoding() != encodingDnxhd && clip->getEncoding() != encodingProres);
  QtAspectRatioCalculator calc;
  calc.calculate(width, height, aw, ah, clean);
  apertureChild(*tapt, "enof")->set(QtFraction(width), QtFraction(height));
  apertureChild(*tapt, "clef")->set(calc.cleanDisplayWidth, QtFraction(calc.cleanHeight));
  apertureChild(*tapt, "prof")->set(calc.productionDisplayWidth, QtFraction(height));
  return true;
}

OpResult QuicktimeMediaObj::updateTree() {
  if (!m_tree || !m_tree->file()) return atomMissing("updateTree", __LINE__);
  if (m_tree->idUpdateNeeded()) updateIdSlow();
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree);
  if (!moov) return atomMissing("updateTree", __LINE__, "can't find moov atom");
  QtAtomMvhd const* mvhd = QtAtomIO::findMovieHeader(*m_tree);
  if (!mvhd) return atomMissing("updateTree", __LINE__, "can't find mvhd atom");
  if (m_tree->coalesceSkip()) m_headerDirty = true;
  // The selection the object keeps (read from the header, or set since):
  // rewriting the header must not lose it.
  unsigned long long const in = m_desc.getSelectIn(), out = m_desc.getSelectOut();
  bool const wasDirty = mvhd->isDirty();
  mvhd->clearDirty();
  if (m_writer) {
    leaveOutUndescribed();
    unsigned longest = 0;
    for (unsigned i = 0; i < m_tracks.size(); ++i) {
      if (m_tracks[i]->isLeftOut()) continue;
      OpResult r = updateTrak(i);
      if (!r) return r;
      if (QtAtomTrakHdr const* tkhd = QtAtomIO::findTrackHeader(*m_tracks[i]->getTrak()))
        if (tkhd->getDuration() > longest) longest = tkhd->getDuration();
    }
    if (!m_qt7)
      return OpResult(OpResult::ErrorType, 1, qtOpSubsystem, OpCodeLocation("qtmediafile", "updateTree", __LINE__),
                      "QT6 format is not supported");
    mvhd->set(longest, static_cast<unsigned>(in), static_cast<unsigned>(out > in ? out - in : 0));
  } else {
    unsigned long long selIn = in, selOut = out;
    if (isOldStyleQTMpeg()) {
      unsigned long long frame = 1;
      for (QtMediaTrackDesc const* t : m_tracks) {
        if (t->getType() != dataTypeVideo || !t->getNumClips() || t->getClip(0)->getEncoding() != encodingMpeg)
          continue;
        MediaClipDesc const& c = *t->getClip(0);
        frame = c.getTicksPerSample();
        if (c.getSampleRate() && c.getSampleRate() != m_desc.timeScale)
          frame = (static_cast<double>(frame) * m_desc.timeScale / c.getSampleRate()) + 0.5;
        break;
      }
      unsigned long long const add = (static_cast<unsigned long long>(getMoviePrecharge()) + 1) * frame;
      if (selIn) selIn += add;
      if (selOut) selOut += add;
    }
    mvhd->set(mvhd->getDuration(), static_cast<unsigned>(selIn),
              static_cast<unsigned>(selOut > selIn ? selOut - selIn : 0));
  }
  if (mvhd->isDirty()) {
    mvhd->setTime(m_createTime);
    m_headerDirty = true;
  } else if (wasDirty) {
    mvhd->dirty();
  }
  return OpResult();
}

OpResult QuicktimeMediaObj::updateTrak(unsigned track) {
  QtMediaTrackDesc& t = *m_tracks[track];
  BaseQtAtom const* trak = t.getTrak();
  if (!trak) return atomMissing("updateTrak", __LINE__);
  QtAtomTrakHdr const* tkhd = QtAtomIO::findTrackHeader(*trak);
  if (!tkhd) return atomMissing("updateTrak", __LINE__, "can't find tkhd atom");
  auto const* mdia = dynamic_cast<QtAtomHeader const*>(QtAtomIO::findMedia(*trak));
  if (!mdia) return atomMissing("updateTrak", __LINE__, "can't find mdia atom");
  if (!QtAtomIO::findEditTs(*trak)) return atomMissing("updateTrak", __LINE__, "can't find edts atom");
  OpResult r = updateEdits(track);
  if (!r) return r;
  unsigned width = t.getWidth(), height = t.getHeight();
  if (m_qt7 && t.getNumClips()) {
    unsigned const b = t.get(MediaPropertyEnum::bPictCount).value();
    unsigned const p = t.get(MediaPropertyEnum::pPictCount).value();
    QtMediaClipDesc& c = *t.getQtClip(0);
    bool const mpeg = c.getEncoding() == encodingMpeg;
    bool const avcIntra420 = c.isAvcIntraEssence() && c.getChroma() == chroma420;
    MediaVideoRate const rate = getVideoRate();
    if (width == 1440 && height == 1080) {
      if ((mpeg && c.getBitrate() < 40000000 && b && p && (rate == videoRate25 || rate == videoRate2997)) ||
          avcIntra420)
        width = 1920;
    } else if (width == 960 && height == 720) {
      if (avcIntra420) width = 1280;
    } else if (width == 720 && (height == 512 || height == 608)) {
      if ((getMediaCount() == 1 || quicktimeDbg.on(qtDbgIgnoreImxKlv)) && mpeg && !b && !p &&
          c.getBitrate() >= 25000000 && c.getBitrate() < 55000000) {
        height = height == 512 ? 486 : 576;
        c.setIsSelfAnchored(true);
      }
    }
  }
  tkhd->setSize(width, height, t.getType() == dataTypeVideo ? 0 : 256);
  r = updateMdia(*mdia, track);
  if (!r) return r;
  if (tkhd->checkForDirty()) {
    m_headerDirty = true;
    tkhd->setTimeNow();
    if (QtAtomMediaHdr const* mdhd = QtAtomIO::findMediaHeader(*mdia)) t.updateRefTrack(*tkhd, *mdhd);
  }
  return OpResult();
}

OpResult QuicktimeMediaObj::updateEdits(unsigned track) {
  QtMediaTrackDesc& t = *m_tracks[track];
  if (!t.getNumClips()) return OpResult();
  BaseQtAtom const* trak = t.getTrak();
  if (!trak) return atomMissing("updateEdits", __LINE__);
  QtAtomTrakHdr const* tkhd = QtAtomIO::findTrackHeader(*trak);
  if (!tkhd) return atomMissing("updateEdits", __LINE__, "can't find tkhd atom");
  QtSampleTable const& table = t.getStbl();
  if (!table.valid() || !table.getElst()) return atomMissing("updateEdits", __LINE__, "stbl not valid");
  QtAtomEditList const& elst = *table.getElst();
  MediaClipDesc const& c0 = *t.getClip(0);
  double const timeScale = m_desc.timeScale;
  double const perSample =
      c0.getSampleRate() ? timeScale * c0.getTicksPerSample() / static_cast<double>(c0.getSampleRate()) : 0.0;
  FixedPoint<16u> const one(1);
  FixedPoint<16u> rate;
  unsigned k = 0;
  unsigned long long pending = 0, media = 0, total = 0;
  bool first = true;
  // The track's first edit starts where its first picture is shown: a
  // player that starts at 0 would show nothing first and cut the last
  // picture off at the edit's end.
  unsigned const lead = table.getCtts() ? qtFirstShownTime(*table.getCtts(), c0.getTicksPerSample()) : 0;
  for (unsigned ci = 0; ci < t.getNumClips(); ++ci) {
    MediaClipDesc const& c = *t.getClip(ci);
    for (unsigned ei = 0; ei < c.getNumEdits(); ++ei) {
      MediaEditDesc const& e = *c.getEdit(ei);
      unsigned long long d = static_cast<unsigned long long>(e.getLength() * perSample + 0.5);
      unsigned long long const start = e.getIn() * c.getTicksPerSample();
      if (first || (ei == 0 && start != 0)) {
        if (pending) {
          if (k + 1 > elst.size() && !elst.resize(k + 1))
            return atomMissing("updateEdits", __LINE__, "can't resize edit list");
          if (elst.at(k).set(static_cast<unsigned>(media), static_cast<unsigned>(pending), one)) elst.dirty();
          ++k;
          total += pending;
        }
        pending = 0;
        media = k == 1 && elst.at(0).empty ? 0 : start;
        rate = one;
        first = false;
      }
      while (k + 1 < elst.size()) {
        QtAtomEditList::Edit const& at = elst.at(k);
        if (at.duration == d) break;
        // An empty edit (a late start) presents nothing but its time: the
        // track lasts it too.
        if (!at.empty) {
          d -= at.duration;
          media += at.duration;
        }
        total += at.duration;
        ++k;
      }
      pending += d;
    }
  }
  if (!pending) {
    tkhd->setDuration(static_cast<unsigned>(total));
    return OpResult();
  }
  // Where the last edit starts inside its first picture (a picture copy's).
  long long inPicture = 0;
  // A copy of every frame of a sound clip whose source edit starts inside
  // a frame or ends off the video's frames presents exactly that.
  auto const* qc0 = dynamic_cast<QtMediaClipDesc const*>(&c0);
  QtMediaClipDesc::Presented const exact = qc0 ? qc0->getPresented() : QtMediaClipDesc::Presented();
  // The clip's one edit of media, after the empty edits of a late start.
  unsigned media0 = 0;
  while (media0 < c0.getNumEdits() && c0.getEdit(media0)->isEmpty()) ++media0;
  MediaEditDesc const* e0 = media0 + 1 == c0.getNumEdits() ? c0.getEdit(media0) : nullptr;
  bool leadEmpty = true;
  for (unsigned i = 0; i < k && leadEmpty; ++i) leadEmpty = elst.at(i).empty;
  bool const asSource = c0.getType() == dataTypeAudio && leadEmpty && t.getNumClips() == 1 && exact.frames && e0 &&
                        !e0->isEmpty() &&
                        c0.getSampleRate() && exact.start / c0.getTicksPerSample() == e0->getIn() &&
                        e0->getLength() == exact.frames;
  if (asSource) {
    media = exact.start;
    pending = static_cast<unsigned long long>(static_cast<double>(exact.ticks) * timeScale / c0.getSampleRate() + 0.5);
    // A late start counts whole frames on the track's timeline, where the
    // source's gap ends inside one: the last header, with every sample
    // placed, starts the sound where the source's does.
    if (m_closing && exact.lead && k == 1 && elst.at(0).empty) {
      unsigned long long const gap =
          static_cast<unsigned long long>(static_cast<double>(exact.lead) * timeScale / c0.getSampleRate() + 0.5);
      QtAtomEditList::Edit& empty = elst.at(0);
      if (gap && gap <= 0xFFFFFFFFull && empty.duration != gap) {
        total = total - empty.duration + gap;
        empty.duration = static_cast<uint32_t>(gap);
        elst.dirty();
      }
    }
  } else if (c0.getType() == dataTypeVideo && table.getStts() && k == 0 && t.getNumClips() == 1 && exact.frames &&
             e0 && !e0->isEmpty() && e0->getLength() == exact.frames && c0.getSampleRate() && exact.ticks) {
    // A copy of every picture of a source's edit presents what that edit
    // presents, to the media tick: it starts where the source's starts
    // (inside the picture before the first shown one, when the copy holds
    // that picture) and lasts as long, up to the end of the last picture
    // it holds (a trim that dropped pictures before its last ones shows
    // those later than their number says).
    unsigned long long const first = media + lead;
    // An edit that started inside a picture the copy does not hold (an
    // intra movie's, whose copy leaves out the pictures before its edit)
    // starts with the copy's first picture, the part before it left out.
    bool const before =
        exact.offset < 0 && (e0->getIn() == 0 || first < static_cast<unsigned long long>(-exact.offset));
    long long const offset = before ? 0 : exact.offset;
    unsigned long long const start = static_cast<unsigned long long>(static_cast<long long>(first) + offset);
    unsigned long long const cut = before ? static_cast<unsigned long long>(-exact.offset) : 0;
    unsigned long long const lasting = exact.ticks > cut ? exact.ticks - cut : 0;
    unsigned long long const samples = table.getStts()->getTotalSamples();
    unsigned long long const shown = table.getCtts()
                                         ? qtLastShownEnd(*table.getCtts(), c0.getTicksPerSample(), samples)
                                         : samples * c0.getTicksPerSample();
    // Past the last picture's end by less than a picture is the source's
    // rounding of its edit to its movie's time scale: kept too.
    unsigned long long const held = shown > start ? shown - start : 0;
    unsigned long long const ticks = lasting < held + c0.getTicksPerSample() ? lasting : held;
    if (ticks) {
      pending =
          static_cast<unsigned long long>(static_cast<double>(ticks) * timeScale / c0.getSampleRate() + 0.5);
      inPicture = offset;
    }
  } else if (c0.getEncoding() == encodingAac) {
    bool pictures = false;
    for (QtMediaTrackDesc const* v : m_tracks) {
      if (v->getType() != dataTypeVideo || !v->getNumClips()) continue;
      pictures = true;
      MediaClipDesc const& vc = *v->getClip(0);
      unsigned long long const f =
          vc.getSampleRate() ? vc.getTicksPerSample() * m_desc.timeScale / vc.getSampleRate() : 0;
      if (f && f <= pending) pending -= (total + pending) % f;
      break;
    }
    // Sound alone: the one edit of its frames lasts to the end of the last
    // frame, rounded up to the movie's time scale. Rounded down, a reader
    // that ends the media with the edit cuts the last frame short.
    if (!pictures && k == 0 && t.getNumClips() == 1 && c0.getNumEdits() == 1 && e0 && !e0->isEmpty() &&
        c0.getSampleRate() && m_desc.timeScale) {
      unsigned long long const ticks = e0->getLength() * c0.getTicksPerSample();
      unsigned long long const rate0 = c0.getSampleRate();
      unsigned long long const up = (ticks * m_desc.timeScale + rate0 - 1) / rate0;
      if (up > pending && up - pending <= 1) pending = up;
    }
  }
  if (k + 1 > elst.size() && !elst.resize(k + 1)) return atomMissing("updateEdits", __LINE__, "can't resize edit list");
  unsigned long long const from = media + (k == 0 ? lead : 0);
  if (elst.at(k).set(static_cast<unsigned>(static_cast<long long>(from) + inPicture), static_cast<unsigned>(pending),
                     rate))
    elst.dirty();
  total += pending;
  tkhd->setDuration(static_cast<unsigned>(total));
  return OpResult();
}

OpResult QuicktimeMediaObj::updateMdia(QtAtomHeader const& mdia, unsigned track) {
  QtMediaTrackDesc& t = *m_tracks[track];
  QtAtomMediaHdr const* mdhd = QtAtomIO::findMediaHeader(mdia);
  if (!mdhd) return atomMissing("updateMdia", __LINE__, "can't find mdhd atom");
  if (!QtAtomIO::findHandler(mdia)) return atomMissing("updateMdia", __LINE__, "can't find hdlr atom");
  auto const* minf = dynamic_cast<QtAtomHeader const*>(mdia.findAtom("minf"));
  if (!minf) return atomMissing("updateMdia", __LINE__, "can't find minf atom");
  bool const wasDirty = mdhd->isDirty();
  mdhd->clearDirty();
  if (t.getNumClips()) {
    unsigned long long duration = 0;
    unsigned const ticks = t.getClip(0)->getTicksPerSample();
    for (unsigned c = 0; c < t.getNumClips(); ++c) {
      duration += t.getClip(c)->getLength() * ticks;
      t.getQtClip(c)->updateUdvSparseSeed();
    }
    // The clips count what their edits present; the media holds the
    // samples before and after too (a trim's pictures from the key frame
    // before its edit), and lasts as long as all of them.
    QtSampleTable const& table = t.getStbl();
    if (QtAtomSampleTime const* stts = table.valid() ? table.getStts() : nullptr) {
      unsigned long long const listed = stts->getTotalTicks();
      // A sound track's short last frame (the table lists every frame the
      // clips count, the last one shorter) ends its media.
      bool const shortLast = t.getType() == dataTypeAudio && ticks > 1 && listed < duration &&
                             duration - listed < ticks && stts->getTotalSamples() * ticks == duration;
      duration = shortLast ? listed : std::max(duration, listed);
    }
    mdhd->set(static_cast<unsigned>(duration), t.getClip(0)->getSampleRate());
  }
  OpResult r = updateMinf(*minf, track);
  if (!r) return r;
  if (mdhd->isDirty())
    mdhd->setTimeNow();
  else if (wasDirty)
    mdhd->dirty();
  return OpResult();
}

unsigned QuicktimeMediaObj::mediaAliasNumber(QtAtomDataRefHdr const& dref, MediaIdRec* id) {
  unsigned const index = getMediaIndex(id);
  if (index == 0xFFFFFFFFu) return 0;
  bool const self = index == 0;   // the movie file itself
  char const* path = getPath(id);
  PathParser want(path ? path : "");
  want.reroot();
  unsigned number = 0;
  for (BaseQtAtom const* a = dref.getChild(); a; a = a->getSibling()) {
    auto const* alias = dynamic_cast<QtAtomDataAlias const*>(a);
    if (!alias) continue;
    ++number;
    if (self) {
      if (alias->isSelfReference()) return number;
      continue;
    }
    PathParser have(alias->getPath().c_str());
    have.reroot();
    if (std::string(have.getPath(false)) == want.getPath(false)) return number;
  }
  auto* alias = new QtAtomDataAlias(&dref);
  if (self)
    alias->setFlags(1);
  else
    alias->setPath(messagePath(), path);
  dref.setCount(dref.getCount() + 1);
  return number + 1;
}

OpResult QuicktimeMediaObj::updateMinf(QtAtomHeader const& minf, unsigned track) {
  QtMediaTrackDesc const& t = *m_tracks[track];
  auto const* hdlr = dynamic_cast<QtAtomHandler const*>(minf.findAtom("hdlr"));
  if (!hdlr) return atomMissing("updateMinf", __LINE__, "can't find hdlr atom");
  hdlr->setType(qtFourCC("dhlr"));
  hdlr->setSubType(qtFourCC("alis"), "Apple Alias Data Handler");
  auto const* dref = dynamic_cast<QtAtomDataRefHdr const*>(minf.findAtom("dinf.dref"));
  if (!dref) return atomMissing("updateMinf", __LINE__, "can't find dinf.dref atom");
  std::vector<bool> handled;
  for (unsigned ci = 0; ci < t.getNumClips(); ++ci) {
    MediaIdRec* id = t.getClip(ci)->getMediaId();
    unsigned const index = getMediaIndex(id);
    if (index == 0xFFFFFFFFu) continue;
    if (index + 1 >= handled.size()) handled.resize(index + 2, false);
    if (handled[index + 1]) continue;
    handled[index + 1] = true;
    mediaAliasNumber(*dref, id);
  }
  return OpResult();
}
