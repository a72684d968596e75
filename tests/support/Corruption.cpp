/*
 * Builds damaged recordings for tests from two sound ones, which are laid once and kept in memory.
 * A Corruption is a name and a function that edits a copy of the bytes; Corrupted seeds the random
 * generator from that name, so a failing case can be repeated by name alone. Most edits find their
 * records with ReadRecords first and then change headers through EditFrameHeader, which can seal
 * them again so that the damage gets past the seal check. SoundFrame is the other half: it judges
 * a frame that a reader handed back. EngineCorruptions picks a shorter list out of
 * SourceCorruptions by name.
 */
#include "support/Corruption.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/RecordingEngine.h"
#include "support/TempDir.h"
#include "support/VoiceFixture.h"

namespace testsupport {
namespace {

using media::FrameHeader;
using media::SourceHeader;

// Parses the bytes as they are now, so it has to run before the damage: a record whose header is
// already broken may not be found again.
std::vector<uint64_t> RecordOffsets(const Bytes& file) {
  std::vector<uint64_t> out;
  for (const auto& r : ReadRecords(file)) out.push_back(r.place.Absolute());
  return out;
}

// A record picked by where it lies: first, middle or last in file order.
enum class Which { First, Middle, Last, Every7th };

// Gives no offsets for a file without records, and the loops over the result then change nothing.
std::vector<uint64_t> Pick(const Bytes& file, Which which) {
  const auto all = RecordOffsets(file);
  if (all.empty()) return {};
  switch (which) {
    case Which::First:
      return {all.front()};
    case Which::Middle:
      // With 10 records this is index 5, the first of the second half.
      return {all[all.size() / 2]};
    case Which::Last:
      return {all.back()};
    case Which::Every7th: {
      std::vector<uint64_t> out;
      // Indexes 3, 10, 17 and so on, so the first three records stay whole and a file of three or
      // fewer gives none.
      for (size_t i = 3; i < all.size(); i += 7) out.push_back(all[i]);
      return out;
    }
  }
  return {};
}

// These words become part of the case names. Changing one changes the seed of the case and can
// break the match in EngineCorruptions.
const char* WhichName(Which w) {
  switch (w) {
    case Which::First:
      return "first";
    case Which::Middle:
      return "middle";
    case Which::Last:
      return "last";
    case Which::Every7th:
      return "every7th";
  }
  return "";
}

uint32_t Random32(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

// frameLength values relative to where the record lies.
struct LengthValue {
  const char* name;
  // Called while the header is being edited, before the new value is stored, so h still holds the
  // record's own lengths.
  std::function<uint32_t(const Bytes& file, uint64_t at, const FrameHeader& h)> value;
};

// frameLength counts the 32-byte header, so 31, 32 and 33 lie just below, at and just above an
// empty record. The last two before "double" depend on position: for a record at 900 in a file of
// 1000 bytes, "to_end" gives 100, which ends on the last byte, and "past_end" gives 101. "double"
// is unsigned and wraps for lengths of 2^31 and above.
std::vector<LengthValue> FrameLengths() {
  return {
      {"0", [](const Bytes&, uint64_t, const FrameHeader&) { return 0u; }},
      {"31", [](const Bytes&, uint64_t, const FrameHeader&) { return 31u; }},
      {"32", [](const Bytes&, uint64_t, const FrameHeader&) { return 32u; }},
      {"33", [](const Bytes&, uint64_t, const FrameHeader&) { return 33u; }},
      {"unit", [](const Bytes&, uint64_t, const FrameHeader&) { return media::kUnitSize; }},
      {"huge", [](const Bytes&, uint64_t, const FrameHeader&) { return std::numeric_limits<uint32_t>::max(); }},
      {"int_max", [](const Bytes&, uint64_t, const FrameHeader&) { return 0x7FFFFFFFu; }},
      {"to_end",
       [](const Bytes& f, uint64_t at, const FrameHeader&) { return static_cast<uint32_t>(f.size() - at); }},
      {"past_end",
       [](const Bytes& f, uint64_t at, const FrameHeader&) { return static_cast<uint32_t>(f.size() - at + 1); }},
      {"double", [](const Bytes&, uint64_t, const FrameHeader& h) { return h.frameLength * 2; }},
  };
}

// "exact" fills the record behind its 32-byte header and "one_over" claims one byte more: a
// frameLength of 1000 gives 968 and 969.
std::vector<LengthValue> PayloadLengths() {
  return {
      {"0", [](const Bytes&, uint64_t, const FrameHeader&) { return 0u; }},
      {"1", [](const Bytes&, uint64_t, const FrameHeader&) { return 1u; }},
      {"exact", [](const Bytes&, uint64_t, const FrameHeader& h) { return h.frameLength - 32; }},
      {"one_over", [](const Bytes&, uint64_t, const FrameHeader& h) { return h.frameLength - 31; }},
      {"huge", [](const Bytes&, uint64_t, const FrameHeader&) { return std::numeric_limits<uint32_t>::max(); }},
  };
}

void Flip(Bytes& file, uint64_t at, std::mt19937& rng) {
  // The mask is 1 to 255, never 0, so a flip always changes the byte. Offsets past the end are
  // ignored.
  if (at < file.size()) file[at] ^= static_cast<uint8_t>(1 + rng() % 255);
}

// One header field of a record given random bits, resealed.
void FlipHeaderField(Bytes& file, uint64_t at, std::mt19937& rng) {
  EditFrameHeader(file, at, [&](FrameHeader& h) {
    // Cases 0 to 9 are listed and 10 falls to default. The lengths appear twice on purpose of
    // range: one flipped bit keeps a length plausible (1000 with bit 3 flipped is 992), while
    // default draws a wholly random one.
    switch (rng() % 11) {
      case 0:
        h.frameLength ^= 1u << (rng() % 32);
        break;
      case 1:
        h.payloadLength ^= 1u << (rng() % 32);
        break;
      case 2:
        h.seconds = Random32(rng);
        break;
      case 3:
        h.channel = static_cast<uint8_t>(rng());
        break;
      case 4:
        h.flags = static_cast<uint8_t>(rng());
        break;
      case 5:
        h.width = static_cast<uint16_t>(rng());
        break;
      case 6:
        h.height = static_cast<uint16_t>(rng());
        break;
      case 7:
        h.timestamp ^= uint64_t{1} << (rng() % 64);
        break;
      case 8:
        h.timeZone = static_cast<int8_t>(rng());
        break;
      case 9:
        h.streamByte = static_cast<uint8_t>(rng());
        h.aux = static_cast<uint16_t>(rng());
        break;
      default:
        h.frameLength = Random32(rng);
        break;
    }
  });
}

// Only shortens. A size at or above the present one leaves the file whole, which also covers a
// subtraction that wrapped below zero on a very short file.
Corruption Truncate(const std::string& name, std::function<uint64_t(const Bytes&)> size) {
  return {"truncate_" + name, [size](Bytes& f, std::mt19937&) {
            const uint64_t n = size(f);
            if (n < f.size()) f.resize(n);
          }};
}

// Puts "header_" before the name, so a lookup by name has to include it. The edit is captured by
// value because the case outlives this call.
Corruption SourceField(const std::string& name, std::function<void(SourceHeader&)> edit) {
  return {"header_" + name, [edit](Bytes& f, std::mt19937&) { EditSourceHeader(f, edit); }};
}

// Laid as the engine's tests lay them (data frames beside the pictures), through
// a file of their own.
Bytes LayRecording(const RecordingPlan& plan, const std::string& name) {
  // One directory serves every recording laid here, so each needs a file name of its own.
  static TempDir dir;
  const EngineRecording r = WriteEngineRecording(dir.File(name), plan, true);
  return r.path.empty() ? Bytes{} : ReadFileBytes(r.path);
}

}  // namespace

// Laid on the first call and shared after that, so callers get a const reference and Corrupted
// works on a copy.
const Bytes& AacRecording() {
  static const Bytes bytes = LayRecording(FourChannelPlan(), "aac.pvf");
  return bytes;
}

// The same plan with its AAC stream cleared and voice frames put in its place. Mask 0x0003 sets
// bits 0 and 1, so sound is asked for on channels 0 and 1 only.
const Bytes& VoiceRecording() {
  static const Bytes bytes = [] {
    RecordingPlan plan = FourChannelPlan();
    plan.adtsStream.clear();
    plan.recorderType = 801;
    plan.audioFrames = LoadVoiceFrames();
    plan.audioFrameUs = 20000;  // 160 samples at 8 kHz
    plan.audioMask = 0x0003;
    return LayRecording(plan, "voice.pvf");
  }();
  return bytes;
}

// Does nothing when the header would not fit in the file, so callers may pass offsets that no
// longer exist. The header is copied out and back because a record can lie at an address unsuited
// to the struct. Sealing has to follow the edit, or the seal would cover the old fields; without
// reseal the old seal stays.
void EditFrameHeader(Bytes& file, uint64_t at, const std::function<void(FrameHeader&)>& edit, bool reseal) {
  if (at + sizeof(FrameHeader) > file.size()) return;
  FrameHeader h;
  std::memcpy(&h, file.data() + at, sizeof h);
  edit(h);
  if (reseal) media::SealFrameHeader(h);
  std::memcpy(file.data() + at, &h, sizeof h);
}

// Unlike a frame header, this one is written back without any sealing step. A file too short to
// hold it is left alone.
void EditSourceHeader(Bytes& file, const std::function<void(SourceHeader&)>& edit) {
  if (file.size() < sizeof(SourceHeader)) return;
  SourceHeader h;
  std::memcpy(&h, file.data(), sizeof h);
  edit(h);
  std::memcpy(file.data(), &h, sizeof h);
}

::testing::AssertionResult SoundFrame(const uint8_t* frame, int channel, int kind, uint64_t limit) {
  if (frame == nullptr) return ::testing::AssertionFailure() << "no frame";
  FrameHeader h;
  // The header is read before any check, so the caller must pass either null or a pointer to at
  // least a whole header.
  std::memcpy(&h, frame, sizeof h);
  const media::FrameCheck r = media::CheckFrameHeader(frame, h.frameLength, &h);
  if (r != media::FrameCheck::Ok) return ::testing::AssertionFailure() << "header check " << static_cast<int>(r);
  // A negative channel or kind means that the caller accepts any.
  if (channel >= 0 && h.channel != channel)
    return ::testing::AssertionFailure() << "channel " << int{h.channel} << ", asked for " << channel;
  if (kind >= 0 && media::FrameKind(h) != kind)
    return ::testing::AssertionFailure() << "kind " << media::FrameKind(h) << ", asked for " << kind;
  // Checked before the last byte is touched, since the header check above was given the frame's
  // own length and cannot tell how much the caller really holds.
  if (h.frameLength > limit) return ::testing::AssertionFailure() << "length " << h.frameLength << " above " << limit;
  // Reads the frame's last byte, so that a length running past its memory can show up as a crash
  // or a sanitizer report. volatile keeps the unused read from being dropped.
  volatile uint8_t sink = frame[h.frameLength - 1];
  (void)sink;
  return ::testing::AssertionSuccess();
}

// The seed comes from the characters of the name, so the same name and base give the same damage
// on every run, whatever order the tests run in.
Bytes Corrupted(const Bytes& base, const Corruption& c) {
  Bytes file = base;
  std::seed_seq seed(c.name.begin(), c.name.end());
  std::mt19937 rng(seed);
  c.apply(file, rng);
  return file;
}

// The full list, with "none" first as the undamaged control. Names have to be unique, because they
// seed the damage and label the case. Several entries write at fixed places, such as the second
// and third unit, and expect a base long enough to hold them.
std::vector<Corruption> SourceCorruptions() {
  std::vector<Corruption> out;
  out.push_back({"none", [](Bytes&, std::mt19937&) {}});

  // Bytes flipped anywhere, the source header included.
  for (int s = 1; s <= 8; ++s) {
    // The number is not captured: it changes only the name, and through it the seed, so the eight
    // cases run the same code with different draws. Each makes 1 to 200 flips.
    out.push_back({"flip_anywhere_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     const int n = 1 + static_cast<int>(rng() % 200);
                     for (int i = 0; i < n; ++i) Flip(f, rng() % f.size(), rng);
                   }});
  }
  // Bytes flipped inside frame headers, left unsealed (mostly no longer frames).
  for (int s = 1; s <= 3; ++s) {
    out.push_back({"flip_header_bytes_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     // Offsets are collected once, before the first flip, because a record with a
                     // broken seal might not be listed again.
                     const auto at = RecordOffsets(f);
                     for (int i = 0; i < 40 && !at.empty(); ++i) Flip(f, at[rng() % at.size()] + rng() % 32, rng);
                   }});
  }
  // Header fields given random bits and sealed again, so every header passes its seal.
  for (int s = 1; s <= 8; ++s) {
    out.push_back({"flip_sealed_fields_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     const auto at = RecordOffsets(f);
                     // Makes 1 to 40 edits; one record can be drawn more than once and then
                     // collects several changes.
                     const int n = 1 + static_cast<int>(rng() % 40);
                     for (int i = 0; i < n && !at.empty(); ++i) FlipHeaderField(f, at[rng() % at.size()], rng);
                   }});
  }

  // Four places with ten frame lengths and five payload lengths each give 60 cases. w and v are
  // captured by value because the loop variables are gone when a case runs.
  for (Which w : {Which::First, Which::Middle, Which::Last, Which::Every7th}) {
    for (const auto& v : FrameLengths()) {
      out.push_back({std::string("frame_length_") + v.name + "_" + WhichName(w), [w, v](Bytes& f, std::mt19937&) {
                       // Pick runs once, before the first edit, so a changed length cannot move
                       // the records that follow in this loop.
                       for (uint64_t at : Pick(f, w))
                         EditFrameHeader(f, at, [&](FrameHeader& h) { h.frameLength = v.value(f, at, h); });
                     }});
    }
    for (const auto& v : PayloadLengths()) {
      out.push_back({std::string("payload_length_") + v.name + "_" + WhichName(w), [w, v](Bytes& f, std::mt19937&) {
                       for (uint64_t at : Pick(f, w))
                         EditFrameHeader(f, at, [&](FrameHeader& h) { h.payloadLength = v.value(f, at, h); });
                     }});
    }
  }
  // The channel masks have 16 bits, so 15 is the last channel a mask can name and 16 the first it
  // cannot.
  for (int channel : {15, 16, 17, 255}) {
    out.push_back({"channel_" + std::to_string(channel), [channel](Bytes& f, std::mt19937&) {
                     for (uint64_t at : Pick(f, Which::Every7th))
                       EditFrameHeader(f, at, [&](FrameHeader& h) { h.channel = static_cast<uint8_t>(channel); });
                   }});
  }
  for (int flags : {0x00, 0x02, 0x03, 0x05, 0x07, 0xFF}) {
    // The names are in decimal, so 0xFF becomes "flags_255".
    out.push_back({"flags_" + std::to_string(flags), [flags](Bytes& f, std::mt19937&) {
                     for (uint64_t at : Pick(f, Which::Every7th))
                       EditFrameHeader(f, at, [&](FrameHeader& h) { h.flags = static_cast<uint8_t>(flags); });
                   }});
  }
  struct Size {
    const char* name;
    uint16_t width, height;
  };
  // The largest size has 4294836225 pixels, which is too many for a signed 32-bit count and
  // overflows an unsigned one once multiplied by two or more bytes per pixel.
  for (const Size& s : {Size{"0x0", 0, 0}, Size{"1x1", 1, 1}, Size{"353x240", 353, 240}, Size{"704x480", 704, 480},
                        Size{"4096x4096", 4096, 4096}, Size{"4098x16", 4098, 16}, Size{"65535x65535", 65535, 65535}}) {
    out.push_back({std::string("picture_size_") + s.name, [s](Bytes& f, std::mt19937&) {
                     for (const auto& r : ReadRecords(f)) {
                       // Only pictures of even channels change, so the odd channels keep their
                       // real size in the same file.
                       if (r.frame.kind != media::kKindVideo || r.frame.channel % 2 != 0) continue;
                       EditFrameHeader(f, r.place.Absolute(), [&](FrameHeader& h) {
                         h.width = s.width;
                         h.height = s.height;
                       });
                     }
                   }});
  }
  out.push_back({"timestamps_zero", [](Bytes& f, std::mt19937&) {
                   for (uint64_t at : Pick(f, Which::Every7th))
                     EditFrameHeader(f, at, [](FrameHeader& h) {
                       h.timestamp = 0;
                       h.seconds = 0;
                     });
                 }});
  out.push_back({"timestamps_max", [](Bytes& f, std::mt19937&) {
                   for (uint64_t at : Pick(f, Which::Every7th))
                     EditFrameHeader(f, at, [](FrameHeader& h) {
                       h.timestamp = std::numeric_limits<uint64_t>::max();
                       h.seconds = std::numeric_limits<uint32_t>::max();
                     });
                 }});
  // Every record gets a time of its own within ten seconds of the start, so file order no longer
  // follows time order.
  out.push_back({"timestamps_shuffled", [](Bytes& f, std::mt19937& rng) {
                   for (uint64_t at : RecordOffsets(f))
                     EditFrameHeader(f, at, [&](FrameHeader& h) {
                       h.timestamp = kDefaultStartUs + rng() % 10'000'000;
                       // Taken from the new timestamp so that the two fields agree: 5200000
                       // microseconds give 5 seconds.
                       h.seconds = static_cast<uint32_t>(h.timestamp / 1'000'000);
                     });
                 }});

  // The source header.
  for (int n : {0, 1, 3, 16, 17, 200, 255}) {
    out.push_back(SourceField("video_channels_" + std::to_string(n),
                              [n](SourceHeader& h) { h.videoChannels = static_cast<uint8_t>(n); }));
    out.push_back(SourceField("audio_channels_" + std::to_string(n),
                              [n](SourceHeader& h) { h.audioChannels = static_cast<uint8_t>(n); }));
  }
  for (int m : {0x0000, 0x0001, 0x8000, 0xFFFF}) {
    // Names carry the mask in decimal: 0x8000 is "header_video_mask_32768" and 0xFFFF is
    // "header_video_mask_65535".
    out.push_back(SourceField("video_mask_" + std::to_string(m),
                              [m](SourceHeader& h) { h.videoMask = static_cast<uint16_t>(m); }));
    out.push_back(SourceField("audio_mask_" + std::to_string(m),
                              [m](SourceHeader& h) { h.audioMask = static_cast<uint16_t>(m); }));
  }
  // The counts say no channels while the masks claim all sixteen, so a reader cannot satisfy both.
  out.push_back(SourceField("channels_0_mask_ffff", [](SourceHeader& h) {
    h.videoChannels = 0;
    h.audioChannels = 0;
    h.videoMask = 0xFFFF;
    h.audioMask = 0xFFFF;
  }));
  out.push_back(SourceField("channels_200_mask_0", [](SourceHeader& h) {
    h.videoChannels = 200;
    h.audioChannels = 200;
    h.videoMask = 0;
  }));
  for (int type : {0, 1, 100, 101, 400, 500, 501, 600, 700, 701, 800, 801, 900, 901, 1000, 1001, 65535}) {
    out.push_back(SourceField("recorder_type_" + std::to_string(type),
                              [type](SourceHeader& h) { h.recorderType = static_cast<uint16_t>(type); }));
  }
  out.push_back(SourceField("units_max", [](SourceHeader& h) {
    h.startUnit = h.endUnit = h.lastUnit = std::numeric_limits<uint32_t>::max();
    h.sizeBytes = std::numeric_limits<uint64_t>::max();
  }));
  // Units and times are swapped together, so both ranges run backwards.
  out.push_back(SourceField("units_reversed", [](SourceHeader& h) {
    std::swap(h.startUnit, h.endUnit);
    std::swap(h.startTime, h.endTime);
  }));
  for (int s = 1; s <= 3; ++s) {
    out.push_back({"header_garbage_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     // Everything but the fields the open depends on.
                     const uint16_t type = 501;
                     for (size_t i = 0; i < sizeof(SourceHeader); ++i) f[i] = static_cast<uint8_t>(rng());
                     // Written after the random fill, which would otherwise overwrite it.
                     std::memcpy(f.data() + offsetof(SourceHeader, recorderType), &type, sizeof type);
                   }});
  }

  // Truncations.
  for (uint64_t n : std::initializer_list<uint64_t>{1ull, 31ull, 139ull, 140ull, 141ull, kUnit - 1, kUnit, kUnit + 1, kUnit + 16, kUnit + 31,
                     kUnit + 32, kUnit + 100, 2 * kUnit - 1, 2 * kUnit, 2 * kUnit + 7, 3 * kUnit + 12345}) {
    // n may be built from kUnit, but the name holds the resulting number. The values sit on and
    // around the edges of units and headers.
    out.push_back(Truncate(std::to_string(n), [n](const Bytes&) { return n; }));
  }
  out.push_back(Truncate("half", [](const Bytes& f) { return f.size() / 2; }));
  out.push_back(Truncate("less_one", [](const Bytes& f) { return f.size() - 1; }));
  out.push_back(Truncate("mid_last_unit", [](const Bytes& f) { return f.size() - kUnit / 2; }));
  for (Which w : {Which::First, Which::Middle, Which::Last}) {
    out.push_back(Truncate(std::string("mid_header_") + WhichName(w), [w](const Bytes& f) {
      const auto at = Pick(f, w);
      // 13 bytes keep only part of the 32-byte header. With no record found, the full size is
      // returned and nothing is cut.
      return at.empty() ? f.size() : at[0] + 13;
    }));
    out.push_back(Truncate(std::string("mid_record_") + WhichName(w), [w](const Bytes& f) {
      const auto at = Pick(f, w);
      // 40 bytes keep the whole header and 8 bytes of what follows it.
      return at.empty() ? f.size() : at[0] + 40;
    }));
  }

  // Zero units and garbage units.
  out.push_back({"only_zero_units", [](Bytes& f, std::mt19937&) { std::fill(f.begin(), f.end(), 0); }});
  // Keeps the first unit, which holds the source header, and clears everything after it.
  out.push_back({"header_then_zero_units", [](Bytes& f, std::mt19937&) { std::fill(f.begin() + kUnit, f.end(), 0); }});
  out.push_back({"zero_first_data_unit",
                 [](Bytes& f, std::mt19937&) { std::fill(f.begin() + kUnit, f.begin() + 2 * kUnit, 0); }});
  out.push_back({"garbage_unit", [](Bytes& f, std::mt19937& rng) {
                   // Overwrites the third unit, stopping early if the file ends inside it.
                   for (uint64_t i = 2 * kUnit; i < 3 * kUnit && i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng());
                 }});
  out.push_back({"tail_not_whole_unit", [](Bytes& f, std::mt19937& rng) {
                   for (int i = 0; i < 1000; ++i) f.push_back(static_cast<uint8_t>(rng()));
                 }});
  // A sealed header in the last bytes of a unit, its record running into the next.
  out.push_back({"header_across_unit_end", [](Bytes& f, std::mt19937&) {
                   const auto at = Pick(f, Which::Middle);
                   if (at.empty()) return;
                   // Rounds up to the start of the next unit and steps back 20 bytes, so a 32-byte
                   // header leaves its last 12 bytes in the next unit.
                   const uint64_t to = (at[0] / kUnit + 1) * kUnit - 20;
                   FrameHeader h;
                   std::memcpy(&h, f.data() + at[0], sizeof h);
                   // The seal is made from the header alone, so the copy is still sealed at its
                   // new place.
                   std::memcpy(f.data() + to, &h, sizeof h);
                 }});
  // A unit packed with sealed empty records of random channels and kinds.
  out.push_back({"unit_of_tiny_records", [](Bytes& f, std::mt19937& rng) {
                   // Steps by exactly one header through the third unit, and stops before a record
                   // would cross the end of the unit or of the file.
                   for (uint64_t at = 2 * kUnit; at + 32 <= 3 * kUnit && at + 32 <= f.size(); at += 32) {
                     // Starts zeroed, so payloadLength is 0 and matches a frameLength of 32.
                     FrameHeader h{};
                     h.frameLength = 32;
                     h.channel = static_cast<uint8_t>(rng() % 5);
                     h.flags = static_cast<uint8_t>(rng() % 8);
                     h.timestamp = kDefaultStartUs + rng() % 3'000'000;
                     h.seconds = static_cast<uint32_t>(h.timestamp / 1'000'000);
                     // Comes after the last field is set, because a later change would break the
                     // seal.
                     media::SealFrameHeader(h);
                     std::memcpy(f.data() + at, &h, sizeof h);
                   }
                 }});
  return out;
}

// Filters the full list, so the chosen cases keep their names and with them their exact damage.
// Matching is by the whole name: a case renamed in SourceCorruptions has to be renamed here too,
// or it drops out without a message. "truncate_65568" is the kUnit + 32 case for a unit of 65536
// bytes.
std::vector<Corruption> EngineCorruptions() {
  std::vector<Corruption> out;
  for (const auto& c : SourceCorruptions()) {
    const std::string& n = c.name;
    const bool pick = n == "none" || n == "flip_anywhere_1" || n == "flip_anywhere_2" ||
                      n == "flip_sealed_fields_1" || n == "flip_sealed_fields_2" || n == "flip_sealed_fields_3" ||
                      n == "frame_length_past_end_last" || n == "payload_length_0_every7th" ||
                      n == "picture_size_65535x65535" || n == "picture_size_353x240" ||
                      n == "picture_size_704x480" || n == "truncate_half" || n == "truncate_mid_record_middle" ||
                      n == "truncate_65568" || n == "garbage_unit" || n == "header_video_channels_200" ||
                      n == "header_video_mask_65535" || n == "timestamps_shuffled";
    if (pick) out.push_back(c);
  }
  return out;
}

// All files go into one directory, so two calls with the same name get the same path. A failed
// write marks the test as failed but does not stop it, and the path is returned either way.
std::string WriteCorruptFile(const Bytes& bytes, const std::string& name) {
  static TempDir dir;
  const std::string path = dir.File(name + ".pvf");
  EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
  return path;
}

}  // namespace testsupport
