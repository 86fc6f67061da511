// PCM buffers: construction, references, storage and size changes, chain
// links.
#include "audio/pcmaudiobuf.h"

#include <cstdlib>
#include <cstring>

#include "audio/audiobufferlist.h"
#include "foundation/messages.h"

// Constant-initialised, so buffers made by other units' initialisers see
// the right order whatever the order of initialisation.
AudioEndianness PcmAudioBuf::s_procEndian = AudioLsbFirst;

// Fixes the processor order at static initialisation; the library runs on
// little-endian processors only.
struct InitLittleEndian {
  InitLittleEndian() { PcmAudioBuf::s_procEndian = AudioLsbFirst; }
};
static InitLittleEndian initLittleEndian;

// Records only the format; no storage is touched. It must run before any byte count is taken,
// since frameSize() multiplies these fields.
void PcmAudioBuf::init(unsigned rate, unsigned bits, unsigned ch, AudioEndianness e) {
  sampleRate = rate;
  bitsPerSample = bits;
  channels = ch;
  endian = e;
}

PcmAudioBuf::PcmAudioBuf(AllocType type) : allocType(type) { endian = s_procEndian; }

PcmAudioBuf::PcmAudioBuf(AllocType type, unsigned rate, unsigned bits, unsigned ch, unsigned samples,
                         AudioEndianness e)
    : allocType(type) {
  // The format comes first because the size check below depends on it: 480 frames of 2 channels at
  // 24 bits give 480 * 6 = 2880 bytes.
  init(rate, bits, ch, e);
  // Frames whose bytes exceed the bound get no storage: the size is
  // counted in 64 bits and refused before anything is allocated.
  unsigned long long bytes = getNumSampleBytes(static_cast<unsigned long long>(samples));
  if (bytes > AudioStreamDesc::kMaxBufferBytes) {
    errorMsg("PcmAudioBuf: %u frames of %u channels of %u bits take %llu bytes, above the limit of %llu\n", samples,
             ch, bits, bytes, AudioStreamDesc::kMaxBufferBytes);
    return;
  }
  // The frame count is set only once the storage exists, so a failed allocation leaves a buffer of
  // 0 frames.
  if (allocOwn(static_cast<unsigned>(bytes))) numSamples = samples;
}

PcmAudioBuf::PcmAudioBuf(AllocType type, AudioStreamDesc const& d)
    : PcmAudioBuf(type, d.sampleRate, d.bitsPerSample, d.channels, d.numSamples, d.endian) {}

PcmAudioBuf::PcmAudioBuf(AllocType type, unsigned char* data, unsigned rate, unsigned bits, unsigned ch,
                         unsigned samples, AudioEndianness e)
    : allocType(type) {
  init(rate, bits, ch, e);
  // Memory whose size a 32-bit count cannot give is not taken.
  unsigned long long bytes = getNumSampleBytes(static_cast<unsigned long long>(samples));
  if (!data || bytes > 0xFFFFFFFFull) return;
  buffer = data;
  // Marks the memory as borrowed, which makes freeOwnStorage() drop the pointer without freeing
  // it.
  callerMemory = 1;
  numAllocBytes = static_cast<unsigned>(bytes);
  numSamples = samples;
}

PcmAudioBuf::~PcmAudioBuf() {
  // Each buffer owns the chain behind it; unlink it first so that a long
  // chain is freed without deep recursion.
  PcmAudioBuf* p = next;
  next = nullptr;
  while (p) {
    PcmAudioBuf* after = p->next;
    // With its link cut, the deleted buffer's own destructor finds no chain, so the loop does all
    // the walking.
    p->next = nullptr;
    delete p;
    p = after;
  }
  freeOwnStorage();
}

PcmAudioBuf* PcmAudioBuf::create() { return new PcmAudioBuf(AllocHeap); }

PcmAudioBuf* PcmAudioBuf::create(unsigned rate, unsigned bits, unsigned ch, unsigned samples, AudioEndianness e) {
  return new PcmAudioBuf(AllocHeap, rate, bits, ch, samples, e);
}

PcmAudioBuf* PcmAudioBuf::create(AudioStreamDesc const& d) { return new PcmAudioBuf(AllocHeap, d); }

PcmAudioBuf* PcmAudioBuf::create(unsigned char* data, unsigned rate, unsigned bits, unsigned ch, unsigned samples,
                                 AudioEndianness e) {
  return new PcmAudioBuf(AllocHeap, data, rate, bits, ch, samples, e);
}

// fetch_sub gives the count before the decrement, so exactly one caller sees it reach 0. A pool
// takes precedence over the allocation type: a heap buffer with an owner list is handed back to
// it, not deleted.
int PcmAudioBuf::release() {
  int n = refCount.fetch_sub(1) - 1;
  if (n > 0) return n;
  if (ownerList) {
    ownerList->appendToList(this);
  } else if (allocType == AllocHeap) {
    delete this;
  }
  // A literal 0, because this object may already be deleted here and no member can be read.
  return 0;
}

// Can be called repeatedly, as the pointer is null after the first call. The frame count and raw
// size stay as they were, so callers that go on using the buffer must set them.
void PcmAudioBuf::freeOwnStorage() {
  if (buffer && !callerMemory) free(buffer);
  buffer = nullptr;
  numAllocBytes = 0;
  callerMemory = 0;
}

// Own storage of exactly size bytes in place of whatever was there; false
// (nothing changed) when the memory cannot be had.
bool PcmAudioBuf::allocOwn(unsigned size) {
  // malloc(0) may return null, which would look like a failure; one byte is asked for instead.
  unsigned char* p = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (!p) return false;
  freeOwnStorage();
  buffer = p;
  numAllocBytes = size;
  return true;
}

// A raw size of 0 means none is set, and the size then follows from the frames.
unsigned PcmAudioBuf::getNumSampleBytes() const {
  return numRawSampleBytes ? numRawSampleBytes : numSamples * frameSize();
}

// Example: 10 raw bytes of 16-bit stereo (4-byte frames) hold 2 whole frames, even when numSamples
// is 3.
unsigned PcmAudioBuf::getNumHeldSamples() const {
  unsigned frame = frameSize();
  if (frame == 0) return 0;
  unsigned long long bytes =
      numRawSampleBytes ? numRawSampleBytes : getNumSampleBytes(static_cast<unsigned long long>(numSamples));
  if (bytes > numAllocBytes) bytes = numAllocBytes;
  unsigned long long whole = bytes / frame;
  return whole < numSamples ? static_cast<unsigned>(whole) : numSamples;
}

// Storage is replaced only when too small, or when ForceAlloc meets caller memory. Own storage
// that is large enough stays in place, so shrinking never frees anything.
bool PcmAudioBuf::setNumSampleBytes(unsigned size, Preservation p, AllocChange c) {
  bool replace = numAllocBytes < size || (c == ForceAlloc && callerMemory);
  if (replace) {
    if (callerMemory && c == KeepAlloc) return false;
    if (size > AudioStreamDesc::kMaxBufferBytes) {
      errorMsg("PcmAudioBuf: storage of %u bytes is above the limit of %llu\n", size, AudioStreamDesc::kMaxBufferBytes);
      return false;
    }
    // The old storage is left alone until the new block is there, so a failure changes nothing.
    unsigned char* fresh = static_cast<unsigned char*>(malloc(size ? size : 1));
    if (!fresh) return false;
    if (p == PreserveData && buffer && numAllocBytes) {
      unsigned keep = getNumSampleBytes();
      // setBitsPerSample() records the new width before resizing, so the computed size can exceed
      // the old storage: 100 mono frames going from 16 to 24 bits count as 300 bytes where 200
      // exist.
      if (keep > numAllocBytes) keep = numAllocBytes;
      if (keep > size) keep = size;
      memcpy(fresh, buffer, keep);
    }
    freeOwnStorage();
    buffer = fresh;
    numAllocBytes = size;
  }
  unsigned frame = frameSize();
  // A partial frame at the end is not counted: 10 bytes with 4-byte frames give 2 frames.
  numSamples = frame ? size / frame : 0;
  numRawSampleBytes = 0;
  return true;
}

bool PcmAudioBuf::setNumRawSampleBytes(unsigned size, Preservation p, AllocChange c) {
  if (!setNumSampleBytes(size, p, c)) return false;
  // Must follow the resize, which clears the raw size.
  numRawSampleBytes = size;
  return true;
}

bool PcmAudioBuf::setNumSamples(unsigned n, Preservation p, AllocChange c) {
  unsigned long long bytes = getNumSampleBytes(static_cast<unsigned long long>(n));
  // Refused before the cast below could cut the size down to a small, wrong value.
  if (bytes > 0xFFFFFFFFull) return false;
  return setNumSampleBytes(static_cast<unsigned>(bytes), p, c);
}

bool PcmAudioBuf::setBitsPerSample(unsigned bits, Preservation p, AllocChange c) {
  unsigned old = bitsPerSample;
  // The new width has to be in place first because setNumSamples() sizes the storage through
  // frameSize(); it is put back if the resize fails.
  bitsPerSample = bits;
  if (bits < old) return true;
  unsigned frames = numSamples;
  if (!setNumSamples(frames, p, c)) {
    bitsPerSample = old;
    return false;
  }
  // With 0 channels the frame size is 0 and the resize leaves no frames, so the saved count is
  // restored.
  numSamples = frames;
  return true;
}

// Own storage is freed before p is taken, so p must not point into it. The caller keeps ownership
// and must keep the memory alive while the buffer uses it.
void PcmAudioBuf::useCallerMemory(void* p, unsigned len) {
  freeOwnStorage();
  buffer = static_cast<unsigned char*>(p);
  callerMemory = p ? 1 : 0;
  numAllocBytes = p ? len : 0;
}

unsigned PcmAudioBuf::setBuf(void* p, unsigned len) {
  useCallerMemory(p, len);
  unsigned frame = frameSize();
  numSamples = frame ? numAllocBytes / frame : 0;
  return numSamples;
}

unsigned PcmAudioBuf::setRawBuf(void* p, unsigned len) {
  useCallerMemory(p, len);
  numRawSampleBytes = numAllocBytes;
  return numSamples;
}

unsigned PcmAudioBuf::removeSamples(unsigned n) {
  if (n > numSamples) n = numSamples;
  if (n == 0) return 0;
  unsigned frame = frameSize();
  unsigned total = numSamples * frame;
  if (total > numAllocBytes) total = numAllocBytes;
  unsigned skip = n * frame;
  // The regions may overlap, hence memmove. Dropping 2 of 5 frames of 4 bytes moves the last 12
  // bytes to the front.
  if (skip < total) memmove(buffer, buffer + skip, total - skip);
  numSamples -= n;
  return n;
}

// The buffer must not be linked elsewhere, since its own link is cleared first. Finding the tail
// walks the whole chain.
PcmAudioBuf* PcmAudioBuf::appendTo(PcmAudioBuf*& head) {
  next = nullptr;
  if (!head) {
    head = this;
    return this;
  }
  PcmAudioBuf* p = head;
  while (p->next) p = p->next;
  p->next = this;
  return this;
}

PcmAudioBuf* PcmAudioBuf::prependTo(PcmAudioBuf*& head) {
  next = head;
  head = this;
  return this;
}

PcmAudioBuf* PcmAudioBuf::removeFrom(PcmAudioBuf*& head) {
  // Walking the links rather than the buffers lets the head and a middle entry be unlinked by the
  // same assignment.
  for (PcmAudioBuf** link = &head; *link; link = &(*link)->next) {
    if (*link == this) {
      *link = next;
      break;
    }
  }
  next = nullptr;
  return this;
}
