// Taking a recorded request back when the bytes of its samples are refused.
// A record request lists its samples in the tables before the caller hands
// their bytes over; when the write of those bytes is refused, the samples
// would stay listed with whatever the file holds in their place (zeros).
// The last request a clip appended is taken back from every table, the edit
// list, the track's duration, the allocator and the clip's and track's
// lengths, so that the next request goes where it went. A request that is
// not the last one appended cannot be taken back: the movie then says so
// loudly and takes no more samples.
#include <memory>
#include <string>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtappendmark.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"

QtAppendMark::QtAppendMark(QtSampleTable const& table, unsigned duration, unsigned long long pad)
    : stts(table.getStts()->mark()),
      stsc(table.getStsc()->mark()),
      stszCount(table.getStsz()->getNumEntries()),
      stco(table.getStco()->mark()),
      trackDuration(duration),
      slavePad(pad) {
  if (QtAtomSampleSync const* s = table.getStss()) stss = s->mark();
  if (QtAtomSampleSync const* s = table.getStps()) stps = s->mark();
  if (QtAtomCompTime const* c = table.getCtts()) ctts = c->mark();
  if (QtAtomCompShift const* c = table.getCslg()) cslg = c->mark();
  QtAtomEditList const& elst = *table.getElst();
  edits.reserve(elst.size());
  for (unsigned i = 0; i < elst.size(); ++i) edits.push_back(elst[i]);
}

bool QtWriteCache::withdraw(QtSampleTable const& table, MediaSampleInMovie const& refused) {
  auto* clip = dynamic_cast<QtMediaClipDesc*>(m_bound);
  if (!clip || !table.valid()) return false;
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> lock(clip->getNativeTrack().getLok());
  if (!m_last) return false;
  QtAppendMark const& m = *m_last;
  if (refused.sample != m.sample || refused.sampleCount != m.count || !refused.numChunks ||
      refused.chunks[0].offset != m.offset)
    return false;
  // The audio of a DV pair lies in its video's chunks: the two go together
  // or not at all.
  if (clip->isSlave() || clip->getSlaveClip()) return false;
  QtAtomCompTime const* ctts = table.getCtts();
  if (ctts && !m.ctts.valid) return false;
  QtAtomEditList const* elst = table.getElst();
  BaseQtAtom const* trak = table.getMdia() ? table.getMdia()->getParent() : nullptr;
  QtAtomTrakHdr const* tkhd = trak ? QtAtomIO::findTrackHeader(*trak) : nullptr;
  if (!elst || !tkhd || elst->getCapacity() < m.edits.size()) return false;

  if (ctts && !ctts->rewind(m.ctts)) return false;
  if (QtAtomCompShift const* cslg = table.getCslg()) cslg->rewind(m.cslg);
  QtAtomSampleSize const* stsz = table.getStsz();
  if (QtAtomSampleDepend const* sdtp = table.getSdtp()) sdtp->clear(m.stszCount, stsz->getNumEntries());
  stsz->rewind(m.stszCount);
  if (QtAtomSampleSync const* stss = table.getStss()) stss->rewind(m.stss);
  if (QtAtomSampleSync const* stps = table.getStps()) stps->rewind(m.stps);
  table.getStco()->rewind(m.stco);
  table.getStsc()->rewind(m.stsc);
  table.getStts()->rewind(m.stts);
  elst->resize(static_cast<unsigned>(m.edits.size()));
  QtAtomEditList* edits = elst->write();
  for (unsigned i = 0; i < m.edits.size(); ++i) (*edits)[i] = m.edits[i];
  tkhd->setDuration(m.trackDuration);
  m_slavePad = m.slavePad;
  if (m_allocator.get()) m_allocator->takeBack(m.placed, m.placedCount);
  if (m_fileEnd) {
    std::lock_guard<std::mutex> hold(m_fileEnd->lock);
    if (m_fileEnd->end == m.placed.offset + m.placed.size) m_fileEnd->end = m.placed.offset;
  }
  m_last.reset();
  return true;
}

bool QtMediaLookup::withdraw(MediaSampleInMovie const& sample) {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m_clip.getNativeObj().getLok());
  if (!m_table || !m_table->valid() || !m_cache.getWrite().withdraw(*m_table, sample)) return false;
  m_recordedSamples -= m_lastSamples;
  m_recordedBytes -= m_lastBytes;
  m_lastSamples = m_lastBytes = 0;
  // Readers of the recording wait for it no more.
  m_essence.notifyWrite(sample);
  return true;
}

MediaRecordReq const* QtMediaTrackDesc::lastRecord(MediaSampleInMovie const& where) const {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  RecordMark const& m = m_recordMark;
  if (!m.valid || m.clip != where.clip || m.sample != where.sample || m.clip >= m_clips.size()) return nullptr;
  return m_clips[m.clip]->getNumEdits() == m.edits.size() ? &m.request : nullptr;
}

bool QtMediaTrackDesc::withdrawRecord(MediaSampleInMovie const& where) {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  if (!lastRecord(where)) return false;
  RecordMark& m = m_recordMark;
  QtMediaClipDesc& clip = *m_clips[m.clip];
  for (unsigned i = 0; i < m.edits.size(); ++i) *clip.getEdit(i) = m.edits[i];
  clip.setLength(m.clipLength);
  clip.setRollout(m.rollout);
  clip.setTargetRollout(m.targetRollout);
  updateDecodedLength(m.trackLength);
  m.valid = false;
  return true;
}

bool QuicktimeMediaObj::sizesSamplesOnWrite(MediaTrackDesc const& track) const {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  if (track.getObj() != this || !track.getNumClips()) return false;
  auto const* clip = dynamic_cast<QtMediaClipDesc const*>(track.getClip(track.getNumClips() - 1));
  if (!clip || clip->getEncoding() != encodingAvc || clip->isAvcIntraEssence()) return false;
  auto const* lookup = dynamic_cast<QtMediaLookup const*>(clip->getLookup());
  return lookup && lookup->getNalState() != 4;
}

bool QuicktimeMediaObj::writeAtFittedSize(QtMediaLookup& lookup, MediaSampleInMovie const& sample,
                                          std::vector<unsigned char> const& bytes, OpResult& result) {
  MediaSampleInMovie where;
  size_t size = 0;
  {
    VexmarPosix::ScopeLock<Lock> hold(m_lock);
    QtMediaTrackDesc* track = getNativeTrack(sample.track);
    MediaRecordReq const* last = track && sample.sampleCount == 1 ? track->lastRecord(sample) : nullptr;
    size = last ? lookup.fittedSize(bytes.data(), bytes.size()) : 0;
    if (!size || size == sample.info.getSize()) return false;
    MediaRecordReq again(*last);
    if (!lookup.withdraw(sample) || !track->withdrawRecord(sample)) return false;
    again.info.size = static_cast<uint32_t>(size);
    OpResult added;
    if (!track->addSamples(again, where, added)) {
      // Taken back and not listed again: nothing of it stays listed.
      result = added.failure() ? added
                               : OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, qtOpSubsystem,
                                          "the picture could not be listed again at its size with NAL lengths");
      return true;
    }
    added.discard();
  }
  std::vector<unsigned char> fitted(size);
  std::string why;
  if (!lookup.fitPart10To15(bytes.data(), bytes.size(), fitted.data(), why, size)) {
    FormatStr text("%s: AVC sample %llu with 3-byte start codes cannot be given 4-byte NAL lengths: %s",
                   PathParser::masked(getPath(nullptr)).get(), static_cast<unsigned long long>(sample.sample),
                   why.c_str());
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, qtOpSubsystem, text.get());
    withdrawRefused(where, result);
    return true;
  }
  result = MediaObj::vsWrite(where, MediaIoBuf(fitted.data(), static_cast<unsigned>(size)));
  if (result) {
    lookup.notifyWrite(where);
    writeHeaderAtBound(where.track);
  } else {
    withdrawRefused(where, result);
  }
  return true;
}

void QuicktimeMediaObj::withdrawRefused(MediaSampleInMovie const& sample, OpResult& result) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  QtMediaTrackDesc* track = getNativeTrack(sample.track);
  QtMediaLookup* lookup = getLookup(sample);
  // The tables go back only when the lengths can follow them.
  if (track && lookup && track->lastRecord(sample) && lookup->withdraw(sample) && track->withdrawRecord(sample)) {
    m_headerDirty = true;
    return;
  }
  FormatStr why("%s: track %u sample %llu stays listed without its bytes (its write was refused after later "
                "samples were recorded); the movie takes no more samples",
                PathParser::masked(getPath(nullptr)).get(), sample.track, static_cast<unsigned long long>(sample.sample));
  // The refusal's own cause comes first, here and in every later refusal
  // of the movie: what is listed without bytes only follows from it.
  OpResult::Note const* note = result.getNote();
  AutoPtr<char> const cause = note ? note->toBareString() : AutoPtr<char>();
  std::string const told = cause.get() && *cause.get() ? std::string(cause.get()) + "; " + why.get() : why.get();
  errorMsg("%s\n", told.c_str());
  if (m_lostSample.empty()) m_lostSample = told;
  std::string const suffix = std::string("; ") + why.get();
  result.appendNote(suffix.c_str());
}
