#include "main/progress_line.h"

#include <cstdio>
#include <system_error>

namespace geotally {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
// Back to the start of the line, then clear to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string duration(double seconds) {
  // Rounded before the units are split, so 59.6 becomes "1 min 0 s" and not "60 s".
  const auto whole = static_cast<long long>(seconds + 0.5);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string progressText(const ReadProgress& progress, std::chrono::duration<double> elapsed) {
  std::string text = "geotally: " + std::to_string(progress.filesDone) + "/" +
                     std::to_string(progress.files) + " files, ";
  if (progress.totalSize) {
    text += megabytes(progress.position) + " of " + megabytes(*progress.totalSize) + " MB";
  } else {
    text += megabytes(progress.bytesRead) + " MB";
  }
  const double seconds = elapsed.count();
  if (seconds <= 0) return text;
  text += ", " + megabytes(static_cast<std::uint64_t>(progress.bytesRead / seconds)) + " MB/s";
  // Position 0 would make the share below zero and divide by it; at the full size nothing is left
  // to estimate.
  if (progress.totalSize && progress.position > 0 && progress.position < *progress.totalSize) {
    const double share = static_cast<double>(progress.position) / *progress.totalSize;
    // Assumes the pace so far holds: a quarter read in 10 s leaves 10 * 0.75 / 0.25 = 30 s.
    text += ", " + duration(seconds * (1 - share) / share) + " left";
  }
  return text;
}

ProgressLine::ProgressLine(const ProgressStream& stream, LineOutput& terminal)
    : stream_(stream), terminal_(terminal) {
  try {
    // The thread may use the other members at once, which works because thread_ is declared last
    // and they are initialized before it.
    thread_ = std::thread([this] { redraw(); });
  } catch (const std::system_error&) {
    // No progress line; the run itself needs no thread of this kind.
  }
}

void ProgressLine::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // A repeated call, such as the destructor's after an explicit stop(), ends here, so the line is
  // not erased twice.
  if (!thread_.joinable()) return;
  thread_.join();
  if (drawn_) (void)terminal_.writeText(kEraseLine);
}

void ProgressLine::redraw() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    const std::string line =
        std::string(kEraseLine) +
        progressText(stream_.progress(), std::chrono::steady_clock::now() - started_);
    // A terminal that cannot be written to only loses the progress line.
    (void)terminal_.writeText(line);
    drawn_ = true;
  }
}

}  // namespace geotally
