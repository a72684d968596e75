/*
 * Builds each request as one byte vector: magic, placeholder length, command id, then hexadecimal
 * digits, with the real length patched in once the size is final. Key, play and layout requests
 * share BuildCommandPacket; the login request is assembled separately because its payload is
 * digest digits, not 16-bit words. Replies go the other way, from a bytewise magic check to
 * HexToWord on the result field.
 */
#include "media/net/CommandProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace media {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void PutMagic(Packet& p) {
  const uint32_t m = kCommandMagic;
  // Shifting sends the low byte first whatever the host's byte order.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(m >> (8 * i)));
}

void PutHex(Packet& p, unsigned value) {
  char hex[4];
  WordToHex(value, hex);
  p.insert(p.end(), hex, hex + 4);
}

// Must run last, over the four '0' placeholders at offset 4: a play packet has 12 + 3 * 4 = 24
// bytes, so they become "0018".
void PutLength(Packet& p) {
  char hex[4];
  WordToHex(static_cast<unsigned>(p.size()), hex);
  std::memcpy(p.data() + 4, hex, 4);
}

}  // namespace

void WordToHex(unsigned value, char out[4]) {
  const unsigned v = value & 0xFFFFu;
  for (int i = 0; i < 4; ++i) out[i] = kHexDigits[(v >> (12 - 4 * i)) & 0xF];
}

uint16_t HexToWord(const char* text) {
  if (text == nullptr) return 0;
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(text[i]);
    // Stopping at the first non-digit also keeps a shorter terminated string from being read past
    // its end.
    if (d < 0) return 0;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(v);
}

std::array<uint8_t, 16> LoginDigest(std::string_view user, std::string_view password) {
  std::array<uint8_t, 16> digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned length = 0;
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx, user.data(), user.size()) == 1 &&
      EVP_DigestUpdate(ctx, password.data(), password.size()) == 1) {
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
  }
  // Freeing a null context is allowed, so every path can end here.
  EVP_MD_CTX_free(ctx);
  return digest;
}

Packet BuildCommandPacket(const char command[4], std::initializer_list<unsigned> parameters) {
  Packet p;
  p.reserve(kCommandHeaderSize + 4 * parameters.size());
  PutMagic(p);
  p.insert(p.end(), 4, '0');
  p.insert(p.end(), command, command + 4);
  for (unsigned v : parameters) PutHex(p, v);
  PutLength(p);
  return p;
}

Packet BuildLoginPacket(std::string_view user, std::string_view password) {
  std::array<uint8_t, 16> digest = LoginDigest(user, password);
  Packet p;
  // The exact size, 44 bytes, keeps the vector from reallocating and leaving digest digits behind
  // in freed memory.
  p.reserve(kCommandHeaderSize + 32);
  PutMagic(p);
  p.insert(p.end(), 4, '0');
  p.insert(p.end(), kCmdLogin, kCmdLogin + 4);
  for (uint8_t b : digest) {
    p.push_back(static_cast<uint8_t>(kHexDigits[b >> 4]));
    p.push_back(static_cast<uint8_t>(kHexDigits[b & 0xF]));
  }
  PutLength(p);
  WipeSecret(digest.data(), digest.size());
  return p;
}

// The mask makes -1 go out as "00FF".
Packet BuildKeyPacket(int keyCode) { return BuildCommandPacket(kCmdKey, {static_cast<unsigned>(keyCode) & 0xFFu}); }

Packet BuildPlayPacket(int command, int fast) {
  return BuildCommandPacket(kCmdPlay, {static_cast<unsigned>(command), static_cast<unsigned>(fast), 0xFFu});
}

Packet BuildLayoutPacket(int channelMask) {
  return BuildCommandPacket(kCmdLayout, {static_cast<unsigned>(channelMask)});
}

LoginVerdict JudgeLoginReply(const uint8_t* reply, size_t received) {
  if (reply == nullptr || received < 4) return LoginVerdict::NotRecorder;
  uint32_t magic = 0;
  for (int i = 0; i < 4; ++i) magic |= static_cast<uint32_t>(reply[i]) << (8 * i);
  if (magic != kCommandMagic) return LoginVerdict::NotRecorder;
  // Result digits that did not arrive read as zero, so a short reply is refused.
  char result[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    // The result starts at offset 8, where a request carries its command id.
    if (8 + i < received) result[i] = static_cast<char>(reply[8 + i]);
  }
  const uint16_t r = HexToWord(result);
  return r == 1 || r == 3 ? LoginVerdict::Accepted : LoginVerdict::Refused;
}

void WipeSecret(void* data, size_t size) {
  // Unlike a plain memset, this call is not optimized away when the memory is not read again.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace media
