// Chains of byte blocks and a block-wise byte cursor over them.
//
// A DataChunk holds bytes that it owns or borrows, and a link to the next
// chunk. Whether the chain owns the following chunk record is recorded in
// that chunk (its AllocationType), so destroying the first chunk releases
// exactly what the chain owns: owned records are deleted, the others only
// lose their bytes. The walk is a loop, so long chains do not deepen the
// stack.
//
// ByteChunkParser walks a chain byte by byte with a notion of fixed-size
// blocks (80-byte DIF blocks, for example). When the chain runs out its
// position becomes none and later calls fail until reset or setPtr.
#pragma once

#include "foundation/simplesgl.h"

class DataChunk {
public:
  enum AllocationType {
    NotOwned = 0,   // the chunk before it only detaches its bytes
    Owned = 1,      // the chunk before it deletes it
  };

  explicit DataChunk(AllocationType t);
  DataChunk(unsigned char* p, unsigned n, AllocationType t);
  DataChunk(unsigned n, AllocationType t);
  virtual ~DataChunk();
  DataChunk(const DataChunk&) = delete;
  DataChunk& operator=(const DataChunk&) = delete;

  // Heap chunks: over borrowed bytes (record not owned by a chain), or with
  // n bytes of their own (record owned by a chain).
  static DataChunk* create(unsigned char* p, unsigned n);
  static DataChunk* create(unsigned n);

  // Releases own bytes and borrows p.
  void setData(unsigned char* p, unsigned n);
  // Size n; growth allocates fresh bytes and loses the old contents.
  void setData(unsigned n);
  // Size n; growth allocates fresh bytes and keeps the old contents.
  void setCount(unsigned n);

  // Replace the following chunk (deleting it when the chain owns it).
  DataChunk* addNext(unsigned n);
  DataChunk* setNextChunk(DataChunk* c);
  // Unlinks the following chunk and hands it to the caller.
  DataChunk* releaseNext();
  // Rebuilds the chain over n elements (bytes borrowed); a chunk that cannot
  // be built clears the valid flag.
  void init(const simpleSgl_s* list, unsigned n);

  unsigned char* getData() const { return data_; }
  unsigned getSize() const { return size_; }
  unsigned getCapacity() const { return capacity_; }
  DataChunk* getNext() { return next_; }
  const DataChunk* getNext() const { return next_; }
  int getDataAllocType() const { return dataOwned_; }
  AllocationType getAllocType() const { return chunkOwnership_; }
  bool isValid() const { return valid_; }
  // Bytes in this chunk and all that follow.
  unsigned getListSize() const;

private:
  void releaseData();
  void dropNext();      // deletes an owned following chunk, detaches another

  int dataOwned_ = 0;
  AllocationType chunkOwnership_;
  bool valid_ = true;
  unsigned char* data_ = nullptr;
  unsigned size_ = 0;
  unsigned capacity_ = 0;
  DataChunk* next_ = nullptr;
};

class ByteChunkParser {
public:
  // blockSize 0: a block is a whole chunk.
  ByteChunkParser(const DataChunk& c, unsigned blockSize);

  void reset();
  unsigned char* getPtr() const { return m_ptr; }
  void setPtr(unsigned char* p, unsigned blockOffset) { m_ptr = p; blockOffset_ = blockOffset; }
  unsigned char* getEndOfSeg() const { return current_->getData() + current_->getSize(); }
  unsigned getBlkOffset() const { return blockOffset_; }
  void resetBlockOffset() { blockOffset_ = 0; }

  // p + 1, moving to the next chunk (segEnd updated) at the end of this one;
  // null when there is none.
  unsigned char* inc(unsigned char* p, unsigned char*& segEnd);

  // n bytes out of or into the chain from the position. Running out of the
  // chain, even on the last byte asked for, is false with the position none.
  bool copyOut(void* dst, unsigned n);
  bool copyIn(const void* src, unsigned n);
  bool copyIn(unsigned char v, unsigned n);
  // To the start of the block n blocks ahead.
  void skipBlock(unsigned n);
  // n bytes back within the current block.
  bool retreat(unsigned n);

  const DataChunk* previousChunk(const DataChunk* c) const;
  unsigned getChunkCount() const;
  unsigned getChunkNum() const;
  unsigned getAbsOffset() const;

private:
  template <class Step> bool walk(unsigned n, Step step);
  bool settle();        // onto the next non-empty chunk at a chunk end

  const DataChunk* first_;
  DataChunk* current_;
  unsigned char* m_ptr;
  unsigned blockOffset_ = 0;
  unsigned blockSize_;
};
