// The reference-counted PCM buffer that every audio path passes around: a
// block of interleaved frames that carries its own format.
//
// A buffer starts with one reference. At the last release it goes back to
// its pool (AudioBufferList) when it has one, deletes itself when it was made
// on the heap, and stays as it is when it lives in an AudioBufferArray.
//
// Storage is the buffer's own (freed exactly once, by the buffer) or the
// caller's (never freed by the buffer). The data size never exceeds the
// storage. Contents and format fields are not guarded: one thread works on a
// buffer at a time; the reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/audiostreamdesc.h"

class AudioBufferList;

class PcmAudioBuf : public AudioTypes {
public:
  enum AllocType : uint32_t {
    AllocHeap = 0,      // made by create or new; deletes itself at the last release
    AllocInArray = 1,   // lives in an AudioBufferArray block; never deleted by release
  };
  enum Preservation : uint32_t {
    DiscardData = 0,    // a resize need not keep the old bytes
    PreserveData = 1,   // a resize that moves the storage copies the old bytes
  };
  enum AllocChange : uint32_t {
    KeepAlloc = 0,      // the caller's storage stays in use while large enough
    ForceAlloc = 1,     // always move into storage of the buffer's own
  };

  explicit PcmAudioBuf(AllocType type);
  // Own storage of samples frames. Frames whose bytes are above
  // AudioStreamDesc::kMaxBufferBytes are refused (logged) before anything
  // is allocated: the buffer then has no storage and no frames.
  PcmAudioBuf(AllocType type, unsigned rate, unsigned bits, unsigned channels, unsigned samples,
              AudioEndianness endian);
  PcmAudioBuf(AllocType type, AudioStreamDesc const& desc);
  // Over the caller's memory of samples frames (nothing is allocated; a
  // size beyond 32 bits gives no frames).
  PcmAudioBuf(AllocType type, unsigned char* data, unsigned rate, unsigned bits, unsigned channels,
              unsigned samples, AudioEndianness endian);
  // Deletes the chain behind next and frees own storage.
  virtual ~PcmAudioBuf();
  PcmAudioBuf(PcmAudioBuf const&) = delete;
  PcmAudioBuf& operator=(PcmAudioBuf const&) = delete;

  // Heap buffers with one reference; a refused size gives a buffer without
  // storage, as the constructors do.
  static PcmAudioBuf* create();
  static PcmAudioBuf* create(unsigned rate, unsigned bits, unsigned channels, unsigned samples,
                             AudioEndianness endian);
  static PcmAudioBuf* create(AudioStreamDesc const& desc);
  static PcmAudioBuf* create(unsigned char* data, unsigned rate, unsigned bits, unsigned channels,
                             unsigned samples, AudioEndianness endian);

  int preserve() { return refCount.fetch_add(1) + 1; }
  // Returns the count left; at 0 the buffer goes to its pool, deletes itself
  // or (in an array) stays. It must not be touched after a release of the
  // last reference of a heap buffer.
  int release();
  int getRefCount() const { return refCount.load(); }

  unsigned getSampleRate() const { return sampleRate; }
  unsigned getBitsPerSample() const { return bitsPerSample; }
  unsigned getChannels() const { return channels; }
  unsigned getNumSamples() const { return numSamples; }
  AudioEndianness getEndian() const { return endian; }
  unsigned char* getBuffer() const { return buffer; }
  unsigned getNumAllocBytes() const { return numAllocBytes; }
  unsigned getNumBytesAlloc() const { return numAllocBytes; }
  bool isCallerMemory() const { return callerMemory != 0; }
  AllocType getAllocType() const { return allocType; }
  AudioBufferList* getOwnerList() const { return ownerList; }
  void setOwnerList(AudioBufferList* list) { ownerList = list; }

  unsigned bytesPerSample() const { return bytesPerSample(bitsPerSample); }
  static unsigned bytesPerSample(unsigned bits) { return (bits + 7) / 8; }
  unsigned frameSize() const { return bytesPerSample() * channels; }
  // The data size: the raw byte count when set, else the whole frames.
  unsigned getNumSampleBytes() const;
  // The whole frames whose bytes lie inside both the data and the storage:
  // the frames that can be read. A raw data size (setRawBuf) may hold fewer
  // than the frame count.
  unsigned getNumHeldSamples() const;
  unsigned getNumSampleBytes(unsigned n) const { return n * frameSize(); }
  unsigned long long getNumSampleBytes(unsigned long long n) const {
    return n * static_cast<unsigned long long>(frameSize());
  }
  unsigned getNumSampleBytes(int n) const { return getNumSampleBytes(static_cast<unsigned>(n)); }

  // Records a byte order; the bytes are not touched.
  void setEndian(AudioEndianness e) { endian = e; }
  static AudioEndianness getProcEndian() { return s_procEndian; }

  // Size changes; false when the caller's storage is too small and KeepAlloc
  // forbids moving it, or when new storage would be above
  // AudioStreamDesc::kMaxBufferBytes (the buffer is then unchanged).
  bool setNumSampleBytes(unsigned size, Preservation p, AllocChange c);
  // Exactly size data bytes, whole frames or not.
  bool setNumRawSampleBytes(unsigned size, Preservation p, AllocChange c);
  bool setNumSamples(unsigned n, Preservation p, AllocChange c);
  // Records a new width; storage grows for an equal or larger width. The
  // sample bytes are not converted.
  bool setBitsPerSample(unsigned bits, Preservation p, AllocChange c);
  // Points the buffer at caller memory of len bytes; frames = whole frames
  // in len. Returns the frame count.
  unsigned setBuf(void* p, unsigned len);
  // The same, with exactly len data bytes and the frame count unchanged.
  unsigned setRawBuf(void* p, unsigned len);
  // Drops the first n frames (capped at the frame count); returns how many.
  unsigned removeSamples(unsigned n);

  // Appends the first min(n, src frames) frames of src; 0 on a format
  // mismatch (logged) or when the storage cannot grow.
  unsigned appendFrom(PcmAudioBuf& src, unsigned n);
  unsigned appendFrom(PcmAudioBuf& src) { return appendFrom(src, src.getNumSamples()); }
  // Copies the channels of src selected by mask into consecutive channels
  // of this buffer from dstChannel, at frames from dstSample; later frames
  // of those channels are zeroed. Returns frames per channel, 0 on a rate or
  // width mismatch or a missing target channel.
  unsigned appendFrom(PcmAudioBuf& src, AudioChannelMask mask, unsigned dstChannel, unsigned dstSample,
                      unsigned n);
  unsigned appendFrom(PcmAudioBuf& src, AudioChannelMask mask, unsigned dstChannel, unsigned dstSample) {
    return appendFrom(src, mask, dstChannel, dstSample, src.getNumSamples());
  }
  // Sample-wise sum (wrapping) of 16- and 24-bit samples.
  bool add(PcmAudioBuf const& other);
  void mute(AudioChannelMask mask);
  void setAll(unsigned value);
  void swapSampleBytes(AudioEndianAction action);
  void setRamp();
  // Prints up to n frames of the selected channels of a 24-bit buffer.
  bool dump(char const* label, unsigned radix, unsigned n, unsigned mask) const;

  // The built-in audio self-test (provided with the self-test driver).
  static bool validate(unsigned flags, unsigned major, unsigned minor);

  // Chain links used by the pool; none of them locks.
  PcmAudioBuf* appendTo(PcmAudioBuf*& head);
  PcmAudioBuf* prependTo(PcmAudioBuf*& head);
  PcmAudioBuf* removeFrom(PcmAudioBuf*& head);
  PcmAudioBuf* getNext() const { return next; }

private:
  friend class AudioBufferList;
  friend struct InitLittleEndian;
  void init(unsigned rate, unsigned bits, unsigned channels, AudioEndianness e);
  void freeOwnStorage();
  bool allocOwn(unsigned size);
  // Holds len bytes of caller memory at p (none when p is null).
  void useCallerMemory(void* p, unsigned len);

  unsigned sampleRate = 0;
  unsigned bitsPerSample = 0;
  unsigned channels = 0;
  unsigned numAllocBytes = 0;
  unsigned char* buffer = nullptr;
  unsigned numSamples = 0;
  unsigned numRawSampleBytes = 0;
  AudioEndianness endian = AudioLsbFirst;
  AudioBufferList* ownerList = nullptr;
  std::atomic<int32_t> refCount{1};
  AllocType allocType;
  unsigned callerMemory = 0;
  PcmAudioBuf* next = nullptr;

  static AudioEndianness s_procEndian;
};
