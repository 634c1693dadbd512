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
  std::size_t threads = 1;         // decoding threads, at least 1
  std::size_t filesAhead = 2;      // files decoded at once or waiting, counting the reader's
  std::size_t blocksPerFile = 4;   // decoded blocks that one file may hold
  std::size_t blockBytes = 1 << 20;
};

// Decodes compressed files on threads of its own, several at once, and hands
// their text to one reader in the files' order. A thread takes the next file
// that is within `filesAhead` of the reader's and decodes it whole into
// blocks, waiting whenever the file holds `blocksPerFile` of them, so memory
// stays at filesAhead * blocksPerFile blocks however many files there are. A
// file's failure reaches the reader only once it has taken all that file's
// text, and files after a failed one are never handed on. The decoders are
// the threads' from the first read until stop(); the reader touches only the
// blocks it is given.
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
    std::vector<Block> filled;  // a ring of blocksPerFile
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t inFlight = 0;  // blocks taken for the file, not yet given back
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
  void giveBack(std::size_t index);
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
};

}  // namespace geotally
