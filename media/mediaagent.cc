/*
 * Answers queries put to a media agent, renders agents and red zones as short text, and manages
 * the byte buffers that hold samples. In MediaIoBuf all allocation goes through resize, which
 * reports failure by returning false, while freeBuf deletes owned memory and merely lets go of any
 * other kind. Copying and MediaSampleBuf build on resize, so their results follow its rules.
 */
#include "mediaagent.h"

#include <cstring>
#include <new>

#include "media/boundedtext.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"

// Constant-initialised, so it is usable from any static initialiser.
constinit NullMediaAgent const MediaAgent::s_nullAgent(nullptr);

NullMediaAgent::~NullMediaAgent() = default;

GenericProperty<MediaAgentPropId> NullMediaAgent::getProperty(MediaAgentPropId) const {
  return GenericProperty<MediaAgentPropId>();
}

bool NullMediaAgent::setProperty(GenericProperty<MediaAgentPropId> const&) { return false; }

bool MediaAgent::askAdjustedOffsets() const {
  GenericProperty<MediaAgentPropId> p = agent_->getProperty(agentPropNeedsAdjustedOffsets);
  // The id is compared first, so value() is dereferenced only when the agent answered with this
  // property.
  return p.propId() == agentPropNeedsAdjustedOffsets && *static_cast<unsigned char const*>(p.value()) != 0;
}

AutoPtr<char> MediaAgent::toString() const {
  BoundedText<128> text;
  if (isToken()) text.add("{tok=%p}", token_);
  else text.add("%p", static_cast<void const*>(agent_));
  return text.release();
}

// ---------------------------------------------------------------------------
// MediaIoBuf

MediaIoBuf::MediaIoBuf(MediaIoBuf const& o) {
  if (resize(o.size_, discardContents, allowAllocChange) && size_) std::memcpy(mem_, o.mem_, size_);
}

MediaIoBuf& MediaIoBuf::operator=(MediaIoBuf const& o) {
  if (&o == this) return *this;
  // If resize refuses, the old contents and size stay as they were.
  if (resize(o.size_, discardContents, allowAllocChange) && size_) std::memcpy(mem_, o.mem_, size_);
  return *this;
}

MediaIoBuf::~MediaIoBuf() { freeBuf(); }

bool MediaIoBuf::resize(unsigned n, Preservation keep, AllocChange change) {
  bool external = allocType_ == allocExternal;
  // External memory is reused only under keepAllocation; otherwise even a fitting request moves to
  // owned memory.
  if (capacity_ >= n && (!external || change == keepAllocation)) {
    size_ = n;
    return true;
  }
  if (external && change == keepAllocation) return false;
  if (n > kMaxSize) return false;
  unsigned char* mem = new (std::nothrow) unsigned char[n ? n : 1];
  if (!mem) return false;
  if (keep == preserveContents && mem_) {
    // Copies by capacity, not size_: with capacity 100 and size_ 40, growing to 200 carries over
    // 100 bytes.
    unsigned old = capacity_ < n ? capacity_ : n;
    if (old) std::memcpy(mem, mem_, old);
  }
  if (!external) delete[] mem_;
  mem_ = mem;
  capacity_ = size_ = n;
  allocType_ = allocOwned;
  return true;
}

void MediaIoBuf::setBuf(unsigned char* p, unsigned n, AllocType t) {
  // Passing the current pointer again changes just its size and ownership; freeing it first would
  // leave mem_ dangling.
  if (p != mem_) {
    freeBuf();
    mem_ = p;
  }
  capacity_ = size_ = n;
  allocType_ = t;
}

void MediaIoBuf::freeBuf() {
  if (allocType_ == allocOwned) delete[] mem_;
  mem_ = nullptr;
  capacity_ = size_ = 0;
  allocType_ = allocOwned;
}

// ---------------------------------------------------------------------------

MediaSampleBuf::MediaSampleBuf(MediaClipDesc const& clip) : param(clip), isMpegClip(isMpeg(clip.getEncoding())) {
  // The cast makes the whole product 64-bit, so a large clip cannot wrap to a small size before
  // the limit check.
  unsigned long long bytes = static_cast<unsigned long long>(bytesPerSample(clip.getMaxBitsPerSample())) *
                             clip.getMinSamples() * clip.getChannels();
  // Above the growth limit the buffer stays empty.
  if (bytes <= kMaxSize) resize(static_cast<unsigned>(bytes), discardContents, keepAllocation);
}

MediaSampleBuf::~MediaSampleBuf() = default;

AutoPtr<char> MediaRedZone::toString() const {
  BoundedText<64> text;
  switch (type_) {
    case zoneBytes: text.add("%llu bytes", bytes_); break;
    case zoneWholeFile: text.add("%llu whole file", bytes_); break;
    default: text.add("?redZone=%d", static_cast<int>(type_)); break;
  }
  return text.release();
}
