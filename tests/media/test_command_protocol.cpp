// The recorder's command packets, byte for byte: hexadecimal fields, the
// login digest and packet, the three commands and the login reply's verdict.
#include <gtest/gtest.h>

#include <string>

#include "media/net/CommandProtocol.h"

namespace {

using media::Packet;

// WordToHex fills exactly the four characters and no terminator is relied on, so the string is
// built with an explicit length.
std::string Hex4(unsigned v) {
  char out[4];
  media::WordToHex(v, out);
  return std::string(out, 4);
}

// Callers pass 4 to skip the magic, whose bytes are not printable text. `from` must not exceed the
// packet's size, or the range runs backwards.
std::string AsText(const Packet& p, size_t from) { return std::string(p.begin() + static_cast<long>(from), p.end()); }

std::string HexOf(const std::array<uint8_t, 16>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, and plain char may be signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(WordToHex, FormatsLowSixteenBitsInUpperCase) {
  // Higher bits are dropped, not clamped: 0x1FFFF keeps 0xFFFF and 0x10000 becomes 0.
  struct Case {
    unsigned value;
    const char* text;
  } cases[] = {{44, "002C"}, {0x1FFFF, "FFFF"}, {255, "00FF"}, {0, "0000"}, {0xABCD, "ABCD"}, {0x10000, "0000"}};
  for (const Case& c : cases) EXPECT_EQ(Hex4(c.value), c.text) << c.value;
}

TEST(HexToWord, ReadsExactlyFourDigitsAndRefusesAnyOtherCharacter) {
  // A refusal returns 0, the same value as a valid "0000", so callers cannot tell them apart.
  // Reading stops after four digits: "12345" gives 0x1234. The last literal is written in two
  // pieces because "\01" would be read as a single octal escape.
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {{"0003", 3},     {"00ff", 255},  {"00FF", 255}, {"FfFf", 0xFFFF}, {"000G", 0},
               {"G000", 0},     {" 003", 0},    {"-001", 0},   {"12345", 0x1234}, {"00\0" "1", 0}};
  for (const Case& c : cases) EXPECT_EQ(media::HexToWord(c.text), c.value) << c.text;
  EXPECT_EQ(media::HexToWord(nullptr), 0);
}

TEST(LoginDigest, IsMd5OfUserBytesThenPasswordBytes) {
  // RFC 1321's own test values, split between user and password.
  EXPECT_EQ(HexOf(media::LoginDigest("admin", "")), "21232f297a57a5a743894a0e4a801fc3");
  // The split shows that nothing is put between the two parts: "a" and "bc" hash as "abc".
  EXPECT_EQ(HexOf(media::LoginDigest("a", "bc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexOf(media::LoginDigest("message", " digest")), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(HexOf(media::LoginDigest("", "")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CommandPacket, LoginCarriesTheUpperCaseDigestAfterItsHeader) {
  const Packet p = media::BuildLoginPacket("admin", "");
  // 4 bytes of magic, 4 digits of length, 4 of command and 32 of digest make 44, and the length
  // field 002C counts all of them, magic included.
  ASSERT_EQ(p.size(), 44u);
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0x01);
  EXPECT_EQ(p[3], 0xFE);
  EXPECT_EQ(AsText(p, 4), "002C0081" + Upper("21232f297a57a5a743894a0e4a801fc3"));
  EXPECT_EQ(AsText(media::BuildLoginPacket("message", " digest"), 4),
            "002C0081" + Upper("f96b697d7cb7938d525a2f31aaf161d0"));
}

TEST(CommandPacket, CommandsCarryTheirParametersAsHexFields) {
  struct Case {
    Packet packet;
    // The first field is the total length with the magic: a key packet has 4 + 3 * 4 = 16 bytes
    // (0010), a play packet 4 + 5 * 4 = 24 (0018).
    const char* text;  // after the magic
  } cases[] = {
      {media::BuildKeyPacket(12), "00100085000C"},
      {media::BuildKeyPacket(0x1FF), "0010008500FF"},  // only the low byte of a key
      {media::BuildPlayPacket(media::DVR_PLAY_FORWARD, 1), "00180090000100010" "0FF"},
      {media::BuildPlayPacket(media::DVR_PLAY_PAUSE, 0), "001800900003000000FF"},
      {media::BuildLayoutPacket(0xF00F), "00100094F00F"},
      {media::BuildLayoutPacket(0x1FFFF), "00100094FFFF"},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.packet.size(), 4u);
    EXPECT_EQ(c.packet[3], 0xFE);
    EXPECT_EQ(AsText(c.packet, 4), c.text);
  }
}

TEST(LoginReply, OnlyTheRecordersMarkerWithResultOneOrThreeLogsIn) {
  // Builds a 32-byte reply that is zero except for the first bytes and the four result digits at
  // offsets 8 to 11.
  auto reply = [](const char* result, bool magic) {
    std::vector<uint8_t> r(32, 0);
    if (magic) {
      r[2] = 0x01;
      r[3] = 0xFE;
    } else {
      r[0] = 'H';
      r[1] = 'T';
      r[2] = 'T';
      r[3] = 'P';
    }
    for (int i = 0; i < 4 && result[i]; ++i) r[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(result[i]);
    return r;
  };
  using V = media::LoginVerdict;
  // `received` varies while the buffer stays 32 bytes long, so a verdict that used bytes beyond
  // the count would show. Under 4 bytes the marker is incomplete and the answer is NotRecorder;
  // with 4 or 11 the marker holds but the result field is cut, so it is Refused.
  struct Case {
    std::vector<uint8_t> bytes;
    size_t received;
    V verdict;
  } cases[] = {
      {reply("0001", true), 32, V::Accepted},   {reply("0003", true), 32, V::Accepted},
      {reply("0002", true), 32, V::Refused},    {reply("0000", true), 32, V::Refused},
      {reply("00x3", true), 32, V::Refused},    {reply("0003", true), 4, V::Refused},  // the magic alone
      {reply("0003", true), 11, V::Refused},    {reply("0003", false), 32, V::NotRecorder},
      {reply("0003", true), 3, V::NotRecorder}, {reply("0003", true), 0, V::NotRecorder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media::JudgeLoginReply(c.bytes.data(), c.received), c.verdict)
        << std::string(c.bytes.begin() + 8, c.bytes.begin() + 12) << " received " << c.received;
  }
}

}  // namespace
