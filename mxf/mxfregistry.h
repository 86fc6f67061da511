// The registries that give every distinct UUID, UMID and stream id of a
// file tree one shared instance, so that references compare by pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/genericid.h"
#include "mxf/mxftypes.h"

class MxfSmdNode;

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

// The stream ids of one file.
class MxfTypes::StreamRegistry {
public:
  StreamRegistry() {}
  virtual ~StreamRegistry() {}
  StreamRegistry(StreamRegistry const&) = delete;
  StreamRegistry& operator=(StreamRegistry const&) = delete;
  // The instance of sid, made when new; null for 0.
  virtual StreamInstance* registerStream(unsigned sid);
  virtual StreamInstance* findStream(unsigned sid);
  // Registers the smallest id from 1 upward not yet held.
  virtual StreamInstance* createStream();

private:
  std::vector<std::unique_ptr<StreamInstance>> streams_;
};

// The UUIDs and UMIDs of one file tree; stream ids go to its stream
// registry (none: null).
class MxfTypes::IdRegistry {
public:
  explicit IdRegistry(StreamRegistry* streams = nullptr) : streams_(streams) {}
  virtual ~IdRegistry() {}
  IdRegistry(IdRegistry const&) = delete;
  IdRegistry& operator=(IdRegistry const&) = delete;
  void setRegistry(StreamRegistry& r) { streams_ = &r; }

  // The one instance of the id, made when new. A known id with complain
  // set is reported as an error and shared.
  virtual UuidInstance* registerValue(GenericUuid id, bool complain);
  virtual UmidInstance* registerValue(GenericUmid id, bool complain);
  virtual StreamInstance* registerStream(unsigned sid) { return streams_ ? streams_->registerStream(sid) : nullptr; }
  virtual StreamInstance* findStream(unsigned sid) { return streams_ ? streams_->findStream(sid) : nullptr; }
  virtual StreamInstance* createStream() { return streams_ ? streams_->createStream() : nullptr; }

private:
  std::vector<std::unique_ptr<UuidInstance>> uuids_;
  std::vector<std::unique_ptr<UmidInstance>> umids_;
  StreamRegistry* streams_;
};

// Stands in where a value is decoded outside any file tree: registers
// nothing.
class MxfTypes::InvalidIdRegistry : public IdRegistry {
public:
  UuidInstance* registerValue(GenericUuid, bool) override { return nullptr; }
  UmidInstance* registerValue(GenericUmid, bool) override { return nullptr; }
  StreamInstance* registerStream(unsigned) override { return nullptr; }
  StreamInstance* createStream() override { return nullptr; }
};

