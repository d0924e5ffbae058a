// Expected long texts kept as plain files under tests/unit/data/help/.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string golden(const std::string& file) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/help/" + file, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << file;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
