// Making the timecode track of a video track inside a movie's tree: a
// "trak" of one 4-byte sample described by "tmcd", referenced from the
// video track through "tref", added behind the other tracks. When the
// movie atom cannot grow in place the track waits until the header update
// may move it.
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"
#include "quicktime/qttables/qttrakref.h"

namespace qttctrack_detail {

QtAtomIdType const tmcdType = qtFourCC("tmcd");
// The timecode sample: one 32-bit frame count.
unsigned const timecodeBytes = 4;

// Whether growing "moov" in place would overwrite what follows it: media
// data always, anything but user data once the file holds a header.
bool growthNeedsRelocation(QtAtomRoot const& root, QtAtomMoov const& moov) {
  for (BaseQtAtom const* a = moov.getSibling(); a; a = a->getSibling()) {
    if (a->getId() == qtFourCC("mdat")) return true;
    if (a->getId() != qtFourCC("udta") && root.hasEverBeenSaved()) return true;
  }
  return false;
}

// The media information of a timecode track: the generic header with its
// timecode information, the data handler and one self reference.
void createTimecodeMinf(QtAtomHeader const& minf) {
  auto* gmhd = new QtAtomHeader(qtFourCC("gmhd"), &minf);
  new QtAtomBaseInf(gmhd);
  auto* tcmi = new QtAtomTimecodeInf(new QtAtomHeader(tmcdType, gmhd));
  tcmi->setFontName("Lucida Grande");
  new QtAtomHandler(&minf, qtFourCC("dhlr"), qtFourCC("alis"));
  auto* dref = new QtAtomDataRefHdr(new QtAtomHeader(qtFourCC("dinf"), &minf));
  auto* self = new QtAtomDataAlias(dref);
  self->setFlags(QtAtomRefBase::selfReference);
  dref->setCount(dref->getCount() + 1);
}

}  // namespace qttctrack_detail

uint32_t QtTcHandler::createAtoms(bool force, QtResizeAction* action) const {
  using namespace qttctrack_detail;
  if (m_owner.getNumClips() == 0) return failed;
  QuicktimeMediaObj& obj = m_owner.getNativeObj();
  QtAtomRoot const* root = obj.getRootLocked();
  if (!root) return pending;
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*root);
  if (!moov) return failed;
  bool relocate = growthNeedsRelocation(*root, *moov);
  if (relocate && !force) return pending;

  QtSampleTable const& video = m_owner.getStbl();
  if (!video.valid()) return failed;
  BaseQtAtom const* trak = video.getMdia()->getParent();
  QtAtomTrakHdr const* videoTkhd = trak ? QtAtomIO::findTrackHeader(*trak) : nullptr;
  QtAtomMediaHdr const* videoMdhd = videoTkhd ? QtAtomIO::findMediaHeader(*video.getMdia()) : nullptr;
  if (!videoMdhd) return failed;

  QtAtomTrakRef const* tref = QtTablePaths::findTrackRef(*trak);
  // A new reference grows the video "trak", which moves the paged tables
  // stored behind it.
  if ((!tref || !tref->hasOpenSlots(tmcdType)) && trak->hasDownstreamVirtualChildren()) {
    if (!force) return pending;
    if (root->hasEverBeenSaved()) relocate = true;
  }
  // The timecode sample goes behind the media data before the movie atom
  // moves there: taken afterwards it would land behind the moved atom,
  // which would then have to move a second time as it grows.
  QtChunkAllocator::Chunk chunk;
  if (relocate) {
    chunk = obj.getChunkAllocator().alloc(timecodeBytes, root);
    if (chunk.size < timecodeBytes) return failed;
    moov->relocate();
  }
  if (!tref) tref = new QtAtomTrakRef(trak);

  auto* tcTrak = new QtAtomHeader(qtFourCC("trak"), moov);
  auto* tkhd = new QtAtomTrakHdr(tcTrak);
  tkhd->setTimeNow();
  tref->addTrackId(tmcdType, tkhd->allocTrackId());
  auto* elst = new QtAtomEditList(new QtAtomHeader(qtFourCC("edts"), tcTrak), 1);
  auto* mdia = new QtAtomHeader(qtFourCC("mdia"), tcTrak);
  auto* mdhd = new QtAtomMediaHdr(mdia);
  new QtAtomHandler(mdia, qtFourCC("mhlr"), tmcdType);
  auto* minf = new QtAtomHeader(qtFourCC("minf"), mdia);
  createTimecodeMinf(*minf);
  auto* stbl = new QtAtomHeader(qtFourCC("stbl"), minf);
  auto* stsd = new QtAtomSampleDesc(stbl);
  auto* stts = new QtAtomSampleTime(stbl);
  auto* stsc = new QtAtomSampleChunk(stbl);
  auto* stsz = new QtAtomSampleSize(stbl);
  auto* stco = new QtAtomSampleChunkOff(stbl, qtFourCC("stco"));
  QtTimecodeSampleDesc* desc = stsd->addTimecodeDesc();
  // The handler is used through const paths; binding it to its track is
  // its own state.
  QtTcHandler& self = const_cast<QtTcHandler&>(*this);
  self.m_tkhd = tkhd;
  self.m_mdhd = mdhd;
  self.m_elst = elst;
  self.m_desc = desc;
  self.m_sampleTable.setMdia(mdia);
  if (!desc || !m_sampleTable.valid()) return failed;

  unsigned const ticks = m_owner.getClip(0)->getTicksPerSample() ? m_owner.getClip(0)->getTicksPerSample() : 1u;
  unsigned const timeScale = videoMdhd->getTimeScale();
  desc->set(desc->getFlags(), timeScale, ticks, desc->getNumFrames());
  stts->addSamples(1, ticks);
  stsz->setFixed(timecodeBytes, 1);
  QtSampleLocation one(0ull, timecodeBytes, 0, 1);
  one.descIndex = 1;
  if (!stsc->addSamples(one)) return failed;

  QtTreeSize const applied = root->recalcOffset(QtTreeSize(true));
  if (action) *action = relocate || !applied.moved ? QtResizeAction::resize : QtResizeAction::relocate;

  if (!relocate) chunk = obj.getChunkAllocator().alloc(timecodeBytes, root);
  if (chunk.size < timecodeBytes) return failed;
  stco->createOffsets(chunk.offset, *stts, *stsc, *stsz);

  update(*videoTkhd, *videoMdhd);
  QtAtomSampleTime const* videoStts = video.getStts();
  unsigned const frame =
      videoStts && videoStts->getNumEntries() && videoStts->at(0).duration ? videoStts->at(0).duration : ticks;
  FixedPoint<16u> const frames = FixedPoint<16u>(timeScale) / frame;
  desc->set(desc->getFlags(), timeScale, frame, frames.round().uintValue());
  // The tree has grown: the next header update must write it.
  m_owner.markModified(true);
  return idle;
}
