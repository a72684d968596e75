// The recorder's command packets: what the client sends on the command
// connection (login, remote-control key, playback command, screen layout),
// the login digest, and the login reply's verdict. Pure functions; any thread.
//
// A packet is the 4-byte magic 00 00 01 FE, then the whole packet length, the
// command and each 16-bit parameter as 4 upper-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace media {

// Play commands as the recorder takes them (packet "0090").
constexpr int DVR_PLAY_STOP = 0;
constexpr int DVR_PLAY_FORWARD = 1;  // fast flag 0 play, 1 fast forward
constexpr int DVR_PLAY_PAUSE = 3;
constexpr int DVR_PLAY_REVERSE = 4;  // fast flag 0 reverse play, 1 fast reverse
constexpr int DVR_PLAY_STEP = 5;

constexpr uint32_t kCommandMagic = 0xFE010000u;  // little-endian on the wire
constexpr size_t kCommandHeaderSize = 12;
constexpr size_t kLoginReplySize = 32;

// The one table of command ids.
inline constexpr char kCmdLogin[4] = {'0', '0', '8', '1'};
inline constexpr char kCmdKey[4] = {'0', '0', '8', '5'};
inline constexpr char kCmdPlay[4] = {'0', '0', '9', '0'};
inline constexpr char kCmdLayout[4] = {'0', '0', '9', '4'};

// The low 16 bits of value as "%04X", without a terminator.
void WordToHex(unsigned value, char out[4]);
// Exactly 4 characters, most significant first; 0-9, A-F and a-f are digits,
// and any other character among the four makes the result 0.
uint16_t HexToWord(const char* text);

// MD5 over the user's bytes followed directly by the password's bytes.
std::array<uint8_t, 16> LoginDigest(std::string_view user, std::string_view password);

using Packet = std::vector<uint8_t>;

// Magic, length, command, then each parameter as 4 hexadecimal digits.
Packet BuildCommandPacket(const char command[4], std::initializer_list<unsigned> parameters);
// "0081" with the 32 upper-case hexadecimal digits of the digest. The packet
// is password-equivalent: the caller wipes it after sending.
Packet BuildLoginPacket(std::string_view user, std::string_view password);
Packet BuildKeyPacket(int keyCode);                 // "0085", keyCode AND 0xFF
Packet BuildPlayPacket(int command, int fast);      // "0090", command, fast, 255
Packet BuildLayoutPacket(int channelMask);          // "0094", the mask

enum class LoginVerdict {
  Accepted,     // the recorder's magic with result 1 or 3
  Refused,      // the recorder's magic with any other result
  NotRecorder,  // no reply, or a reply without the magic: not a login
};
// The reply as read (the bytes not received are zero).
LoginVerdict JudgeLoginReply(const uint8_t* reply, size_t received);

// Overwrites memory that held a secret so that it does not linger.
void WipeSecret(void* data, size_t size);

}  // namespace media
