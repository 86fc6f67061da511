// The two XML files of an AS-02 bundle: the manifest, which lists every file
// of the bundle with its identifier, role, size and relative path, and the
// shim, whose document is fixed. Both are written only, through XmlWriter;
// the library never reads them back.
#pragma once

#include <list>
#include <string>

#include "foundation/autoptr.h"
#include "foundation/clock.h"
#include "foundation/genericid.h"

class XmlNode;
class XmlWriter;

// Anything that writes itself into an XML document.
class Serializable {
public:
  virtual bool serialize(XmlWriter* writer, XmlNode* node) = 0;
  virtual ~Serializable();
};

class MxfManifestFile : public Serializable {
public:
  class FileElement : public Serializable {
  public:
    enum Role : uint32_t { file = 0, essenceComponent = 1, version = 2, shim = 3, folder = 4 };
    // Identifier written as a UUID (its material number) or as a whole UMID.
    enum IdForm : uint32_t { umidForm = 0, uuidForm = 1 };

    FileElement(char const* path, GenericUmid identifier, Role role, unsigned long long size);
    ~FileElement() override;
    AutoPtr<char> getString(Role role) const;
    // Appends one "File" element to parent.
    bool serialize(XmlWriter* writer, XmlNode* parent) override;
    AutoPtr<char> toString() const;
    std::string const& getPath() const { return path_; }
    GenericUmid const& getIdentifier() const { return identifier_; }
    Role getRole() const { return role_; }
    unsigned long long getSize() const { return size_; }
    IdForm getIdForm() const { return form_; }

  private:
    std::string path_;
    GenericUmid identifier_;
    Role role_;
    unsigned long long size_;
    IdForm form_;
  };

  MxfManifestFile();
  ~MxfManifestFile() override;
  MxfManifestFile(MxfManifestFile const&) = delete;
  MxfManifestFile& operator=(MxfManifestFile const&) = delete;

  void init(char const* bundleName, GenericUuid const& bundleId, char const* creator, Clock::Calendar creationDate);
  void setBundleName(char const* name);
  // Takes the element over and puts it at the front; null is ignored.
  void addFileElement(FileElement* element);
  void clearFileList();
  bool serialize(XmlWriter* writer, XmlNode* node) override;
  AutoPtr<char> toString() const;
  bool isDirty() const { return dirty_; }
  void setDirty(bool dirty) { dirty_ = dirty; }
  std::string const& getBundleName() const { return bundleName_; }
  GenericUuid const& getBundleId() const { return bundleId_; }
  std::list<FileElement*> const& getFileList() const { return files_; }

private:
  std::string bundleName_;
  GenericUuid bundleId_;
  std::string creator_;
  Clock::Calendar creationDate_{};
  std::list<FileElement*> files_;  // owned
  bool dirty_ = false;
};

class MxfShimFile : public Serializable {
public:
  MxfShimFile();
  ~MxfShimFile() override;
  bool serialize(XmlWriter* writer, XmlNode* node) override;
  bool isDirty() const { return dirty_; }
  void setDirty(bool dirty) { dirty_ = dirty; }

private:
  bool dirty_ = false;
};
