/*
 * Checks the time zone table against sample rows and the lookup that turns a bias in seconds into
 * a row index. Biases are positive west of Greenwich: 28800 for Pacific Time, -28800 for Taipei.
 * Several rows share a bias, so the tests pin the lookup to the first of them, and the last test
 * uses the table itself as its reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/source/TimeZones.h"

namespace {

using media::TimeZoneIndexForBias;

TEST(TimeZones, TableHasEveryRowInOrderWithItsBias) {
  media::TimeZoneTable table;
  media::FillTimeZoneTable(table);
  struct Row {
    int row;
    const char* name;
    int32_t bias;
  };
  // A sample across the table, including the rows that break the order of biases.
  const Row rows[] = {
      {0, "International Date Line West", 43200}, {4, "Pacific Time (US & Canada)", 28800},
      {20, "Newfoundland", 12600},                {28, "Dublin,Edinburgh,Lisbon,London", 0},
      {29, "Casablanca,Monrovia,Reykjavik", 0},   {50, "Tehran", -12600},
      {51, "Tbilisi", -10800},                    {54, "Kabul", -16200},
      {58, "Chennai,Kolkata,Mumbai,New Dh.", -19800}, {59, "Kathmandu", -20700},
      {61, "Sri Jayawardenepura", -19800},        {63, "Yangon (Rangoon)", -23400},
      {68, "Taipei", -28800},                     {81, "Magadan, Solomon Is., New Cal.", -39600},
      {84, "Nuku'alofa", -46800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_STREQ(table[static_cast<size_t>(r.row)].name, r.name);
    EXPECT_EQ(table[static_cast<size_t>(r.row)].bias, r.bias);
  }
  for (const auto& z : table) {
    EXPECT_LE(std::strlen(z.name), 30u);
    // Kathmandu, for example, has -20700, which is -23 times 900.
    EXPECT_EQ(z.bias % 900, 0) << z.name;  // whole quarter hours
  }
}

// Rows 58 and 61 both have -19800 and the lookup gives 58. A bias that no row has, such as 1800 or
// -50400, gives 0, which is also the genuine answer for 43200.
TEST(TimeZones, LookupTakesTheFirstRowWithTheBias) {
  struct Case {
    int32_t bias;
    int row;
  } cases[] = {
      {0, 28},        {-28800, 66}, {-10800, 46}, {-12600, 50}, {-19800, 58}, {18000, 13}, {-18000, 56},
      {43200, 0},     {-46800, 84}, {-50400, 0},  {1800, 0},    {-3600, 30},  {3600, 26},  {-36000, 76},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeZoneIndexForBias(c.bias), c.row) << c.bias;
}

TEST(TimeZones, EveryBiasOfTheTableFindsItsFirstRow) {
  media::TimeZoneTable table;
  media::FillTimeZoneTable(table);
  for (int i = 0; i < media::kTimeZoneCount; ++i) {
    const int32_t bias = table[static_cast<size_t>(i)].bias;
    const int found = TimeZoneIndexForBias(bias);
    EXPECT_EQ(table[static_cast<size_t>(found)].bias, bias);
    // No earlier row may have the same bias, which is what makes the found row the first.
    for (int j = 0; j < found; ++j) EXPECT_NE(table[static_cast<size_t>(j)].bias, bias) << i;
    EXPECT_LE(found, i);
  }
}

}  // namespace
