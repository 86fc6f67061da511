// The set of live transport-stream demultiplexers.
//
// A "tsfs" file name carries a demultiplexer's address as text. Such names
// can come from anywhere (remote callers, watch folders), so the address is
// never trusted: every demultiplexer enters this set when it is built and
// leaves it when it is destroyed, and the "tsfs" back end uses an address
// only while a Ref taken from the set holds it. leave() waits until no Ref
// holds the demultiplexer any more, so it cannot vanish under a read.
//
// A demultiplexer calls enter(this) at the end of its constructor and
// leave(this) at the start of its destructor. A thread that holds a Ref must
// not destroy that demultiplexer.
#pragma once

class TsDemux;

class TsDemuxSet {
public:
  static void enter(TsDemux* demux);
  // Out of the set; returns once no reader holds it.
  static void leave(TsDemux* demux);
  static bool contains(void const* address);

  // A reference on a live demultiplexer, or on nothing when the address is
  // not one of the set.
  class Ref {
  public:
    explicit Ref(void const* address);
    ~Ref();
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;
    TsDemux* get() const { return demux; }
    TsDemux* operator->() const { return demux; }
    explicit operator bool() const { return demux != nullptr; }

  private:
    TsDemux* demux;
  };
};
