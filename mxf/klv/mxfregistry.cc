// Registries of UUIDs, UMIDs and stream ids.
#include "mxf/klv/mxfregistry.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"

// Hands out one heap-allocated instance per distinct id: a linear search of the registry's list
// comes first, and a new instance is appended only when it fails. The number given then is the
// list's size plus one, so the first entry gets 1. Stream requests made of an id registry pass on
// to its stream registry, where id 0 means no stream and yields null. No lock is taken here, so
// callers that share a registry between threads must serialize their calls.
MxfTypes::InvalidIdRegistry MxfTypes::emptyIdRegistry;
MxfTypes::InvalidStreamRegistry MxfTypes::emptyStreamRegistry;

AutoPtr<char> MxfTypes::Instance::toString() const {
  return FormatStr("%s#%u", MxfTypes::getName(type_), number_).releaseString();
}

AutoPtr<char> MxfTypes::toString(StreamInstance const* inst) {
  if (!inst) return FormatStr("sid=nil").releaseString();
  return FormatStr("sid=%d", static_cast<int>(inst->getSid())).releaseString();
}

MxfTypes::UuidInstance* MxfTypes::IdRegistry::registerValue(GenericUuid id, bool reportDuplicate) {
  for (unsigned i = 0; i < uuids_.size(); ++i)
    if (uuids_[i]->getId() == id) {
      if (reportDuplicate) errorMsg("non-unique uuid registered: %s\n", id.toString().get());
      return uuids_[i].get();
    }
  // The list holds owning pointers, so its growth moves those and not the instances; pointers
  // returned earlier stay valid.
  uuids_.push_back(AutoPtr<UuidInstance>(new UuidInstance(id, uuids_.size() + 1)));
  return uuids_.back().get();
}

MxfTypes::UmidInstance* MxfTypes::IdRegistry::registerValue(GenericUmid id, bool reportDuplicate) {
  for (unsigned i = 0; i < umids_.size(); ++i)
    if (umids_[i]->getId() == id) {
      if (reportDuplicate) errorMsg("non-unique umid registered: %s\n", id.toString().get());
      return umids_[i].get();
    }
  // UMIDs are numbered apart from UUIDs, so uuid#1 and umid#1 can both exist.
  umids_.push_back(AutoPtr<UmidInstance>(new UmidInstance(id, umids_.size() + 1)));
  return umids_.back().get();
}

AutoPtr<char> MxfTypes::IdRegistry::toString() const {
  FormatStr s;
  if (uuids_.size()) s.cat("\n  UUIDs:");
  for (unsigned i = 0; i < uuids_.size(); ++i)
    s.format("\n    %s: %s", uuids_[i]->toString().get(), uuids_[i]->getId().toString().get());
  if (umids_.size()) s.cat("\n  UMIDs:");
  for (unsigned i = 0; i < umids_.size(); ++i)
    s.format("\n    %s: %s", umids_[i]->toString().get(), umids_[i]->getId().toString().get());
  return s.releaseString();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::findStream(unsigned sid) {
  if (sid == 0) return nullptr;
  for (unsigned i = 0; i < streams_.size(); ++i)
    if (streams_[i]->getSid() == sid) return streams_[i].get();
  return nullptr;
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::registerStream(unsigned sid) {
  if (sid == 0) return nullptr;
  if (StreamInstance* s = findStream(sid)) return s;
  streams_.push_back(AutoPtr<StreamInstance>(new StreamInstance(sid, streams_.size() + 1)));
  return streams_.back().get();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::createStream() {
  unsigned sid = 1;
  // With ids 1, 2 and 4 registered, 1 and 2 are found taken, 3 is not, and the break leaves before
  // the increment, so 3 is registered. An empty list gives 1.
  for (bool taken = true; taken; ++sid) {
    taken = false;
    for (unsigned i = 0; i < streams_.size() && !taken; ++i) taken = streams_[i]->getSid() == sid;
    if (!taken) break;
  }
  return registerStream(sid);
}

AutoPtr<char> MxfTypes::StreamRegistry::toString() const {
  FormatStr s("  SIDs:\n");
  for (unsigned i = 0; i < streams_.size(); ++i)
    s.format("    %s: %d\n", streams_[i]->toString().get(), static_cast<int>(streams_[i]->getSid()));
  return s.releaseString();
}
