// The packet pool: packets handed out and taken back, with spares kept for
// reuse. The packets of this floor it makes itself; the map and UMF packets
// of the metadata floor above by the makers their files install.
#include <atomic>

#include "foundation/messages.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfpacket.h"

namespace GxfTypes {

using Lock = VexmarPosix::ScopeLock<VexmarPosix::JMutex>;

namespace {

// These slots are constant-initialised, so they are ready before the start-up code of another file
// installs a maker, whatever order the files are initialised in.
std::atomic<PacketPool::Maker> g_mapMaker{nullptr};
std::atomic<PacketPool::Maker> g_umfMaker{nullptr};
std::atomic<PacketPool::Maker> g_umfChunkMaker{nullptr};

// Gives null for kinds the pool builds itself, and installMaker then ignores the call.
std::atomic<PacketPool::Maker>* installedMakerFor(PacketType type) {
  switch (type) {
    case packetMap: return &g_mapMaker;
    case packetUmf: return &g_umfMaker;
    case packetUmfChunk: return &g_umfChunkMaker;
    default: return nullptr;
  }
}

}  // namespace

void PacketPool::installMaker(PacketType type, Maker maker) {
  // The release store pairs with the acquire load in allocLokd. A second maker for the same kind
  // replaces the first.
  if (std::atomic<Maker>* slot = installedMakerFor(type)) slot->store(maker, std::memory_order_release);
}

PacketPool::PacketPool() {}

// Packets destroyed plus spares held must equal packets created; the two starting values of 1
// cancel out. With 5 made, 2 destroyed and 3 spare, 3 + 3 = 6 matches. With one still in use, 3 +
// 2 = 5 differs and the counts are logged. This must come before reset, which destroys the spares.
PacketPool::~PacketPool() {
  // The order is map, eos, flt, umf, hdr, umfChunk, as the message below prints them.
  int singles[] = {mapSpare_.get() != nullptr, eosSpare_.get() != nullptr, fltSpare_.get() != nullptr,
                   umfSpare_.get() != nullptr, headerSpare_.get() != nullptr, umfChunkSpare_.get() != nullptr};
  int held = static_cast<int>(mediaSpares_.size());
  for (int one : singles) held += one;
  if (destroyed_.getCount() + held != created_.getCount())
    debugMsg("PacketPool: %d created,%d destroyed,%d media,%d map,%d eos,%d flt,%d umf,%d hdr, %d umfChunk\n",
             created_.getCount(), destroyed_.getCount(), static_cast<int>(mediaSpares_.size()), singles[0],
             singles[1], singles[2], singles[3], singles[4], singles[5]);
  reset();
}

// Media packets have no slot here because their spares are in a vector; allocLokd and recycle
// handle them before asking.
AutoPtr<Packet>* PacketPool::spareFor(PacketType type) {
  switch (type) {
    case packetHeaderType: return &headerSpare_;
    case packetMap: return &mapSpare_;
    case packetEos: return &eosSpare_;
    case packetFlt: return &fltSpare_;
    case packetUmf: return &umfSpare_;
    case packetUmfChunk: return &umfChunkSpare_;
    default: return nullptr;
  }
}

// The caller must hold mutex_. The packet comes back with its reference set but its fields not yet
// reset.
AutoRefPtr<Packet> PacketPool::allocLokd(PacketType type) {
  Packet* p = nullptr;
  if (type == packetMedia) {
    if (!mediaSpares_.empty()) {
      p = mediaSpares_.back();
      mediaSpares_.pop_back();
    } else {
      p = new MediaPacket(*this);
    }
  } else if (AutoPtr<Packet>* spare = spareFor(type)) {
    // Takes the packet out of the slot, so that the slot and the new holder don't both own it.
    p = spare->forget();
    if (!p) {
      switch (type) {
        case packetHeaderType: p = new PacketHeader(*this); break;
        case packetEos: p = new EndOfStreamPacket(*this); break;
        case packetFlt: p = new FieldLocTblPacket(*this); break;
        default: {
          // The dereference relies on spareFor: of the kinds with a slot, those that reach this
          // default are the ones with an installed maker. A kind added to spareFor needs either a
          // case above or a maker slot.
          Maker maker = installedMakerFor(type)->load(std::memory_order_acquire);
          if (maker) p = maker(*this);
          break;
        }
      }
    }
    if (!p) {
      // A kind whose maker was left out of the link.
      gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
      return AutoRefPtr<Packet>();
    }
  } else {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return AutoRefPtr<Packet>();
  }
  // A new packet or a spare must be at count 0 here. preReferenced makes the pointer adopt this
  // reference instead of adding a second.
  if (++p->refs_ != 1) gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return AutoRefPtr<Packet>(p, preReferenced);
}

// The lock ends on return, so alloc resets the packet outside it; by then the packet is no longer
// among the spares.
AutoRefPtr<Packet> PacketPool::allocUnderLock(PacketType type) {
  Lock lock(mutex_);
  return allocLokd(type);
}

AutoRefPtr<Packet> PacketPool::alloc(PacketType type) {
  AutoRefPtr<Packet> p = allocUnderLock(type);
  if (p.get())
    p->reset(type);
  else
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return p;
}

AutoRefPtr<Packet> PacketPool::alloc(Packet const& header) {
  AutoRefPtr<Packet> p = allocUnderLock(header.getType());
  if (p.get())
    p->reset(header);
  else
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return p;
}

void PacketPool::recycle(Packet& packet) {
  Lock lock(mutex_);
  if (packet.refs_.getCount() != 0) gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  // The type can't identify a header-only packet, since decoding gives it the type of the packet
  // it describes. A decoded media header would otherwise land among the media spares and be handed
  // out as a MediaPacket.
  AutoPtr<Packet> self = packet.getAutoHdrPtr();
  if (self.get() == &packet) {
    headerSpare_ = self;
    return;
  }
  if (packet.getType() == packetMedia) {
    // The vector holds raw pointers, so from here the pool owns the packet until it is popped or
    // deleted by reset.
    mediaSpares_.push_back(&packet);
    return;
  }
  // A one-packet spare takes the newest packet; the one it held goes.
  if (AutoPtr<Packet>* spare = spareFor(packet.getType())) {
    *spare = &packet;
    return;
  }
  // A packet whose type was changed to one without a spare: nobody would
  // own it any more.
  gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  delete &packet;
}

// Affects spares alone; packets in use come back through recycle later and become spares again.
void PacketPool::reset() {
  Lock lock(mutex_);
  for (AutoPtr<Packet>* spare : {&mapSpare_, &eosSpare_, &fltSpare_, &umfSpare_, &umfChunkSpare_, &headerSpare_})
    *spare = nullptr;
  for (Packet* p : mediaSpares_) delete p;
  mediaSpares_.clear();
}

unsigned PacketPool::getMediaSpares() {
  Lock lock(mutex_);
  return static_cast<unsigned>(mediaSpares_.size());
}

}  // namespace GxfTypes
