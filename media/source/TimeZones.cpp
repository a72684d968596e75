/*
 * Turns a fixed list of zone names and biases into full time zone records. Filling writes the rows
 * in order into the caller's table; the lookup fills a table of its own and searches that, so both
 * give the same rows. No state changes between calls, so they may come in any order.
 */
#include "media/source/TimeZones.h"

#include <cstring>

namespace media {
namespace {

struct Row {
  const char* name;
  // Seconds, added to local time to get UTC: with 18000, 07:00 local is 12:00 UTC; with -20700,
  // 17:45 local is 12:00 UTC.
  int32_t bias;
};

// A row's position is its zone index, so moving or inserting a row changes what a stored index
// means. With fewer than kTimeZoneCount rows this would still compile, but the remaining rows
// would have a null name, which strncpy cannot take.
constexpr Row kRows[kTimeZoneCount] = {
    {"International Date Line West", 43200},  // 0
    {"Midway Island, Samoa", 39600},  // 1
    {"Hawaii", 36000},  // 2
    {"Alaska", 32400},  // 3
    {"Pacific Time (US & Canada)", 28800},  // 4
    {"Tijuana, Baja California", 28800},  // 5
    {"Mountain Time (US & Canada)", 25200},  // 6
    {"Chihuahua, La Paz, Mazatlan", 25200},  // 7
    {"Arizona", 25200},  // 8
    {"Central Time (US & Canada)", 21600},  // 9
    {"Saskatchewan", 21600},  // 10
    {"Guadalajara, Mexico City", 21600},  // 11
    {"Central America", 21600},  // 12
    {"Eastern Time (US & Canada)", 18000},  // 13
    {"Indiana (East)", 18000},  // 14
    {"Bogota,Lima,Quito,Rio Branco", 18000},  // 15
    {"Atlantic Time (Canada)", 14400},  // 16
    {"Caracas, La Paz", 14400},  // 17
    {"Santiago", 14400},  // 18
    {"Manaus", 14400},  // 19
    {"Newfoundland", 12600},  // 20
    {"Brasilia", 10800},  // 21
    {"Buenos Aires, Georgetown", 10800},  // 22
    {"Greenland", 10800},  // 23
    {"Montevideo", 10800},  // 24
    {"Mid-Atlantic", 7200},  // 25
    {"Azores", 3600},  // 26
    {"Cape Verde Is.", 3600},  // 27
    {"Dublin,Edinburgh,Lisbon,London", 0},  // 28
    {"Casablanca,Monrovia,Reykjavik", 0},  // 29
    {"Belgrade, Bratislava, Budapest", -3600},  // 30
    {"Ljubljana, Prague", -3600},  // 31
    {"Sarajevo,Skopje,Warsaw,Zagreb", -3600},  // 32
    {"Brussels,Copenhagen,Madrid", -3600},  // 33
    {"Amsterdam, Berlin, Bern, Rome", -3600},  // 34
    {"Paris, Stockholm, Vienna", -3600},  // 35
    {"West Central Africa", -3600},  // 36
    {"Minsk", -7200},  // 37
    {"Cairo", -7200},  // 38
    {"Helsinki, Kyiv, Riga, Sofia", -7200},  // 39
    {"Athens, Bucharest, Istanbul", -7200},  // 40
    {"Jerusalem", -7200},  // 41
    {"Harare, Pretoria", -7200},  // 42
    {"Windhoek", -7200},  // 43
    {"Amman", -7200},  // 44
    {"Beirut", -7200},  // 45
    {"Moscow,St.Petersburg,Volgograd", -10800},  // 46
    {"Kuwait, Riyadh", -10800},  // 47
    {"Nairobi", -10800},  // 48
    {"Baghdad", -10800},  // 49
    {"Tehran", -12600},  // 50
    {"Tbilisi", -10800},  // 51
    {"Abu Dhabi, Muscat", -14400},  // 52
    {"Yerevan", -14400},  // 53
    {"Kabul", -16200},  // 54
    {"Baku", -14400},  // 55
    {"Ekaterinburg", -18000},  // 56
    {"Islamabad, Karachi, Tashkent", -18000},  // 57
    {"Chennai,Kolkata,Mumbai,New Dh.", -19800},  // 58
    {"Kathmandu", -20700},  // 59
    {"Astana, Dhaka", -21600},  // 60
    {"Sri Jayawardenepura", -19800},  // 61
    {"Almaty, Novosibirsk", -21600},  // 62
    {"Yangon (Rangoon)", -23400},  // 63
    {"Bangkok, Hanoi, Jakarta", -25200},  // 64
    {"Krasnoyarsk", -25200},  // 65
    {"Beijing, Chongqing, Hong Kong", -28800},  // 66
    {"Kuala Lumpur, Singapore", -28800},  // 67
    {"Taipei", -28800},  // 68
    {"Perth", -28800},  // 69
    {"Irkutsk, Ulaan Bataar", -28800},  // 70
    {"Seoul", -32400},  // 71
    {"Osaka, Sapporo, Tokyo", -32400},  // 72
    {"Yakutsk", -32400},  // 73
    {"Darwin", -34200},  // 74
    {"Adelaide", -34200},  // 75
    {"Canberra, Melbourne, Sydney", -36000},  // 76
    {"Brisbane", -36000},  // 77
    {"Hobart", -36000},  // 78
    {"Vladivostok", -36000},  // 79
    {"Guam, Port Moresby", -36000},  // 80
    {"Magadan, Solomon Is., New Cal.", -39600},  // 81
    {"Fiji, Kamchatka, Marshall Is.", -43200},  // 82
    {"Auckland, Wellington", -43200},  // 83
    {"Nuku'alofa", -46800},  // 84
};

}  // namespace

TimeZoneTable& FillTimeZoneTable(TimeZoneTable& table) {
  for (int i = 0; i < kTimeZoneCount; ++i) {
    TimeZoneRecord& r = table[static_cast<size_t>(i)];
    // Clears whatever the caller's storage held. The rows carry no daylight rules, so both rules
    // stay all zero.
    r = TimeZoneRecord{};
    // Copies at most 63 characters; the last byte stays zero from the reset and ends the name.
    std::strncpy(r.name, kRows[i].name, sizeof r.name - 1);
    r.bias = kRows[i].bias;
  }
  return table;
}

uint8_t TimeZoneIndexForBias(int32_t bias) {
  // Names and biases start out unset here; the fill must run before the search.
  TimeZoneTable table;
  FillTimeZoneTable(table);
  // Searching upwards makes the first match win: -10800 gives 46, though rows 47 to 49 and 51
  // share it.
  for (int i = 0; i < kTimeZoneCount; ++i) {
    if (table[static_cast<size_t>(i)].bias == bias) return static_cast<uint8_t>(i);
  }
  // Row 0 is also the match for 43200, so the result alone does not tell that bias from an unknown
  // one such as 1234.
  return 0;
}

}  // namespace media
