// Pairing of DV clips: the audio of a DV recording lives in the video
// frames, so the audio clip follows the chunks of its video clip.
#include "mediatrackdesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"

bool QtMediaClipDesc::canHaveSlave() const {
  return getNativeTrack().getType() == dataTypeVideo && getEncoding() == encodingDv;
}

bool QtMediaClipDesc::canBeSlave() const {
  return getNativeTrack().getType() == dataTypeAudio && getEncoding() == encodingDv;
}

QtMediaClipDesc* QtMediaClipDesc::findPair() const {
  if (getEncoding() != encodingDv) return nullptr;
  QuicktimeMediaObj const& obj = getNativeTrack().getNativeObj();
  QtMediaTrackDesc const& own = getNativeTrack();
  MediaDataType const type = own.getType();
  for (unsigned t = 0; t < obj.getNumTracks(); ++t) {
    QtMediaTrackDesc const* track = obj.getNativeTrack(t);
    if (!track || track == &own || track->getNumClips() <= m_index) continue;
    if (track->getType() == type || track->getType() == 0) continue;
    QtMediaClipDesc* clip = track->getQtClip(m_index);
    if (clip && clip->getEncoding() == encodingDv && clip->getMediaId() == getMediaId()) return clip;
  }
  return nullptr;
}

namespace qtdvpair_detail {

// Resolves the pair once, trying the slave role first or the master role
// first; a DV clip has only one of the two.
void resolve(QtMediaClipDesc const& clip, uint32_t& state, QtMediaClipDesc*& partner, bool slaveFirst) {
  if (state != QtMediaClipDesc::pairUnknown) return;
  for (int pass = 0; pass < 2; ++pass) {
    bool const asSlave = (pass == 0) == slaveFirst;
    if (asSlave ? !clip.canBeSlave() : !clip.canHaveSlave()) continue;
    QtMediaClipDesc* found = clip.findPair();
    if (!found) continue;
    state = asSlave ? QtMediaClipDesc::pairSlave : QtMediaClipDesc::pairMaster;
    partner = found;
    found->pairWith(clip.nonConst(), asSlave ? QtMediaClipDesc::pairMaster : QtMediaClipDesc::pairSlave);
    return;
  }
  state = QtMediaClipDesc::pairNone;
}

}  // namespace qtdvpair_detail

void QtMediaClipDesc::pairWith(QtMediaClipDesc& partner, PairState state) {
  m_pairState = state;
  m_partner = &partner;
}

MediaClipDesc const* QtMediaClipDesc::getMasterClip() const {
  qtdvpair_detail::resolve(*this, m_pairState, m_partner, true);
  return m_pairState == pairSlave ? m_partner : nullptr;
}

MediaClipDesc const* QtMediaClipDesc::getSlaveClip() const {
  qtdvpair_detail::resolve(*this, m_pairState, m_partner, false);
  return m_pairState == pairMaster ? m_partner : nullptr;
}

bool QtMediaClipDesc::isSlave() const {
  if (m_pairState == pairUnknown) getMasterClip();
  return m_pairState == pairSlave;
}
