// The buffer pool and the buffer array.
#include "audio/audiobufferlist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/thread.h"

namespace {

// Copies the pieces of sgl back to back into dst, at most room bytes.
void gather(unsigned char* dst, unsigned long long room, simpleSgl_s const* sgl, unsigned n) {
  // Stops at whichever ends first, the list or the room. With room 12 and pieces of 8 and 6 bytes
  // it takes 8, then min(6, 4) = 4, so the last 2 bytes are dropped. Zero-length pieces are
  // skipped.
  unsigned long long at = 0;
  for (unsigned i = 0; i < n && at < room; ++i) {
    unsigned long long take = std::min<unsigned long long>(sgl[i].length, room - at);
    if (take) memcpy(dst + at, sgl[i].start, take);
    at += take;
  }
}

}  // namespace

AudioBufferList::AudioBufferList() = default;

AudioBufferList::AudioBufferList(AudioStreamDesc const& desc, unsigned max) : stream(desc) {
  if (max) maxBuffers = max;
}

AudioBufferList::~AudioBufferList() {
  // The free chain is owned through the buffers' links.
  delete freeHead;
}

void AudioBufferList::init(AudioStreamDesc const& desc, unsigned max) {
  stream = desc;
  if (max) maxBuffers = max;
}

// Recycles before it creates: a new buffer is made only while the free chain is empty and
// numCreated is below maxBuffers. At the limit it waits or gives up.
PcmAudioBuf* AudioBufferList::getBuf(bool wait) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(mutex);
  if (numCreated >= maxBuffers) {
    while (!freeHead) {
      // The mutex must be dropped before sleeping, since appendToList needs it to bring a buffer
      // back. The loop tests freeHead again after relocking because another waiting thread may
      // have taken that buffer first.
      hold.unlock();
      if (!wait) return nullptr;
      System::msSleep(1);
      hold.lock();
    }
  }
  if (freeHead) {
    --numFree;
    PcmAudioBuf* buf = freeHead;
    freeHead = buf->next;
    buf->next = nullptr;
    // An emptied chain must clear the tail too, or the next appendToList would link its buffer
    // behind one that is already handed out and leave freeHead null.
    if (!freeHead) freeTail = nullptr;
    // A recycled buffer gave up its last reference on the way into the chain, so the new holder's
    // reference is taken here.
    buf->preserve();
    return buf;
  }
  ++numCreated;
  PcmAudioBuf* buf = PcmAudioBuf::create(stream);
  buf->ownerList = this;
  return buf;
}

void AudioBufferList::appendToList(PcmAudioBuf* buf) {
  if (!buf) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(mutex);
  ++numFree;
  // The buffer becomes the end of the chain, so any old link has to go before the tail points at
  // it.
  buf->next = nullptr;
  if (freeTail) freeTail->next = buf;
  else freeHead = buf;
  freeTail = buf;
}

unsigned AudioBufferList::getNumCreated() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(mutex);
  return numCreated;
}

unsigned AudioBufferList::getNumFree() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(mutex);
  return numFree;
}

// Raw memory and placement new are used because every element takes constructor arguments. A block
// made here must therefore go back through freeArray, not delete[]. Zero elements give a null
// block, which freeArray accepts.
PcmAudioBuf* AudioBufferArray::makeBlock(AudioStreamDesc const& desc, unsigned n) {
  if (n == 0) return nullptr;
  void* raw = ::operator new(sizeof(PcmAudioBuf) * static_cast<size_t>(n));
  PcmAudioBuf* block = static_cast<PcmAudioBuf*>(raw);
  for (unsigned i = 0; i < n; ++i) new (&block[i]) PcmAudioBuf(PcmAudioBuf::AllocInArray, desc);
  return block;
}

AudioBufferArray::AudioBufferArray(AudioStreamDesc const& desc, unsigned n)
    : stream(desc), buffers(makeBlock(desc, n)), count(n), capacity(n) {}

// Passes capacity, not count: elements beyond size() are constructed as well and need their
// release and destructor.
AudioBufferArray::~AudioBufferArray() { freeArray(buffers, capacity); }

void AudioBufferArray::freeArray(PcmAudioBuf* block, unsigned n) {
  if (!block) return;
  for (unsigned i = 0; i < n; ++i) {
    block[i].release();
    block[i].~PcmAudioBuf();
  }
  ::operator delete(static_cast<void*>(block));
}

// Shrinking only lowers count. The surplus elements stay constructed with whatever they hold and
// reappear when the array grows again within its capacity. Growing past the capacity moves
// everything to a new block, so references to elements become invalid.
AudioBufferArray& AudioBufferArray::resize(unsigned n, PcmAudioBuf::Preservation p) {
  if (n > capacity) {
    PcmAudioBuf* fresh = makeBlock(stream, n);
    if (p == PcmAudioBuf::PreserveData) {
      for (unsigned i = 0; i < count; ++i) {
        // New elements start out with the format's own frame count, so they are emptied first;
        // otherwise the old frames would land behind those.
        fresh[i].setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
        fresh[i].appendFrom(buffers[i]);
      }
    }
    freeArray(buffers, capacity);
    buffers = fresh;
    capacity = n;
  }
  count = n;
  return *this;
}

// Returns n, the number of segments consumed, even when they were merged into one element or the
// copy could not be allocated; size() tells how many elements resulted.
unsigned AudioBufferArray::insertReference(simpleSgl_s* sgl, unsigned n) {
  unsigned frame = stream.getNumSampleBytes(1u);
  bool whole = frame != 0;
  unsigned long long total = 0;
  for (unsigned i = 0; i < n; ++i) {
    total += sgl[i].length;
    if (!frame || sgl[i].length % frame != 0 || sgl[i].length > 0xFFFFFFFFull) whole = false;
  }
  if (whole) {
    resize(n, PcmAudioBuf::DiscardData);
    for (unsigned i = 0; i < n; ++i) buffers[i].setBuf(sgl[i].start, static_cast<unsigned>(sgl[i].length));
    return n;
  }
  resize(1, PcmAudioBuf::DiscardData);
  // Only whole frames of the joined data are kept. With 4-byte frames, segments of 8 and 6 bytes
  // give 14 / 4 = 3 frames, or 12 bytes. The cap keeps the byte size within 32 bits.
  unsigned frames = frame ? static_cast<unsigned>(std::min<unsigned long long>(total / frame, 0xFFFFFFFFull / frame)) : 0;
  PcmAudioBuf& one = buffers[0];
  if (!one.setNumSamples(frames, PcmAudioBuf::DiscardData, PcmAudioBuf::ForceAlloc)) {
    one.setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::ForceAlloc);
    return n;
  }
  gather(one.getBuffer(), one.getNumSampleBytes(), sgl, n);
  return n;
}

unsigned AudioBufferArray::insertRawReference(simpleSgl_s* sgl, unsigned n, unsigned maxRefs) {
  // Here the number of segments alone decides between referencing and copying; frame boundaries
  // play no part. The copy is capped at 0xFFFFFFFF bytes, and if its storage cannot be had the
  // single element is left with no frames.
  if (n > maxRefs) {
    unsigned long long total = 0;
    for (unsigned i = 0; i < n; ++i) total += sgl[i].length;
    resize(1, PcmAudioBuf::DiscardData);
    PcmAudioBuf& one = buffers[0];
    unsigned size = static_cast<unsigned>(std::min<unsigned long long>(total, 0xFFFFFFFFull));
    if (!one.setNumRawSampleBytes(size, PcmAudioBuf::DiscardData, PcmAudioBuf::ForceAlloc)) {
      one.setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::ForceAlloc);
      return n;
    }
    gather(one.getBuffer(), size, sgl, n);
    return n;
  }
  resize(n, PcmAudioBuf::DiscardData);
  for (unsigned i = 0; i < n; ++i)
    buffers[i].setRawBuf(sgl[i].start, static_cast<unsigned>(std::min<unsigned long long>(sgl[i].length, 0xFFFFFFFFull)));
  return n;
}
