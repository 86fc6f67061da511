// Track prototypes: their copies, and the movie's list of them.
#include "quicktime/qtmedia/qtmovieproto.h"

#include "quicktime/qtatoms/qtheaderatoms.h"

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

MediaAspectRatio QtTrackProto::getAspectRatio() const { return aspectUnknown; }

bool QtTrackProto::isOldStyleQTMpeg() const { return false; }

QtMovieProto::QtMovieProto(MediaMovieDesc const&, BaseQtAtom const*) {}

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
