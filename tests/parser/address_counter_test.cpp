#include "parser/address_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "logformat/line_format.h"

namespace geotally {
namespace {

// Counts one record for each address, of bytes bytes.
void addLines(AddressCounter& counter, const std::vector<std::string>& addresses, int bytes) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  std::vector<std::string> lines;  // the records' fields point into them
  for (const std::string& address : addresses) {
    lines.push_back(address + " - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 " +
                    std::to_string(bytes) + " \"-\" \"agent\"");
  }
  std::vector<LogRecord> records;
  for (const std::string& line : lines) records.push_back(*format.ParseLine(line));
  counter.add(records);
}

// The first text of the form prefix + number whose partition is p.
std::string textIn(const AddressTable& table, std::size_t p, const std::string& prefix) {
  for (int i = 0;; ++i) {
    const std::string text = prefix + std::to_string(i);
    if (AddressTable::partitionOf(table.addition(text, 0).hash) == p) return text;
  }
}

AddressCounts countsOf(AddressTable& table, std::size_t p) {
  AddressCounts sum;
  const auto add = [&](const auto& entry) {
    const AddressCounts counts = table.countsOf(p, entry);
    sum.bytes += counts.bytes;
    sum.requests += counts.requests;
  };
  const AddressTable::Taken taken = table.takeEntries(p);
  for (const AddressTable::Ipv4Entry& entry : taken.dottedQuads) add(entry);
  for (const AddressTable::Entry& entry : taken.others) add(entry);
  return sum;
}

// Holds partition p on a thread of its own for a while, from before it
// returns.
std::thread holdForAWhile(AddressTable& table, std::size_t p) {
  std::latch held(1);
  std::thread holder([&table, &held, p] {
    std::unique_lock lock = table.holdPartition(p);
    held.count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  held.wait();
  return holder;
}

// A thread that finds a partition busy (another thread grows it) goes on
// rather than wait: it adds those records with its next ones, or at the
// latest when finished. Nothing is lost or counted twice on the way.
TEST(AddressCounter, RecordsForABusyPartitionWaitForTheNextAdd) {
  AddressTable table;
  AddressCounter counter(table, Window{});
  const std::size_t busy = 5;
  const std::string busyAddress = textIn(table, busy, "192.0.2.");
  const std::string freeAddress = textIn(table, busy + 1, "192.0.2.");
  {
    std::unique_lock held = table.holdPartition(busy);
    addLines(counter, {busyAddress, freeAddress}, 10);
  }
  EXPECT_EQ(table.size(), 1u);  // only the free partition's address so far
  addLines(counter, {busyAddress}, 30);
  EXPECT_EQ(table.size(), 2u);
  {
    std::unique_lock held = table.holdPartition(busy);
    addLines(counter, {busyAddress}, 40);
  }
  // finish waits for a partition still busy: nothing may stay behind.
  std::thread holder = holdForAWhile(table, busy);
  counter.finish();
  holder.join();
  EXPECT_EQ(countsOf(table, busy), (AddressCounts{80, 3}));
  EXPECT_EQ(countsOf(table, busy + 1), (AddressCounts{10, 1}));
}

// A text that is no address is kept by reference to its record until it is
// added, so its thread waits for the partition rather than keep the record.
TEST(AddressCounter, LongTextsWaitForTheirPartition) {
  AddressTable table;
  AddressCounter counter(table, Window{});
  const std::size_t busy = 9;
  const std::string longText = textIn(table, busy, "a-host-name-longer-than-sixteen-bytes-");
  std::thread holder = holdForAWhile(table, busy);
  addLines(counter, {longText}, 7);
  holder.join();
  EXPECT_EQ(table.size(), 1u);  // added before add returned, without finish
}

}  // namespace
}  // namespace geotally
