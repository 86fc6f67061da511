// The registries that give every distinct UUID, UMID and stream id of a
// file tree one shared instance, so that references compare by pointer and
// the set that carries an instance UID is found from any reference to it.
// Every partition owns an IdRegistry (UUIDs and UMIDs) over the root's
// StreamRegistry (body and index stream ids). The invalid forms stand in
// where a value is decoded outside any partition or file: they register
// nothing.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/genericid.h"
#include "mxf/klv/mxftypes.h"

class MxfSmdNode;

// The common part of every instance: its kind and its 1-based position in
// its registry's list.
class MxfTypes::Instance {
public:
  typedef InstanceType Type;
  Instance(Type t, unsigned number) : type_(t), number_(number) {}
  virtual ~Instance() {}
  Type getType() const { return type_; }
  unsigned getNumber() const { return number_; }
  // "<kind>#<number>".
  AutoPtr<char> toString() const;

private:
  Type type_;
  unsigned number_;
};

class MxfTypes::UuidInstance : public Instance {
public:
  UuidInstance(GenericUuid const& id, unsigned number) : Instance(uuidInstance, number), id_(id) {}
  GenericUuid const& getId() const { return id_; }
  // The set whose instance UID this is; null until a set claims it.
  MxfSmdNode* getNode() const { return node_; }
  void setNode(MxfSmdNode* n) { node_ = n; }

private:
  GenericUuid id_;
  MxfSmdNode* node_ = nullptr;
};

class MxfTypes::UmidInstance : public Instance {
public:
  UmidInstance(GenericUmid const& id, unsigned number) : Instance(umidInstance, number), id_(id) {}
  GenericUmid const& getId() const { return id_; }

private:
  GenericUmid id_;
};

class MxfTypes::StreamInstance : public Instance {
public:
  StreamInstance(unsigned sid, unsigned number) : Instance(sidInstance, number), sid_(sid) {}
  unsigned getSid() const { return sid_; }

private:
  uint32_t sid_;
};

// The stream ids of one file. The list only grows, so an instance stays
// valid as long as the registry.
class MxfTypes::StreamRegistry {
public:
  StreamRegistry() {}
  virtual ~StreamRegistry() {}
  StreamRegistry(StreamRegistry const&) = delete;
  StreamRegistry& operator=(StreamRegistry const&) = delete;
  // The instance of sid, made when new; null for 0.
  virtual StreamInstance* registerStream(unsigned sid);
  // The instance of sid when registered; null for 0.
  virtual StreamInstance* findStream(unsigned sid);
  // Registers (through registerStream) the smallest id from 1 upward that
  // no instance carries.
  virtual StreamInstance* createStream();
  // "  SIDs:\n" and a line "    sid#<n>: <id>\n" per instance.
  AutoPtr<char> toString() const;

private:
  FixedMinVector<AutoPtr<StreamInstance>, 8u> streams_;
};

// The UUIDs and UMIDs of one partition; stream ids go to its stream
// registry (none: null).
class MxfTypes::IdRegistry {
public:
  explicit IdRegistry(StreamRegistry* streams = nullptr) : streams_(streams) {}
  virtual ~IdRegistry() {}
  IdRegistry(IdRegistry const&) = delete;
  IdRegistry& operator=(IdRegistry const&) = delete;
  void setRegistry(StreamRegistry& r) { streams_ = &r; }

  // The one instance of the id, made when new. A known id is shared; with
  // reportDuplicate set it is also reported as an error (a freshly
  // generated id must never be known already).
  virtual UuidInstance* registerValue(GenericUuid id, bool reportDuplicate);
  virtual UmidInstance* registerValue(GenericUmid id, bool reportDuplicate);
  virtual StreamInstance* registerStream(unsigned sid) { return streams_ ? streams_->registerStream(sid) : nullptr; }
  virtual StreamInstance* findStream(unsigned sid) { return streams_ ? streams_->findStream(sid) : nullptr; }
  virtual StreamInstance* createStream() { return streams_ ? streams_->createStream() : nullptr; }
  // "" when empty; else "\n  UUIDs:" and "\n    uuid#<n>: <uuid>" per
  // UUID, then the same for UMIDs. The streams are not listed.
  AutoPtr<char> toString() const;

private:
  FixedMinVector<AutoPtr<UuidInstance>, 128u> uuids_;
  FixedMinVector<AutoPtr<UmidInstance>, 8u> umids_;
  StreamRegistry* streams_;
};

// Registers nothing and finds nothing; it has no stream registry.
class MxfTypes::InvalidIdRegistry : public IdRegistry {
public:
  InvalidIdRegistry() : IdRegistry(nullptr) {}
  UuidInstance* registerValue(GenericUuid, bool) override { return nullptr; }
  UmidInstance* registerValue(GenericUmid, bool) override { return nullptr; }
  StreamInstance* registerStream(unsigned) override { return nullptr; }
  StreamInstance* createStream() override { return nullptr; }
};

class MxfTypes::InvalidStreamRegistry : public StreamRegistry {
public:
  StreamInstance* registerStream(unsigned) override { return nullptr; }
  StreamInstance* findStream(unsigned) override { return nullptr; }
  StreamInstance* createStream() override { return nullptr; }
};
