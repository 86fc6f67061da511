// The file end of the GXF reader: one open GXF file, its recursive lock, a
// packet pool and per-agent spare buffers. GxfIo reads the packet at an
// offset, scans forward for the next packet header (resynchronisation),
// searches the tail of the file for the last media packet and the
// end-of-stream packet, and opens the stream by reading packets from offset
// 0 until the stream is ready.
//
// One lock serialises every packet read, scan and stream update of the
// file, for every client; it is dropped only around the file read itself,
// so that other clients can use the stream while one waits for the disk.
// The buffer being filled belongs to its caller during that time.
//
// The reader never writes: writePacketLokd always refuses, and the encoder
// thread and its queue exist but are never started or fed.
#pragma once

#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "foundation/msgqueue.h"
#include "foundation/thread.h"
#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxfpacket.h"
#include "gxf/packets/gxfsearch.h"
#include "mediaagent.h"

namespace GxfTypes {

class GxfStream;

// Small helpers of the reader's files.
namespace gxfreader {
// Whether r carries the code of the "gxf" subsystem.
inline bool isGxfCode(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "gxf");
}
// A "gxf" note of a type other than error.
inline OpResult gxfNote(OpResult::Type type, int code, OpCodeLocation const& where, char const* text = nullptr) {
  return OpResult(type, code, gxfOpSubsystem, where, text);
}
// File offsets in "%lld" texts.
inline long long ll(unsigned long long v) { return static_cast<long long>(v); }
}  // namespace gxfreader

// What the file hook is asked for: the file to use for an agent.
struct FileForAgent {
  explicit FileForAgent(MediaAgent a) : agent(a) {}
  AutoRefPtr<BasicFileIO> file;   // filled by the hook
  MediaAgent agent;
};

class GxfIo {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  typedef BridgeHook<FileForAgent&, bool> FileHook;

  // Sizes of the reads: a header, the scan cycle, the end-of-stream
  // windows and their step (consecutive windows overlap by 32 bytes).
  static constexpr unsigned kHeaderRead = 16;
  static constexpr unsigned kMinRead = 1024;
  static constexpr unsigned kMaxRead = 0x10000;
  static constexpr unsigned kScanCycle = 0x8000;
  // How far past a packet that cannot be read the next packet header is
  // looked for: damage (a bad header, a length past the end, junk between
  // packets) costs the damaged packet alone.
  static constexpr unsigned long long kResyncRange = 0x400000;
  static constexpr unsigned long long kEosSpan = 0x200000;
  static constexpr unsigned long long kEosWindow = 0x20000;
  static constexpr unsigned long long kEosStep = 0x1FFF0;
  static constexpr unsigned long long kEosRange = 0x20010;
  static constexpr unsigned kEosMaxPackets = 16;

  explicit GxfIo(AutoRefPtr<BasicFileIO> file);
  // On a new file object for the path (not opened here).
  GxfIo(char const* path, BasicIOTypes::Mode mode);
  virtual ~GxfIo();
  GxfIo(GxfIo const&) = delete;
  GxfIo& operator=(GxfIo const&) = delete;

  // The last known end of file becomes the file's size.
  void init();
  unsigned preserve() { return ++refs_; }
  unsigned release();

  Lock& getLok() const { return lok_; }
  void setFpHook(FileHook* hook) { hook_ = hook; }
  // The file's path, "?" without a file.
  char const* getPath() const;
  unsigned long long lastKnownEof() const { return eof_; }
  // Whether the file's size moved since last asked; stores the new size.
  bool eofHasChanged();
  BasicIOTypes::IoOpSummary getIoOpSummary() const;
  // The agent's file: through the hook when one is installed and the agent
  // is not a bare token, else the reader's own.
  AutoRefPtr<BasicFileIO> getFp(MediaAgent agent);

  // A spare buffer of the agent (or a new one); give it back with freeBuf.
  GxfBuffer* allocBuf(MediaAgent agent);
  void freeBuf(GxfBuffer& buf);

  // Makes at least n bytes available at the buffer's start, reading at
  // least rdsz and at most max bytes (Algorithms in the source).
  OpResult fillBufLokd(GxfBuffer& buf, unsigned n, unsigned rdsz, MediaAgent agent, unsigned max);
  // The decoded packet at offset; empty with the cause in res.
  AutoRefPtr<Packet> readPacketLokd(unsigned long long offset, MediaAgent agent, OpResult& res);
  // The same under the lock; a failure's note names the file.
  AutoRefPtr<Packet> readPacket(unsigned long long offset, MediaAgent agent, OpResult& res);
  // Moves offset to the next packet header within range bytes (0: 32 KiB);
  // an offset of all ones starts at the file's position.
  ScanResult scanForPacketLokd(unsigned long long range, unsigned long long& offset, MediaAgent agent);
  OpResult scanForPacket(unsigned long long range, unsigned long long& offset, MediaAgent agent);
  // After the packet at offset could not be read (a damaged header, a
  // length past the end, junk): moves offset to the next packet header
  // (its leader and trailer bytes) within kResyncRange bytes. False when
  // there is none (the end of the file) or the agent vetoed the reads
  // (then res holds the veto).
  bool resyncLokd(unsigned long long& offset, MediaAgent agent, OpResult& res);
  // Reads the packets near the end of the file into the stream.
  ScanResult findEosLokd(GxfStream& stream, MediaAgent agent);
  // A new stream, read from offset 0 until ready; empty on failure.
  AutoRefPtr<GxfStream> openStream(MediaAgent agent, OpResult& res);
  // Up to size bytes from offset (fewer at the end of the file); empty when
  // the buffer cannot be sized. Called with the lock held.
  AutoPtr<GxfBuffer> readEssence(unsigned long long offset, unsigned size);

  // The write side: GXF files are read only.
  OpResult writePacketLokd(AutoRefPtr<Packet> packet, MediaAgent agent);
  void queueBuffer(GxfBuffer* buf);
  // Waits while buffers are queued (none ever is).
  void flush();

  // Whether a header starts at p (16 bytes readable).
  static bool isPacketStart(unsigned char const* p);
  // The first i below n at which a header starts, n when none does; the 16
  // bytes from p + i must be readable for every i below n.
  static unsigned findPacketStart(unsigned char const* p, unsigned n);

private:
  // A buffer message for the encoder queue.
  class BufferMsg : public IntraProcMsg {
  public:
    explicit BufferMsg(GxfBuffer* b) : buf(b) {}
    GxfBuffer* buf;
    uint32_t spare = 0;
  };

  void encoderMain();
  // Reads from the own file with the lock released; the count read.
  unsigned readUnlocked(BasicFileIO& file, GxfBuffer& buf, unsigned n);

  AtomicCounter refs_{0};
  mutable VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> lok_;
  PacketPool pool_;
  AutoRefPtr<BasicFileIO> file_;
  FileHook* hook_ = nullptr;
  FixedMinVector<AutoPtr<GxfBuffer>, 16u> spares_;
  uint64_t eof_ = 0;
  ThreadMethod<GxfIo> thread_;
  IntraProcMsgQueue queue_;
  AtomicCounter queued_{0};
};

// A buffer of the reader, given back when the holder goes.
class AutoGxfBuffer {
public:
  AutoGxfBuffer(GxfIo& io, MediaAgent agent) : io_(&io), buf_(io.allocBuf(agent)) {}
  ~AutoGxfBuffer() {
    if (buf_) io_->freeBuf(*buf_);
  }
  AutoGxfBuffer(AutoGxfBuffer const&) = delete;
  AutoGxfBuffer& operator=(AutoGxfBuffer const&) = delete;
  GxfBuffer* operator->() const { return buf_; }
  GxfBuffer& operator*() const { return *buf_; }

private:
  AutoRefPtr<GxfIo> io_;
  GxfBuffer* buf_;
};

}  // namespace GxfTypes
