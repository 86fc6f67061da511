// A bit chunk parser that owns its input and refills it on demand.
//
// Every segment of a DynamicBcp's list is backed by a reference-counted
// buffer record (DynamicBcp::Buf) kept in a chunked ring. When the parser
// runs dry it asks its low-water callback for more, so an unbounded stream
// (a file, a payload assembled from pieces) is parsed with bounded memory:
// spent buffers are released from the front as parsing advances, keeping
// one segment before the current one for short push-backs and every record
// that another parser still references.
//
// extract() takes bytes from another parser by reference: each new record
// points into the source's bytes and, when the source is a DynamicBcp,
// holds a reference on the source record so that the source's collection
// keeps it. An extracting parser must be reset or destroyed before its
// source is reset, given a new list or destroyed.
//
// File offsets are kept per buffer (getFileOffset), stream offsets count
// along the parser's own stream (getStreamOffset).
#pragma once

#include <cstdint>

#include "foundation/bridge.h"
#include "streams/bitparse.h"

class DynamicBcpImpl;

class DynamicBcp : public BitChunkParser {
public:
  // One buffer: the bytes of one segment, owned or borrowed.
  class Buf {
  public:
    Buf() {}
    ~Buf() { freeBytes(); }
    Buf(Buf const&) = delete;
    Buf& operator=(Buf const&) = delete;

    // All fields 0 (owned bytes are freed).
    void reset();
    // Sets the offset and clears the source record. With data the record
    // borrows it (n bytes); without, it owns at least n bytes, keeping the
    // first min(old size, n) bytes when it has to allocate. False when the
    // bytes cannot be allocated (the record is then empty).
    bool setBuf(unsigned n, unsigned char* data, unsigned long long offset);
    // The size becomes n; the bytes may move when the capacity is short.
    // False when they would have to move while other records reference them.
    bool resize(unsigned n);

    // Adds a reference; returns the new count.
    int preserve();
    // Drops a reference; at 0 the source record is released (or the own
    // bytes freed) and the record reset. Returns the new count.
    int release();

    unsigned char* getBuf() const { return m_data; }
    unsigned char* getBufEnd() const { return m_data + m_size; }
    unsigned size() const { return m_size; }
    unsigned long long getOffset() const { return m_offset; }
    void setOriginal(Buf* b) { m_orig = b; }
    Buf* getOriginal() const { return m_orig; }
    int getRefCount() const { return m_refCount; }
    bool isOwned() const { return m_owned; }
    void badRefCount() const;

  private:
    void freeBytes();

    unsigned char* m_data = nullptr;
    bool m_owned = false;
    unsigned m_size = 0;
    int m_refCount = 0;
    unsigned m_capacity = 0;
    Buf* m_orig = nullptr;
    unsigned long long m_offset = 0;
  };

  typedef BridgeHook<BitChunkParser&, bool> LowHook;
  typedef BridgeHook<Buf&, bool> FreeHook;

  // name is copied and used in messages; noFreeWarning silences the
  // warning about borrowed buffers collected without a free callback.
  explicit DynamicBcp(char const* name, bool noFreeWarning = false);
  ~DynamicBcp() override;

  // ---- Overrides of the bit chunk parser ----
  void reloadSlow(unsigned n, bool pad) override;
  bool moveToNextPair() override;
  void addZeroPad(unsigned n) override;
  // Checks the buffer records against the segment list, then the parser.
  void validate() override;
  void appendFrom(BitChunkParser& src, unsigned srcIndex, simpleSgl_s const& piece) override;
  // Releases every record, then adds one record per element over the
  // caller's bytes (not owned), file offsets counting from 0.
  void setList(unsigned n, simpleSgl_s* list) override;
  bool reserveInputBytes(unsigned n) override;
  // Drops all data and restarts the offsets at 0; with load, refills.
  void reset(bool load) override;
  long long getSegFileOffset(unsigned i, bool quiet) const override;
  long long getSegStreamOffset(unsigned i, bool quiet) const override;
  void garbageCollect() override;

  // ---- Buffers ----
  // Appends a buffer of size bytes at file offset offset: over data when
  // given (borrowed), else newly allocated (contents undefined). Null when
  // the record cannot be made.
  Buf* allocBuf(unsigned size, unsigned char* data, unsigned long long offset);
  // Changes the size of one of this parser's buffers while it is parsed.
  void setSize(Buf& b, unsigned n);
  // Asks the low-water callback until it adds a segment (true) or says
  // there is no more (false); false without a callback.
  bool loadNextPair();
  // The hooks are kept by address and must outlive the parser.
  void setLowCb(LowHook const& h);
  void setFreeCb(FreeHook const& h);
  void enableGC();
  void disableGC();
  // Records per ring chunk; true and stored only before the first buffer.
  bool setChunkSize(unsigned n);

  // The parser's name; its buffer record count.
  char const* getName() const;
  unsigned getBufCount() const;

private:
  friend class DynamicBcpImpl;
  void releaseAll();

  DynamicBcpImpl* m_impl;
};
