#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "multireader/decoder.h"
#include "support/byte_stream.h"

namespace geotally {

class DecodeWorkspace;

// How far decoding may run ahead of the reader.
struct AheadLimits {
  std::size_t threads = 1;     // decoding threads, at least 1
  std::size_t filesAhead = 2;  // files decoded at once or waiting, counting the reader's
  std::size_t blocks = 4;      // decoded blocks held at once, all files together
  // Of those, how many the files after the reader's leave free, so that the
  // file being read never waits for room that files it has not reached hold.
  std::size_t keptForReader = 1;
  std::size_t blockBytes = 1 << 20;
};

// Decodes compressed files on threads of its own, several at once, and hands
// their text to one reader in the files' order. A thread takes the next file
// that is within `filesAhead` of the reader's and decodes it whole into
// blocks from one pool shared by all files, so memory stays at `blocks`
// blocks however many files there are. The pool goes where it pays: the file
// the reader is on is decoded as fast as it is read and needs few, while the
// next one, decoded while the reader is still behind it, may fill all the
// rest and is then read faster than one thread decodes. A file's failure
// reaches the reader only once it has taken all that file's text, and files
// after a failed one are never handed on. The reader, not the decoding
// thread, computes the checksums of the text it takes, where a decoder
// allows it (see Decoder::checkTextApart). The decoders are the threads'
// from the first read until stop(); the reader touches only the blocks it
// is given, and each decoder's checkText.
class DecodeAhead {
 public:
  // The decoders, in stream order, and their files must outlive this. No
  // thread starts before the first read.
  DecodeAhead(std::vector<Decoder*> decoders, AheadLimits limits);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The next text of decoder `index`, as its own Read would give it. The
  // reader reads the decoders in order, each to its end or its failure (given
  // again by every later read), and only from one thread. Memory that ran out
  // while decoding is thrown here as std::bad_alloc, as if the reader's own.
  // A thread that cannot be started throws std::system_error, unless another
  // one could be.
  ReadResult read(std::size_t index, std::span<char> buffer);

  // Stops the threads and waits for them. Called after the last read.
  void stop();

 private:
  struct Block {
    char* bytes = nullptr;
    std::size_t size = 0;
  };
  // The decoded text of one file within reach: filled blocks in order, then
  // how decoding ended. Slots are reused, file after file.
  struct Slot {
    std::vector<Block> filled;  // a ring as long as the pool
    std::size_t first = 0;
    std::size_t count = 0;
    std::optional<ReadResult> last;  // end or failure, once decoding has stopped
    bool outOfMemory = false;
  };

  void start();
  void work();
  bool decodeFile(std::size_t index, DecodeWorkspace& workspace);
  std::optional<std::size_t> claim();
  char* takeBlock(std::size_t index);
  void hand(std::size_t index, char* bytes, std::size_t size, std::optional<ReadResult> last);
  void finishOutOfMemory(std::size_t index);
  ReadResult takeNextBlock(std::size_t index);
  void giveBack();
  Slot& slotOf(std::size_t index) { return slots_[index % slots_.size()]; }

  std::vector<Decoder*> decoders_;
  AheadLimits limits_;
  std::vector<std::thread> threads_;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable readerWake_;
  std::condition_variable workersWake_;
  // Under mutex_:
  std::vector<Slot> slots_;
  std::vector<char*> free_;
  std::size_t nextClaim_ = 0;
  std::size_t readerAt_ = 0;  // the first file not read to its end
  bool stopped_ = false;

  // The reader's alone:
  std::vector<std::unique_ptr<char[]>> storage_;
  Block holding_;
  std::size_t holdingOffset_ = 0;
  // A checksum failed in the text taken: the stream stops at that file.
  std::optional<ReadResult> checkFailure_;
};

}  // namespace geotally
