#include "parser/address_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

AddressBlocks blocksOf(const std::vector<std::string>& texts) {
  AddressBlocks blocks;
  for (const std::string& text : texts) EXPECT_TRUE(blocks.add(text).has_value()) << text;
  return blocks;
}

TEST(AddressBlocks, ReadsBlocksAndRefusesOtherTexts) {
  const AddressBlocks blocks = blocksOf({"10.1.2.3/8", "192.0.2.7", "0.0.0.0/0", "::/0"});
  EXPECT_TRUE(blocks.contains("10.200.0.1"));  // bits below the prefix are ignored
  EXPECT_TRUE(blocks.contains("8.8.8.8"));
  EXPECT_TRUE(blocks.contains("2001:db8::1"));
  EXPECT_FALSE(blocks.contains("unknown"));
  for (const std::string text : {"", "10.0.0.0/", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/8x",
                                 "example.com", "10.0.0.0/-1", "/8"}) {
    AddressBlocks refused;
    const Status added = refused.add(text);
    ASSERT_FALSE(added.has_value()) << text;
    EXPECT_EQ(added.error().message(), "'" + text + "' is not an address or CIDR block");
  }
  EXPECT_FALSE(blocksOf({"192.0.2.7"}).contains("192.0.2.8"));
  EXPECT_TRUE(blocksOf({"2001:db8::/32"}).contains("2001:db8:1::1"));
  EXPECT_FALSE(blocksOf({"2001:db8::/32"}).contains("2001:db9::1"));
}

TEST(AddressBlocks, ReadsAFileOfBlocks) {
  testing::TempDir dir;
  AddressBlocks blocks;
  ASSERT_TRUE(blocks.addFile(dir.write("ok", "# balancers\n10.0.0.0/8\r\n\n   \t\n  192.0.2.7  \n"))
                  .has_value());
  EXPECT_TRUE(blocks.contains("10.3.3.3"));
  EXPECT_TRUE(blocks.contains("192.0.2.7"));
  const std::string bad = dir.write("bad", "10.0.0.0/8\nnope\n");
  const Status failed = AddressBlocks().addFile(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), bad + ":2: 'nope' is not an address or CIDR block");
  const Status missing = AddressBlocks().addFile(dir.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("open " + dir.path("missing") + ": "))
      << missing.error().message();
}

}  // namespace
}  // namespace geotally
