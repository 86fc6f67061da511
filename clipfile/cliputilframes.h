// Black and repeat util frames.
//
// A player that cannot or must not show a clip's own frame shows a util
// frame instead: a black frame, or (for MPEG-family video) a forward repeat
// that makes the decoder show its previous picture again. A util frame is
// made once per kind of clip and buffer-reservation source, kept in server
// buffers in a process-wide table, and named by a 32-bit id that the player
// and the recorder pass around instead of the buffer.
//
// The table is shared by the players' and recorders' threads. It has a lock
// of its own, which is not held while a frame is made: when two threads make
// the same frame at once, the first entry wins and the other releases its
// buffer. An entry is never replaced or removed; an entry without a buffer
// records that making the frame failed, so it is not tried again.
#pragma once

#include <cstdint>

#include "streams/obuf.h"
#include "vidfmt.h"

class MediaClipDesc;
struct ClipMediaDesc;

enum ClipUtilFrameType : uint32_t { clipUtilFrameBlack = 1, clipUtilFrameRepeat = 2 };
// "black", "repeat", "??" for any other value.
char const* getName(ClipUtilFrameType type);

// Bit 0 the KLV flag, bits 1 to 3 the type, 4 to 15 the reservation source
// (low 12 bits), 16 to 31 the clip's parameter id (low 16 bits). All ones
// means no frame.
typedef uint32_t ClipUtilFrameId;
constexpr ClipUtilFrameId kNoClipUtilFrame = 0xFFFFFFFFu;

class ClipUtilFrameIdRec {
public:
  ClipUtilFrameIdRec(vendrix_obSourceId_t source, unsigned paramId, ClipUtilFrameType type, bool klv)
      : m_id((paramId & 0xFFFFu) << 16 | (source & 0xFFFu) << 4 | (static_cast<uint32_t>(type) & 7u) << 1 |
             (klv ? 1u : 0u)) {}
  explicit ClipUtilFrameIdRec(ClipUtilFrameId id) : m_id(id) {}
  ClipUtilFrameIdRec(ClipUtilFrameIdRec const&) = default;
  ClipUtilFrameIdRec& operator=(ClipUtilFrameIdRec const&) = default;

  ClipUtilFrameId id() const { return m_id; }
  bool klv() const { return (m_id & 1u) != 0; }
  ClipUtilFrameType type() const { return static_cast<ClipUtilFrameType>((m_id >> 1) & 7u); }
  vendrix_obSourceId_t obSourceId() const { return (m_id >> 4) & 0xFFFu; }
  unsigned paramId() const { return m_id >> 16; }

private:
  ClipUtilFrameId m_id;
};

// One entry of the table: the id and the buffer holding the encoded frame,
// or null. Copies take a further reference to the buffer; destruction
// releases one.
class ClipUtilFrame {
public:
  explicit ClipUtilFrame(ClipUtilFrameIdRec rec) : m_rec(rec) {}
  // Takes over the caller's reference to buffer.
  ClipUtilFrame(ClipUtilFrameIdRec rec, vendrix_OBUF* buffer) : m_rec(rec), m_buffer(buffer) {}
  ClipUtilFrame(ClipUtilFrame const& o) : m_rec(o.m_rec), m_buffer(o.m_buffer ? obufDup(o.m_buffer) : nullptr) {}
  ClipUtilFrame& operator=(ClipUtilFrame const& o);
  ~ClipUtilFrame() { obufFree(m_buffer); }

  ClipUtilFrameIdRec const& getRec() const { return m_rec; }
  vendrix_OBUF* getBuffer() const { return m_buffer; }

private:
  ClipUtilFrameIdRec m_rec;
  vendrix_OBUF* m_buffer = nullptr;
};

// The table and its operations; the clip-file support object and CClipFile
// answer their util-frame calls with these.
namespace ClipUtilFrames {

// The id of a util frame of the clip, made on first request (with
// useTemplate from a fresh clip like this one, else from the clip itself).
// With trimSize, the trim size is stored there.
ClipUtilFrameId getUtilFrameId(MediaClipDesc const& clip, vendrix_obSourceId_t source, ClipUtilFrameType type,
                               bool klv, bool useTemplate, unsigned* trimSize);
// The frame's buffer, made on first request: a new reference for the
// caller, or null when the frame cannot be made.
vendrix_OBUF* getUtilFrame(MediaClipDesc const& clip, vendrix_obSourceId_t source, ClipUtilFrameType type, bool klv);
// A new reference to the buffer of a frame made before, or null.
vendrix_OBUF* getUtilFrame(ClipUtilFrameId id);
// Black only: the fixed sample size of the clip's lookup times the samples
// of one frame; 0 otherwise.
unsigned getTrimSize(MediaClipDesc const& clip, ClipUtilFrameType type);
// For a clip not made yet: the id of a frame of a clip made from the
// description at the frame rate (with the description's own source);
// kNoClipUtilFrame when no such clip can be made.
ClipUtilFrameId getUtilFrameId(ClipMediaDesc const& desc, VxFrameRate rate, ClipUtilFrameType type, bool klv,
                               unsigned* trimSize);
// Whether the table has an entry for the id (made, or failed).
bool hasEntry(ClipUtilFrameId id);

}  // namespace ClipUtilFrames
