// The timecode track of a video track: bound when a movie is read, read
// and written through its "tmcd" description, kept in step with the video
// track's headers, and held pending while a writer has no tree to put it in.
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtframes/qttimecodesamples.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"

bool QtTcHandler::init(QtTrackProto& proto) {
  m_tkhd = proto.m_tkhd;
  m_mdhd = proto.m_mdhd;
  BaseQtAtom const* trak = m_tkhd ? m_tkhd->getParent() : nullptr;
  BaseQtAtom const* edts = trak ? QtAtomIO::findEditTs(*trak) : nullptr;
  m_elst = edts ? QtTablePaths::findEditList(*edts) : nullptr;
  m_sampleTable = proto.m_sampleTable;
  m_desc = nullptr;
  if (m_sampleTable.valid() && m_sampleTable.getStsd()) m_desc = m_sampleTable.getStsd()->getTimecodeDesc(1);
  return m_desc != nullptr;
}

bool QtTcHandler::getTc(QtTimeCode& out) const {
  if (!m_sampleTable.valid() || !m_desc) {
    if (m_state != pending) return false;
    out = m_pending;
    return true;
  }
  QtTimeCode const* tc = QtTimecodeSamples::getTimecode(*m_desc, m_sampleTable, 0);
  if (!tc) return false;
  m_pending = *tc;
  out = *tc;
  return true;
}

uint32_t QtTcHandler::setTc(QtTimeCode const& tc) const {
  m_pending = tc;
  if (!m_desc) {
    m_state = createAtoms(false, nullptr);
    if (m_state != idle) return m_state;
  }
  m_state = m_desc && m_desc->setTimecode(tc) ? idle : failed;
  return m_state;
}

QtResizeAction QtTcHandler::addTcTrack() const {
  QtResizeAction action;
  if (m_state != pending) return action;
  m_state = createAtoms(true, &action);
  if (m_state == idle) m_state = m_desc && m_desc->setTimecode(m_pending) ? idle : failed;
  return action;
}

void QtTcHandler::dropAtoms() {
  // The timecode the track was made with, or last read, is the pending
  // one: setTc and getTc keep it.
  if (m_desc) m_state = pending;
  m_tkhd = nullptr;
  m_mdhd = nullptr;
  m_elst = nullptr;
  m_desc = nullptr;
  m_sampleTable.setMdia(nullptr);
}

void QtTcHandler::update(QtAtomTrakHdr const& videoTkhd, QtAtomMediaHdr const& videoMdhd) const {
  if (m_mdhd) {
    m_mdhd->updateFrom(videoMdhd);
    QtAtomHeader const* mdia = m_sampleTable.getMdia();
    QtAtomSampleTime const* stts = mdia ? QtTablePaths::findSampleTime(*mdia) : nullptr;
    // The one timecode sample lasts as long as the video media.
    if (stts && stts->getNumEntries() != 0) stts->setRunDuration(0, videoMdhd.getDuration());
  }
  if (m_tkhd) m_tkhd->updateFrom(videoTkhd);
  if (m_elst) m_elst->updateFrom(videoTkhd);
}
