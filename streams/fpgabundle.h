// Reader of the catalogue of an FPGA bundle: one file carrying a base image
// and partial images, with the codecs each provides per head (as decoders
// or encoders), a block of build texts and the images' names.
//
// All numbers are 32-bit little-endian. The file starts with "fpga""bund",
// the revision (major in bits 16-31) and the entry count; each entry is a
// type word and a 40-byte record of ten words; data blocks lie anywhere in
// the file, located by the records.
//
// The file is not trusted: block and image extents are checked against the
// stream size, a data block longer than its texts can need is refused before
// anything is allocated for it, texts end at their block's end, missing names
// and texts read as empty, and a catalogue that does not hold together makes
// Init false.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/messagesink.h"
#include "streams/bytestream.h"

class FpgaBundle {
public:
  enum CodecTypes {
    kCodecNull = 0,
    kCodecMpeg2 = 1,
    kCodecDv = 2,
    kCodecVc3 = 3,
    kCodecProRes = 4,
    kCodecH264 = 5,
    kCodecAvcIntra = 6,
    kCodecProxyScaler = 28,
  };

  // Word indexes of an entry record.
  enum RecordWord {
    kDirection = 0,   // 1 decoders, 2 encoders
    kHeadMask0 = 1,   // heads 0 to 2: bit n = codec type n
    kOffset = 4,
    kLength = 5,
    kCrc = 6,
    kBuild = 7,       // bit 31: dirty
    kStamp = 8,
    kVersion = 9,
    kRecordWords = 10,
  };

  // Largest data block (build texts, image names) a catalogue may have. Ten
  // build texts or a name per image need a few KiB; a larger block is damage
  // or hostile, and reading it would allocate its whole length.
  static constexpr unsigned kMaxBlockBytes = 64 * 1024;

  class TableEntry {
  public:
    // Reads the 40-byte record at the stream's position.
    TableEntry(const char* name, ByteStream::Base* stream, MessageSink::If& sink);
    virtual ~TableEntry() {}
    virtual void PrintContents(ByteStream::Base* stream, MessageSink::If& sink,
                               unsigned verbosity) const;
    virtual const char* GetTypeName() const { return m_name.c_str(); }

    bool IsValid() const { return m_valid; }
    // The entry's data block is longer than kMaxBlockBytes (it was not read).
    bool BlockTooLarge() const { return m_blockTooLarge; }
    uint32_t Word(unsigned i) const { return i < kRecordWords ? m_record[i] : 0; }
    const char* GetName() const { return m_name.c_str(); }

  protected:
    // Reads the data block of words 4 and 5 (the stream's position is kept);
    // false when it does not lie inside the stream, or when it does but is
    // longer than kMaxBlockBytes (then BlockTooLarge() is true).
    bool ReadBlock(ByteStream::Base* stream, std::vector<char>& block);

    uint32_t m_record[kRecordWords];
    std::string m_name;
    bool m_valid = false;
    bool m_blockTooLarge = false;
  };

  class ImageEntry : public TableEntry {
  public:
    ImageEntry(const char* name, ByteStream::Base* stream, MessageSink::If& sink, bool base);
    void PrintContents(ByteStream::Base* stream, MessageSink::If& sink,
                       unsigned verbosity) const override;
    const char* GetTypeName() const override { return m_base ? "base image" : "partial image"; }
    bool IsBaseImage() const { return m_base; }

  private:
    bool m_base;
  };

  class BranchInfo : public TableEntry {
  public:
    static const unsigned kMaxTexts = 10;
    BranchInfo(ByteStream::Base* stream, MessageSink::If& sink);
    void PrintContents(ByteStream::Base* stream, MessageSink::If& sink,
                       unsigned verbosity) const override;
    // "Rev: %s SVN: %s Built: %s" from the fifth, fourth and third texts.
    char* FormatSummaryInfo(char* buffer, unsigned size) const;
    // Text i, "" when there is none.
    const char* Text(unsigned i) const;
    unsigned TextCount() const { return m_textCount; }
    bool BlockOk() const { return m_blockOk; }

  private:
    std::vector<char> m_block;   // the block plus a terminating zero
    unsigned m_texts[kMaxTexts] = {};
    unsigned m_textCount = 0;
    bool m_blockOk = true;
  };

  class TargetNames : public TableEntry {
  public:
    // Appends up to count - 2 names to queue.
    TargetNames(ByteStream::Base* stream, MessageSink::If& sink, unsigned count,
                std::deque<std::string>& queue);
    bool BlockOk() const { return m_blockOk; }

  private:
    bool m_blockOk = true;
  };

  explicit FpgaBundle(const char* name);
  ~FpgaBundle();
  FpgaBundle(const FpgaBundle&) = delete;
  FpgaBundle& operator=(const FpgaBundle&) = delete;

  // Reads the catalogue; the stream belongs to the bundle from now on.
  bool Init(ByteStream::Base* stream, MessageSink::If& sink);
  void Empty();
  bool IsValid() const { return m_revision != 0; }
  unsigned GetRevision() const { return m_revision; }

  void ResetQueryIterator() { m_query = 0; }
  // The stream positioned at the next partial image (its first head with
  // codecs is reported), or null when none is left.
  ByteStream::Base* GetNextPartialImage(unsigned& head, bool& isEncoder, unsigned& codecMask,
                                        unsigned& crc, unsigned& length);
  ByteStream::Base* GetBaseImage(unsigned& length) const;
  unsigned GetBaseImageCodecs(unsigned head, bool& isEncoder);
  const ImageEntry* FindBaseImage() const;
  unsigned GetDecoderMask() const { return m_decoders; }
  unsigned GetEncoderMask() const { return m_encoders; }

  void PrintCatalog(MessageSink::If& sink, unsigned verbosity);
  static char* AllCodecNames(char* buffer, unsigned size, unsigned decoders, unsigned encoders,
                             unsigned verbosity);
  static const char* GetCodecTypeName(CodecTypes type);

private:
  bool ReadEntries(unsigned count, MessageSink::If& sink);
  bool InsideStream(uint32_t offset, uint32_t length) const;

  AutoPtr<ByteStream::Base> m_stream;
  unsigned m_revision = 0;
  std::vector<TableEntry*> m_entries;
  size_t m_query = 0;
  unsigned m_decoders = 0;
  unsigned m_encoders = 0;
  std::string m_name;
};
