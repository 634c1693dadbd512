#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "main/read_progress.h"
#include "support/line_output.h"

namespace geotally {

// The progress line's text, such as
// "geotally: 2/5 files, 310.2 of 1200.0 MB, 85.3 MB/s, 14 s left".
std::string progressText(const ReadProgress& progress, std::chrono::duration<double> elapsed);

// A line on a terminal that shows how far the run has read, redrawn a few
// times a second by a thread of its own until stop(), which erases it.
class ProgressLine {
 public:
  // Draws nothing when the system will not start the thread: the run goes
  // on as it would without a terminal.
  ProgressLine(const ProgressStream& stream, LineOutput& terminal);
  ~ProgressLine() { stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the redrawing and erases the line, so that whatever is written to
  // the terminal next starts on a clean line.
  void stop();

 private:
  void redraw();

  const ProgressStream& stream_;
  LineOutput& terminal_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  bool drawn_ = false;     // only the drawing thread touches it before the join
  std::thread thread_;
};

}  // namespace geotally
