// The prototypes a movie being read is assembled from: per "trak" of the
// tree its handler subtype, header atoms, sample table and clips with their
// edit lists, gathered before any track description exists.
#pragma once

#include <cstdint>
#include <vector>

#include "mediarecords.h"
#include "mediatypes.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtframes/qtsampletable.h"

class MediaMovieDesc;
class QtAtomApertDimensions;
class QtAtomMediaHdr;
class QtAtomTrakHdr;
class QtAtomTrakRef;
class QtSampleDesc;

class QtTrackProto {
public:
  // A run of the track's media under one sample description.
  class Clip {
  public:
    Clip() = default;
    Clip(Clip const& other);
    Clip& operator=(Clip const& other);
    ~Clip() = default;

    uint32_t m_descIndex = 1;             // 1-based; 1 for a clip of empty edits
    unsigned long long m_length = 0;      // samples over all its edits
    unsigned long long m_tail = 0;        // media after a lone edit (one clip, one edit)
    bool m_empty = false;                 // holds an empty edit
    QtAtomHeader const* m_mdia = nullptr;
    QtSampleDesc const* m_sampleDesc = nullptr;
    std::vector<MediaEditDesc> m_edits;
  };

  QtTrackProto() : m_sampleTable(nullptr) {}
  // The atoms belong to the tree and are shared by the copies; the sample
  // table is copied (its own spare edit list, if any, is not shared).
  QtTrackProto(QtTrackProto const& other);
  QtTrackProto& operator=(QtTrackProto const& other);
  ~QtTrackProto();

  // Fills the prototype from a track's atoms and cuts its edits into clips,
  // a new clip wherever the sample description changes.
  void init(MediaMovieDesc const& movie, QtAtomTrakHdr const& tkhd, QtAtomHeader const& mdia,
            QtAtomIdType handlerType, QtSampleTable const& table);
  // Reports an edit whose rate is not 1.0 (raw 16.16); it is played at 1.0.
  void rateError(unsigned rate) const;

  // The track's display aspect ratio from its video description and clean
  // aperture; unknown until the track assembly reads it.
  MediaAspectRatio getAspectRatio() const;
  // An MPEG video track in the layout of old QuickTime MPEG movies.
  bool isOldStyleQTMpeg() const;

  std::vector<Clip> m_clips;
  QtAtomIdType m_handlerType = 0;        // "vide", "soun" or "tmcd"
  bool m_hasEmptyEdit = false;
  QtAtomTrakRef const* m_tref = nullptr;
  QtAtomMediaHdr const* m_mdhd = nullptr;
  QtAtomTrakHdr const* m_tkhd = nullptr;
  QtAtomApertDimensions const* m_clef = nullptr;
  QtSampleTable m_sampleTable;
};

// The tables of a track laid out as old QuickTime MPEG movies were: a
// zero-based sync table and an edit list that is empty or starts at media
// time 0.
bool qtOldStyleMpegTables(QtSampleTable const& table);

// What a movie time scale of 0 (a damaged header) is taken as: the scale
// the system writes. Every movie time divides by the movie time scale.
constexpr unsigned qtDefaultMovieTimeScale = 600;

// The long-GOP MPEG-2 video formats (HDV, XDCAM, IMX and plain "mpeg").
bool qtIsLongGopMpegFormat(QtAtomIdType format);

class QtAtomCompTime;

// The composition time (media ticks, 0 when below) of a track's first
// picture in presentation order, each sample lasting ticks: where an edit
// that shows every picture starts. The writer starts a track's first edit
// there and the reader takes it back off.
unsigned qtFirstShownTime(QtAtomCompTime const& ctts, unsigned ticks);

// The time (media ticks) at which the last picture shown of a track of
// samples pictures ends, each sample lasting ticks: the largest decode
// time plus composition offset, plus ticks. A picture shown last is among
// the last samples decoded (as far back as coding reorders).
unsigned long long qtLastShownEnd(QtAtomCompTime const& ctts, unsigned ticks, unsigned long long samples);

// One prototype per "trak" of the tree, in tree order.
class QtMovieProto {
public:
  // One prototype per "trak"; tracks that are not video, sound or
  // timecode, or whose tables are unusable, keep an empty prototype.
  QtMovieProto(MediaMovieDesc const& movie, BaseQtAtom const* root);
  ~QtMovieProto();
  QtMovieProto(QtMovieProto const&) = delete;
  QtMovieProto& operator=(QtMovieProto const&) = delete;

  // Tracks with clips that are not timecode tracks; 0: nothing to assemble.
  unsigned getNumTracks() const { return m_numTracks; }
  std::vector<QtTrackProto> const& getTracks() const { return m_tracks; }
  bool isOldStyleQTMpeg() const;
  // The prototype whose track header carries this track id; null when none.
  QtTrackProto* getNativeTrack(unsigned trackId);
  // A movie another tool wrote: its edits are presentation times, and each
  // clip starts at the first sample its edits present.
  bool isForeign() const { return m_foreign; }

private:
  unsigned m_numTracks = 0;
  bool m_foreign = false;
  std::vector<QtTrackProto> m_tracks;
};
