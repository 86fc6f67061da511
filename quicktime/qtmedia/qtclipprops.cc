// Movies of older writers and the clip properties derived from them, and
// the repair of movies whose movie time scale was written wrong.
#include <string>

#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"

namespace qtclipprops_detail {

// Gives null for a null pointer as well as for a track of another type, so callers test only the
// result.
QtMediaTrackDesc const* qtTrack(MediaTrackDesc const* t) { return dynamic_cast<QtMediaTrackDesc const*>(t); }

bool isMpegVideo(MediaTrackDesc const& t) { return t.getType() == dataTypeVideo && t.getEncoding() == encodingMpeg; }

// What a clip-property word asks of the layout.
struct LayoutWord {
  char const* word;
  // Handed to setQt7 when the word is requested: true asks for the qt7 layout, false for the older
  // one.
  bool qt7;
};
LayoutWord const layoutWords[] = {{"qt7", true}, {"qt7mpeg", true}, {"qt6", false}, {"pre-qt7mpeg", false}};

// (out × old / new) − in, never below 0.
unsigned long long rescaled(unsigned long long end, unsigned long long start, unsigned oldScale, unsigned newScale) {
  // The product is taken in 128 bits because end times oldScale can pass 64 bits; the division
  // truncates, and newScale must not be 0. With end 600, start 100, oldScale 2500 and newScale 600
  // the end becomes 2500 and the result 2400. Only the end is rescaled: start is subtracted as it
  // stands.
  unsigned long long const scaled = static_cast<unsigned long long>(
      static_cast<unsigned __int128>(end) * oldScale / newScale);
  return scaled > start ? scaled - start : 0;
}

}  // namespace qtclipprops_detail

// One MPEG video track with old-style sample tables is enough to make the whole movie old style.
bool QuicktimeMediaObj::isOldStyleQTMpeg() const {
  using namespace qtclipprops_detail;
  for (MediaTrackDesc const* t : m_tracks) {
    QtMediaTrackDesc const* qt = qtTrack(t);
    if (qt && isMpegVideo(*qt) && qtOldStyleMpegTables(qt->getStbl())) return true;
  }
  return false;
}

// Looks only at the first edit of each MPEG track's first clip: an intra-only clip whose in point
// is 1, not 0, marks the movie.
bool QuicktimeMediaObj::isOldStyleIFrame() const {
  using namespace qtclipprops_detail;
  for (MediaTrackDesc const* t : m_tracks) {
    if (!t || !t->getNumClips() || !isMpegVideo(*t)) continue;
    MediaClipDesc const* clip = t->getClip(0);
    if (clip && clip->getSequenceCoding() == sequenceIntra && clip->getNumEdits() && clip->getEdit(0)->getIn() == 1)
      return true;
  }
  return false;
}

// Leaves at most one property set. Old-style tables found in the tracks win over m_qt7, and a
// movie with neither ends up with none. Without force, a movie that has no writer keeps the
// properties it had.
void QuicktimeMediaObj::setClipProperties(bool force) {
  using namespace qtclipprops_detail;
  if (!force && !m_writer) return;
  resetClipProperties();
  if (isOldStyleQTMpeg()) {
    addClipProperty("qt6");
    return;
  }
  if (!m_qt7) return;
  for (MediaTrackDesc const* t : m_tracks)
    if (t && isMpegVideo(*t)) {
      addClipProperty("qt7");
      return;
    }
}

OpResult QuicktimeMediaObj::requestClipProperties(char const* list) {
  using namespace qtclipprops_detail;
  if (!list || !*list) return OpResult();
  int failure = 0;
  std::string failed;
  std::string const all(list);
  // An item is matched exactly, blanks included, and an empty one, as after a trailing comma,
  // counts as unknown. A bad item doesn't stop the loop: "qt7,foo,bar" still requests qt7, and the
  // warning names bar, the last failure.
  for (size_t pos = 0; pos <= all.size();) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string const item = all.substr(pos, comma - pos);
    pos = comma + 1;
    LayoutWord const* word = nullptr;
    for (LayoutWord const& w : layoutWords)
      if (item == w.word) word = &w;
    int code = 0;
    if (!word)
      code = MediaCoreOpSubsystem::invalidStyle;
    else if (!setQt7(word->qt7))
      code = MediaCoreOpSubsystem::internalError;   // the layout is fixed once tracks exist
    if (code) {
      failure = code;
      failed = item;
    }
  }
  if (!failure) return OpResult();
  std::string const text = "unknown property: " + failed;
  return OpResult(OpResult::WarningType, failure, qtOpSubsystem,
                  OpCodeLocation("qtmediafile", "requestClipProperties", __LINE__), text.c_str());
}

// Detects a movie whose header has one of the scales 600 and 2500 while its MPEG media has the
// other, with a Vvbi track at 600 beside it. With apply false it only reports the match and
// changes nothing.
bool QuicktimeMediaObj::fixIncorrectClipDuration(bool apply) {
  using namespace qtclipprops_detail;
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  QtAtomMvhd const* mvhd = m_tree ? QtAtomIO::findMovieHeader(*m_tree) : nullptr;
  if (!mvhd) return false;
  unsigned const movieScale = mvhd->getTimeScale();
  if (movieScale != 600 && movieScale != 2500) return false;
  QtAtomMediaHdr const* mpeg = nullptr;
  bool vbi = false;
  for (MediaTrackDesc const* t : m_tracks) {
    QtMediaTrackDesc const* qt = qtTrack(t);
    BaseQtAtom const* trak = qt ? qt->getTrak() : nullptr;
    BaseQtAtom const* mdia = trak ? QtAtomIO::findMedia(*trak) : nullptr;
    QtAtomSampleDesc const* stsd = mdia ? QtDescPaths::findSampleDesc(*mdia) : nullptr;
    QtAtomMediaHdr const* mdhd = mdia ? QtAtomIO::findMediaHeader(*mdia) : nullptr;
    // A single track without these atoms, audio included, rules out the repair for the whole
    // movie.
    if (!stsd || !stsd->getCount() || !QtTablePaths::findSampleTime(*mdia) || !QtAtomIO::findHandler(*mdia) || !mdhd)
      return false;
    QtVideoSampleDesc const* video = t->getType() == dataTypeVideo ? stsd->getVideoDesc(1) : nullptr;
    if (!video) continue;
    if (qtIsLongGopMpegFormat(video->getFormat())) {
      // The media scale must be whichever of the two the movie doesn't use, so several MPEG tracks
      // that pass all agree on the new scale.
      if ((mdhd->getTimeScale() != 2500 && mdhd->getTimeScale() != 600) || mdhd->getTimeScale() == movieScale)
        return false;
      mpeg = mdhd;
    } else if (video->getFormat() == qtFourCC("Vvbi")) {
      if (mdhd->getTimeScale() != 600) return false;
      vbi = true;
    }
  }
  if (!mpeg || !vbi) return false;
  infoMsg("%s: needs %s fix\n", messagePath(),
          movieScale == 600 ? "4X length" : "1/4X length");
  if (!apply) return true;
  // The duration keeps its number and is read in the new scale: 5000 units are 2 seconds at 2500
  // but about 8.3 at 600.
  m_desc.length = mvhd->getDuration();
  unsigned const oldScale = m_desc.timeScale;
  unsigned const newScale = mpeg->getTimeScale();
  m_desc.timeScale = newScale;
  mvhd->setTimeScaleInMemory(newScale);
  // Edits and clips are rescaled only when the old scale was 2500; otherwise their lengths and the
  // edit lists stay untouched.
  if (oldScale != 2500) return true;
  for (MediaTrackDesc* t : m_tracks) {
    for (unsigned c = 0; t && c < t->getNumClips(); ++c) {
      MediaClipDesc* clip = t->getClip(c);
      if (!clip) continue;
      for (unsigned e = 0; e < clip->getNumEdits(); ++e) {
        MediaEditDesc* edit = clip->getEdit(e);
        edit->setLength(rescaled(edit->getOut(), edit->getIn(), oldScale, newScale));
      }
      // The clip's end is its length plus the first edit's in point, so it is rescaled the same
      // way as an edit's out point; a clip without edits starts at 0.
      unsigned long long const in0 = clip->getNumEdits() ? clip->getEdit(0)->getIn() : 0;
      clip->setLength(rescaled(clip->getLength() + in0, in0, oldScale, newScale));
    }
    QtMediaTrackDesc* qt = dynamic_cast<QtMediaTrackDesc*>(t);
    // Comes after the loop over the clips, once all edits and clips of this track have their new
    // lengths.
    if (QtAtomEditList const* elst = qt ? qt->getStbl().getElst() : nullptr) elst->calcMedia(true);
  }
  return true;
}
