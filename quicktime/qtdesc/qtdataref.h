// Data references ("dref") and their entries: self references, resource
// entries and alias records that locate a movie's media in another file.
//
// An alias record names the media file relative to the movie when both lie
// on the same volume, else by its full path. The record comes from the file,
// so the path rebuilt from it is outside input: an element that could climb
// out of a folder ("..", ".", empty, or holding "/" or NUL) makes the media
// missing, `from` never climbs above the movie path's root, and absolute
// references are confined to the media roots the host names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quicktime/qtatoms/qtheaderatoms.h"

class QtAtomDataRefHdr : public BaseQtAtom {
public:
  explicit QtAtomDataRefHdr(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  bool needsAllData() const override { return false; }
  unsigned getFixedSize() const override { return getHeaderSize() + 8; }
  void show() const override;
  unsigned getCount() const { return m_count; }
  void setCount(unsigned count) const;
  QtAtomDataRefHdr* write() const { return static_cast<QtAtomDataRefHdr*>(BaseQtAtom::write()); }

private:
  QtVersionAndFlags m_vf;
  uint32_t m_count = 0;
};

// An entry of a "dref": version and flags; flag 1 is a self reference.
class QtAtomRefBase : public QtAtomFixed {
public:
  enum Flags : uint32_t { selfReference = 1 };

  QtAtomRefBase(QtAtomIdType type, BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 4; }
  void show() const override;
  uint32_t getFlags() const { return m_vf.flags; }
  bool isSelfReference() const { return (m_vf.flags & selfReference) != 0; }
  // Marks the atom changed only when the flags differ.
  void setFlags(unsigned flags) const;
  QtAtomRefBase* write() const { return static_cast<QtAtomRefBase*>(BaseQtAtom::write()); }
};

class QtAtomDataResource : public QtAtomRefBase {
public:
  explicit QtAtomDataResource(BaseQtAtom const* parent) : QtAtomRefBase(qtFourCC("rsrc"), parent) {}
};

class QtAliasRecord {
public:
  enum Mark : int { end = -1, dir = 0, abs = 2, max = 10, drive = 11 };

  struct VarInfo {
    int mark = -1;
    uint16_t length = 0;
    // The bytes (padded to an even count as stored) and a terminating zero.
    std::vector<unsigned char> data;
    char const* text() const { return data.empty() ? "" : reinterpret_cast<char const*>(data.data()); }
  };

  static constexpr unsigned fixedSize = 150;

  QtAliasRecord();

  // buf holds the atom's bytes from the record on; returns the bytes read.
  unsigned decode(QtAtomBuffer& buf);
  void encode(QtAtomBuffer& buf) const;
  // The media path rebuilt from the record: relative to moviePath, or
  // absolute; "" when the record names no safe path.
  std::string getPath(char const* moviePath) const;
  // Rebuilds the location for mediaPath relative to moviePath; false (the
  // fields cleared) for a null mediaPath.
  bool setPath(char const* moviePath, char const* mediaPath);
  // Rebuilds only when the path differs; true when it did.
  bool setPath(char const* moviePath, char const* mediaPath) const;
  // The variable fields' bytes; the record's size follows them.
  unsigned getVariableSize() const;
  VarInfo const* find(Mark mark) const;
  VarInfo* newVarInfo();
  QtAliasRecord* write() const { return const_cast<QtAliasRecord*>(this); }
  void show(unsigned indent) const;

  unsigned getSizeField() const { return m_size; }
  unsigned getFrom() const { return m_from; }
  unsigned getTo() const { return m_to; }
  // The names in UTF-8.
  std::string getVolumeName() const;
  std::string getFileName() const;
  std::vector<VarInfo> const& getFields() const { return m_fields; }

  // The folders absolute references must lie in; none: no confinement.
  static void setMediaRoots(std::vector<std::string> const& roots);
  static std::vector<std::string> getMediaRoots();

private:
  void addField(Mark mark, std::string const& utf8);
  // getPath, reporting unsafe paths or not.
  std::string resolve(char const* moviePath, bool report) const;

  uint16_t m_var1 = 0;
  mutable uint32_t m_size = fixedSize;
  uint16_t m_var2 = 2, m_var3 = 0;
  std::string m_volume = "NONAME";  // UTF-8
  uint32_t m_var4 = 65535, m_var5 = 0;
  std::string m_file;  // UTF-8
  uint16_t m_from = 0, m_to = 0;
  uint32_t m_var6[4] = {};
  // The two names exactly as read, written back until a path is set.
  unsigned char m_volumeRaw[32] = {};
  unsigned char m_fileRaw[80] = {};
  bool m_namesAsRead = false;
  std::vector<VarInfo> m_fields;
};

class QtAtomDataAlias : public QtAtomRefBase {
public:
  explicit QtAtomDataAlias(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 4; }
  unsigned long long getVariableSize() const override;
  unsigned getEncodeSize() const override;
  void show() const override;

  std::string getPath() const { return m_path; }
  void setPath(char const* moviePath, char const* mediaPath) const;
  unsigned getSlack() const { return m_slack; }
  QtAliasRecord const& getRecord() const { return m_record; }
  QtAtomDataAlias* write() const { return static_cast<QtAtomDataAlias*>(BaseQtAtom::write()); }

private:
  QtAtomDataAlias* me() const { return const_cast<QtAtomDataAlias*>(this); }

  std::string m_path;
  uint32_t m_slack = 0;
  QtAliasRecord m_record;
  QtPreserved m_short;  // a record too short to read, kept as it was
};
