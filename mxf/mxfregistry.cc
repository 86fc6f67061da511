// Registries of UUIDs, UMIDs and stream ids.
#include "mxf/mxfregistry.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"

// Hands out one heap-owned instance for each distinct UUID, UMID or stream id, found by a linear
// search and appended when new. Numbers follow registration order, counting from 1 in each list,
// so the third UUID gets 3 whatever UMIDs exist. Growing a vector moves only the owning pointers,
// so a returned instance keeps its address while the registry lives. Stream id 0 means no stream
// and yields null.
AutoPtr<char> MxfTypes::Instance::toString() const {
  return FormatStr("%s#%u", MxfTypes::getName(type_), number_).releaseString();
}

AutoPtr<char> MxfTypes::toString(StreamInstance const* inst) {
  if (!inst) return FormatStr("sid=nil").releaseString();
  return FormatStr("sid=%d", static_cast<int>(inst->getSid())).releaseString();
}

MxfTypes::UuidInstance* MxfTypes::IdRegistry::registerValue(GenericUuid id, bool complain) {
  for (auto const& i : uuids_)
    if (i->getId() == id) {
      if (complain) errorMsg("non-unique uuid registered: %s\n", id.toString().get());
      return i.get();
    }
  uuids_.emplace_back(new UuidInstance(id, static_cast<unsigned>(uuids_.size() + 1)));
  return uuids_.back().get();
}

MxfTypes::UmidInstance* MxfTypes::IdRegistry::registerValue(GenericUmid id, bool complain) {
  for (auto const& i : umids_)
    if (i->getId() == id) {
      if (complain) errorMsg("non-unique umid registered: %s\n", id.toString().get());
      return i.get();
    }
  umids_.emplace_back(new UmidInstance(id, static_cast<unsigned>(umids_.size() + 1)));
  return umids_.back().get();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::findStream(unsigned sid) {
  if (sid == 0) return nullptr;
  for (auto const& s : streams_)
    if (s->getSid() == sid) return s.get();
  return nullptr;
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::registerStream(unsigned sid) {
  if (sid == 0) return nullptr;
  if (StreamInstance* s = findStream(sid)) return s;
  streams_.emplace_back(new StreamInstance(sid, static_cast<unsigned>(streams_.size() + 1)));
  return streams_.back().get();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::createStream() {
  // The search restarts at 1 on each call, so gaps are filled: with 1, 2 and 4 held, the loop
  // stops at 3.
  unsigned sid = 1;
  while (findStream(sid)) ++sid;
  return registerStream(sid);
}

