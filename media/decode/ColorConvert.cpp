/*
 * Turns a planar I420 picture into packed RGB, two rows at a time. A request names a layout and a
 * path: an unavailable path is swapped for the reference, the layout selects a template instance,
 * and that instance picks one row function and runs it down the picture. The vector row functions
 * take the blocks they can do in whole steps and hand the tail of the row to the table walk, so
 * both must give identical bytes. The tables and the detected path are process-wide, filled once
 * under a once flag, and must be built before they are read.
 */
#include "media/decode/ColorConvert.h"

#include <array>
#include <mutex>

#include "media/base/FrameHeader.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
// With 1 the vector paths and the processor check are compiled in; with 0 only the reference
// remains.
#define DVR_COLOR_X86 1
#else
#define DVR_COLOR_X86 0
#endif

namespace media {

namespace {

// Written only by FillTables and read without a lock: call_once makes the filled contents visible
// to a thread that has passed through BuildColorTables.
ColorTables gTables;
// Meaningful only after BuildColorTables; it keeps this initial value where there is no processor
// check to run.
ConvertPath gBestPath = ConvertPath::Reference;
std::once_flag gTablesOnce;

void FillTables() {
  // The table must cover each index a pixel can produce, since ClampTable does not check. Blue
  // spreads widest: from (0 - 1815 x 128) >> 10 = -227 to (1024 x 255 + 1815 x 127) >> 10 = 480,
  // well inside -320 to 575.
  for (int i = 0; i < ColorTables::kClampEntries; ++i) {
    const int index = i + ColorTables::kClampLow;
    // The floor is 1, not 0: black converts to (1, 1, 1).
    gTables.clampStore[i] = static_cast<uint8_t>(index < 1 ? 1 : index > 255 ? 255 : index);
  }
  // The factors are 1.402, 0.344, 0.714 and 1.772 scaled by 1024 and rounded. The SIMD paths carry
  // the same numbers as literals, so a change here must also be made in ChromaOffsets8 and
  // ChromaOffsets16.
  for (int i = 0; i < 256; ++i) {
    gTables.RedFromCr[i] = 1436 * (i - 128);
    gTables.GreenFromCb[i] = 352 * (i - 128);
    gTables.GreenFromCr[i] = 731 * (i - 128);
    gTables.BlueFromCb[i] = 1815 * (i - 128);
  }
#if DVR_COLOR_X86
  // __builtin_cpu_supports needs this first when it runs before the static constructors have
  // finished, which a call from a static initialiser can cause.
  __builtin_cpu_init();
  // Tested from the most capable down, so the first match is the widest path. ConvertPathAvailable
  // relies on this order.
  gBestPath = __builtin_cpu_supports("avx2")    ? ConvertPath::Avx2
              : __builtin_cpu_supports("ssse3") ? ConvertPath::Ssse3
                                                : ConvertPath::Sse2;
#endif
}

// Compile-time counterpart of BytesPerPixel; the two must agree, because callers size the
// destination by one and the rows are stepped by the other.
template <PixelLayout L>
constexpr int kBytesPerPixel = (L == PixelLayout::Rgb32)                                    ? 4
                               : (L == PixelLayout::Rgb24 || L == PixelLayout::Rgb24BottomUp) ? 3
                                                                                              : 2;

// Stores one pixel whose components are already clamped to 1..255; the packers below must produce
// the same bytes sixteen pixels at a time.
template <PixelLayout L>
inline void StorePixel(uint8_t* d, unsigned r, unsigned g, unsigned b) {
  if constexpr (L == PixelLayout::Rgb32) {
    d[0] = static_cast<uint8_t>(b);
    d[1] = static_cast<uint8_t>(g);
    d[2] = static_cast<uint8_t>(r);
    d[3] = 0;
  } else if constexpr (L == PixelLayout::Rgb24 || L == PixelLayout::Rgb24BottomUp) {
    d[0] = static_cast<uint8_t>(b);
    d[1] = static_cast<uint8_t>(g);
    d[2] = static_cast<uint8_t>(r);
  } else {
    // For example, (r, g, b) = (200, 100, 50) in Rgb565 is 25 << 11 | 25 << 5 | 6 = 0xCB26, stored
    // as the bytes 0x26, 0xCB.
    unsigned word;
    if constexpr (L == PixelLayout::Rgb555) {
      word = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    } else if constexpr (L == PixelLayout::Rgb565) {
      word = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    } else {
      word = (b >> 3) << 11 | (g >> 2) << 5 | (r >> 3);
    }
    // Written byte by byte, low byte first, so the result depends neither on the host's byte order
    // nor on the alignment of d.
    d[0] = static_cast<uint8_t>(word);
    d[1] = static_cast<uint8_t>(word >> 8);
  }
}

// One pair of rows: luma rows y0 and y1, their chroma rows u and v, and the
// destination rows d0 and d1 (already in destination row order).
struct RowPair {
  const uint8_t* y0;
  const uint8_t* y1;
  const uint8_t* u;
  const uint8_t* v;
  uint8_t* d0;
  // In a bottom-up picture d1 lies one row before d0 in memory, so never derive one from the other
  // here.
  uint8_t* d1;
};

// The defining conversion: 2 x 2 blocks c from first to end - 1, each with
// its three chroma sums looked up once and its four luma samples clamped
// through the table. The SIMD paths use it for the blocks left over at the
// end of a row.
template <PixelLayout L>
void ReferenceBlocks(const RowPair& p, int first, int end) {
  const ColorTables& t = gTables;
  constexpr int bpp = kBytesPerPixel<L>;
  for (int c = first; c < end; ++c) {
    // For Y = 100, u = 128, v = 228 the sums are red 143600, green 73100 and blue 0. The pixel
    // becomes (102400 + 143600) >> 10 = 240, (102400 - 73100) >> 10 = 28 and 100.
    const int red = t.RedFromCr[p.v[c]];
    const int green = t.GreenFromCb[p.u[c]] + t.GreenFromCr[p.v[c]];
    const int blue = t.BlueFromCb[p.u[c]];
    // k walks the block's four pixels: bit 0 selects the column, and k < 2 selects the upper row.
    for (int k = 0; k < 4; ++k) {
      const int x = 2 * c + (k & 1);
      const int y = 1024 * ((k < 2) ? p.y0 : p.y1)[x];
      uint8_t* d = ((k < 2) ? p.d0 : p.d1) + static_cast<size_t>(x) * bpp;
      StorePixel<L>(d, t.ClampTable((y + red) >> 10), t.ClampTable((y - green) >> 10),
                    t.ClampTable((y + blue) >> 10));
    }
  }
}

// Gives the table walk the signature of RowPairFn, so it can stand in for a SIMD row function.
template <PixelLayout L>
void ReferenceRowPair(const RowPair& p, int blocks) {
  ReferenceBlocks<L>(p, 0, blocks);
}

#if DVR_COLOR_X86

// Because 1024 x Y is a multiple of 1024, (1024 x Y + t) >> 10 equals
// Y + (t >> 10): the SIMD paths add a per-block 16-bit offset to each luma
// sample and clamp with a saturating pack (to 0..255) and a max with 1.
// The offsets are exact floors: mulhi of (d << 6) by k is (64 x d x k) >> 16,
// which is (d x k) >> 10, and the green sum is formed in 32 bits.
struct Offsets {
  __m128i rLo, rHi, gLo, gHi, bLo, bHi;  // per pixel, pixels 0-7 and 8-15
};

// Needs 8 readable bytes at both u and v. Eight chroma pairs become offsets for 16 pixels, which
// serve both luma rows.
inline Offsets ChromaOffsets8(const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), bias);
  const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), bias);
  // The shift by 6 cannot overflow: d lies in -128..127, so d x 64 stays within -8192..8128. For d
  // = 127, (8128 x 1436) >> 16 = 178, the same as (127 x 1436) >> 10.
  const __m128i r = _mm_mulhi_epi16(_mm_slli_epi16(dv, 6), _mm_set1_epi16(1436));
  const __m128i b = _mm_mulhi_epi16(_mm_slli_epi16(du, 6), _mm_set1_epi16(1815));
  // The factors are negated before the shift because the reference subtracts green before rounding
  // down. With du = 1 and dv = 0, -352 >> 10 is -1, while negating 352 >> 10 afterwards would give
  // 0 and differ by one.
  const __m128i gk = _mm_setr_epi16(-352, -731, -352, -731, -352, -731, -352, -731);
  // madd multiplies each (du, dv) pair and adds the two products in 32 bits; the sum can reach
  // 138624, too large for a 16-bit lane.
  const __m128i gl = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(du, dv), gk), 10);
  const __m128i gh = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(du, dv), gk), 10);
  const __m128i g = _mm_packs_epi32(gl, gh);
  // Interleaving a vector with itself doubles each offset, because two neighbouring pixels share
  // one chroma sample.
  return {_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r), _mm_unpacklo_epi16(g, g),
          _mm_unpackhi_epi16(g, g), _mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)};
}

// The 16-bit sums lie between -227 and 480, so the additions cannot wrap, and the pack alone does
// the limiting to 0..255.
inline __m128i ClampedComponent(__m128i yLo, __m128i yHi, __m128i offLo, __m128i offHi) {
  const __m128i s = _mm_packus_epi16(_mm_add_epi16(yLo, offLo), _mm_add_epi16(yHi, offHi));
  // Raises 0 to 1, as the clamp table does; without it dark pixels would differ from the
  // reference.
  return _mm_max_epu8(s, _mm_set1_epi8(1));
}

inline void Store16(uint8_t* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }

// Packs 16 pixels given as byte vectors of their components.
template <PixelLayout L>
inline void Pack16Sse2(uint8_t* d, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (L == PixelLayout::Rgb32) {
    // Interleaving B with G and R with zero, then joining the pairs as 16-bit units, yields B, G,
    // R, 0 for each pixel in order.
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
    Store16(d, _mm_unpacklo_epi16(bgLo, r0Lo));
    Store16(d + 16, _mm_unpackhi_epi16(bgLo, r0Lo));
    Store16(d + 32, _mm_unpacklo_epi16(bgHi, r0Hi));
    Store16(d + 48, _mm_unpackhi_epi16(bgHi, r0Hi));
  } else {
    // Components masked to their kept top bits, then placed into 16-bit words:
    // unpacking a byte into the high half of a word shifts it left by 8.
    const __m128i top5 = _mm_set1_epi8(static_cast<char>(0xF8));
    __m128i hiLo, hiHi, midLo, midHi, lowLo, lowHi;
    // The colour in the top bits is masked here, or its low three bits would spill into the green
    // field. The one in the low bits needs no mask, since its right shift by 3 drops them.
    const __m128i high = _mm_and_si128(L == PixelLayout::Bgr565 ? b : r, top5);
    const __m128i low = L == PixelLayout::Bgr565 ? r : b;
    hiLo = _mm_unpacklo_epi8(zero, high);
    hiHi = _mm_unpackhi_epi8(zero, high);
    if constexpr (L == PixelLayout::Rgb555) {
      // Moves red from bits 15-11 down to 14-10, which leaves bit 15 clear.
      hiLo = _mm_srli_epi16(hiLo, 1);
      hiHi = _mm_srli_epi16(hiHi, 1);
      const __m128i gm = _mm_and_si128(g, top5);
      // Green keeps five bits here: 0xF8 << 2 is 0x3E0, bits 9-5.
      midLo = _mm_slli_epi16(_mm_unpacklo_epi8(gm, zero), 2);
      midHi = _mm_slli_epi16(_mm_unpackhi_epi8(gm, zero), 2);
    } else {
      const __m128i gm = _mm_and_si128(g, _mm_set1_epi8(static_cast<char>(0xFC)));
      // Green keeps six bits here: 0xFC << 3 is 0x7E0, bits 10-5.
      midLo = _mm_slli_epi16(_mm_unpacklo_epi8(gm, zero), 3);
      midHi = _mm_slli_epi16(_mm_unpackhi_epi8(gm, zero), 3);
    }
    lowLo = _mm_srli_epi16(_mm_unpacklo_epi8(low, zero), 3);
    lowHi = _mm_srli_epi16(_mm_unpackhi_epi8(low, zero), 3);
    Store16(d, _mm_or_si128(_mm_or_si128(hiLo, midLo), lowLo));
    Store16(d + 16, _mm_or_si128(_mm_or_si128(hiHi, midHi), lowHi));
  }
}

// Runs 8 blocks (16 pixels of both rows) at a time from block `first` and
// leaves the rest of the row to the reference; Pack writes 16 pixels.
template <PixelLayout L, class Pack>
inline void SimdRowPair(const RowPair& p, int first, int blocks, Pack pack) {
  constexpr int bpp = kBytesPerPixel<L>;
  const __m128i zero = _mm_setzero_si128();
  int c = first;
  // A step loads 16 luma bytes per row and 8 bytes of each chroma row, and writes 16 pixels per
  // row. The bound on whole steps keeps these loads and stores inside the row, which matters most
  // at the picture's last row.
  for (; c + 8 <= blocks; c += 8) {
    const Offsets o = ChromaOffsets8(p.u + c, p.v + c);
    const size_t x = 2 * static_cast<size_t>(c);
    for (int row = 0; row < 2; ++row) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>((row ? p.y1 : p.y0) + x));
      const __m128i yLo = _mm_unpacklo_epi8(y, zero), yHi = _mm_unpackhi_epi8(y, zero);
      pack((row ? p.d1 : p.d0) + x * bpp, ClampedComponent(yLo, yHi, o.rLo, o.rHi),
           ClampedComponent(yLo, yHi, o.gLo, o.gHi), ClampedComponent(yLo, yHi, o.bLo, o.bHi));
    }
  }
  // Finishes the 0 to 7 blocks that do not fill a step.
  ReferenceBlocks<L>(p, c, blocks);
}

template <PixelLayout L>
__attribute__((flatten)) void Sse2RowPair(const RowPair& p, int blocks) {
  if constexpr (kBytesPerPixel<L> == 3) {
    // Interleaving three bytes per pixel wants byte shuffles (SSSE3); a
    // machine without them takes the reference.
    ReferenceBlocks<L>(p, 0, blocks);
  } else {
    SimdRowPair<L>(p, 0, blocks, [](uint8_t* d, __m128i r, __m128i g, __m128i b) { Pack16Sse2<L>(d, r, g, b); });
  }
}

// Shuffle masks that gather component c (0 B, 1 G, 2 R) of 16 pixels into
// output vector j of the 48 bytes B, G, R, B, G, R, ...
constexpr std::array<std::array<std::array<uint8_t, 16>, 3>, 3> MakeShuffle24() {
  std::array<std::array<std::array<uint8_t, 16>, 3>, 3> m{};
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        // k is the byte's place among the 48: k % 3 names its component and k / 3 its pixel. Byte
        // 16, the first of vector 1, is thus G of pixel 5. An index of 0x80 makes the shuffle
        // write zero.
        const int k = 16 * j + i;
        m[j][c][i] = (k % 3 == c) ? static_cast<uint8_t>(k / 3) : 0x80;
      }
  return m;
}
// The aligned load in Pack16Rgb24Ssse3 needs this; the masks are 16 bytes each, so all of them
// stay aligned.
alignas(16) constexpr auto kShuffle24 = MakeShuffle24();

__attribute__((target("ssse3"))) inline void Pack16Rgb24Ssse3(uint8_t* d, __m128i r, __m128i g, __m128i b) {
  // Must follow the component order of MakeShuffle24: 0 B, 1 G, 2 R.
  const __m128i comp[3] = {b, g, r};
  for (int j = 0; j < 3; ++j) {
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
      const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle24[j][c].data()));
      // Each output byte is non-zero in at most one of the three shuffled vectors, so OR merges
      // them without mixing components.
      out = _mm_or_si128(out, _mm_shuffle_epi8(comp[c], mask));
    }
    Store16(d + 16 * j, out);
  }
}

// flatten pulls the shared loop and the shuffles into this SSSE3 function.
template <PixelLayout L>
__attribute__((target("ssse3"), flatten)) void Ssse3RowPair(const RowPair& p, int blocks) {
  if constexpr (kBytesPerPixel<L> == 3) {
    SimdRowPair<L>(p, 0, blocks, [](uint8_t* d, __m128i r, __m128i g, __m128i b) { Pack16Rgb24Ssse3(d, r, g, b); });
  } else {
    // Only the 24-bit layouts gain from byte shuffles, so the others share the SSE2 code.
    Sse2RowPair<L>(p, blocks);
  }
}

// The same steps on 32 pixels at a time. The in-lane unpacks of AVX2 split
// the chroma and luma the same way, and packs_epi32 and packus_epi16 put them
// back in pixel order, so only the packers see halves.
struct Offsets256 {
  __m256i rLo, rHi, gLo, gHi, bLo, bHi;
};

// Needs 16 readable bytes at both u and v, and follows the arithmetic of ChromaOffsets8.
__attribute__((target("avx2"))) inline Offsets256 ChromaOffsets16(const uint8_t* u, const uint8_t* v) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i du = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), bias);
  const __m256i dv = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), bias);
  const __m256i r = _mm256_mulhi_epi16(_mm256_slli_epi16(dv, 6), _mm256_set1_epi16(1436));
  const __m256i b = _mm256_mulhi_epi16(_mm256_slli_epi16(du, 6), _mm256_set1_epi16(1815));
  const __m256i gk = _mm256_set1_epi32(static_cast<int32_t>(0xFD25FEA0u));  // pairs (-352, -731)
  const __m256i gl = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(du, dv), gk), 10);
  const __m256i gh = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(du, dv), gk), 10);
  const __m256i g = _mm256_packs_epi32(gl, gh);
  // The unpacks work within 128-bit lanes, so the Lo vectors serve pixels 0-7 and 16-23 and the Hi
  // vectors 8-15 and 24-31. The luma unpacks in Avx2RowPair split the same way, so each offset
  // meets its own pixel.
  return {_mm256_unpacklo_epi16(r, r), _mm256_unpackhi_epi16(r, r), _mm256_unpacklo_epi16(g, g),
          _mm256_unpackhi_epi16(g, g), _mm256_unpacklo_epi16(b, b), _mm256_unpackhi_epi16(b, b)};
}

__attribute__((target("avx2"))) inline __m256i ClampedComponent256(__m256i yLo, __m256i yHi, __m256i offLo,
                                                                   __m256i offHi) {
  // Packing within lanes undoes that split: the result holds pixels 0 to 31 in order.
  const __m256i s = _mm256_packus_epi16(_mm256_add_epi16(yLo, offLo), _mm256_add_epi16(yHi, offHi));
  return _mm256_max_epu8(s, _mm256_set1_epi8(1));
}

template <PixelLayout L>
__attribute__((target("avx2"), flatten)) void Avx2RowPair(const RowPair& p, int blocks) {
  constexpr int bpp = kBytesPerPixel<L>;
  // Takes 16 pixels, so the 128-bit packers serve both halves here and the shorter steps of
  // SimdRowPair.
  const auto pack = [](uint8_t* d, __m128i r, __m128i g, __m128i b) {
    if constexpr (bpp == 3) {
      Pack16Rgb24Ssse3(d, r, g, b);
    } else {
      Pack16Sse2<L>(d, r, g, b);
    }
  };
  const __m256i zero = _mm256_setzero_si256();
  int c = 0;
  // A step takes 16 blocks. A row 52 pixels wide has 26: this loop does 0-15, SimdRowPair does
  // 16-23 and the reference does 24 and 25.
  for (; c + 16 <= blocks; c += 16) {
    const Offsets256 o = ChromaOffsets16(p.u + c, p.v + c);
    const size_t x = 2 * static_cast<size_t>(c);
    for (int row = 0; row < 2; ++row) {
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((row ? p.y1 : p.y0) + x));
      const __m256i yLo = _mm256_unpacklo_epi8(y, zero), yHi = _mm256_unpackhi_epi8(y, zero);
      const __m256i r = ClampedComponent256(yLo, yHi, o.rLo, o.rHi);
      const __m256i g = ClampedComponent256(yLo, yHi, o.gLo, o.gHi);
      const __m256i b = ClampedComponent256(yLo, yHi, o.bLo, o.bHi);
      uint8_t* d = (row ? p.d1 : p.d0) + x * bpp;
      // The low half holds pixels 0-15; the high half follows 16 pixels further on in the
      // destination.
      pack(d, _mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b));
      pack(d + 16 * bpp, _mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1),
           _mm256_extracti128_si256(b, 1));
    }
  }
  SimdRowPair<L>(p, c, blocks, pack);
}

#endif  // DVR_COLOR_X86

using RowPairFn = void (*)(const RowPair&, int);

// Does not ask whether the processor can run the path: ConvertI420 has checked that before, and an
// unsupported instruction would end the process.
template <PixelLayout L>
RowPairFn RowFunction(ConvertPath path) {
#if DVR_COLOR_X86
  if (path == ConvertPath::Avx2) return &Avx2RowPair<L>;
  if (path == ConvertPath::Ssse3) return &Ssse3RowPair<L>;
  if (path == ConvertPath::Sse2) return &Sse2RowPair<L>;
#else
  (void)path;
#endif
  return &ReferenceRowPair<L>;
}

template <PixelLayout L>
void Convert(ConvertPath path, uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  // Must come before the size conversions and plane offsets below, which would turn a negative
  // size into a huge one.
  if (!IsValidPictureSize(width, height) || dst == nullptr || i420 == nullptr) return;
  const RowPairFn rowPair = RowFunction<L>(path);
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t rowBytes = w * kBytesPerPixel<L>;
  // The planes lie back to back: luma w x h bytes, then Cb and Cr with a quarter of that each. For
  // 352 x 288, Cb starts at 101376 and Cr at 126720.
  const uint8_t* cb = i420 + w * h;
  const uint8_t* cr = i420 + w * h * 5 / 4;
  constexpr bool bottomUp = L == PixelLayout::Rgb24BottomUp;
  for (size_t r = 0; r < h / 2; ++r) {
    RowPair p;
    p.y0 = i420 + 2 * r * w;
    p.y1 = p.y0 + w;
    p.u = cb + r * (w / 2);
    p.v = cr + r * (w / 2);
    if constexpr (bottomUp) {
      // Rows fill from the end of the buffer: with height 288 the first pair goes to rows 287 and
      // 286, the last to 1 and 0.
      p.d0 = dst + (h - 1 - 2 * r) * rowBytes;
      p.d1 = p.d0 - rowBytes;
    } else {
      p.d0 = dst + 2 * r * rowBytes;
      p.d1 = p.d0 + rowBytes;
    }
    rowPair(p, width / 2);
  }
}

}  // namespace

void BuildColorTables() { std::call_once(gTablesOnce, FillTables); }

const ColorTables& GetColorTables() {
  BuildColorTables();
  return gTables;
}

int BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Rgb32:
      return 4;
    case PixelLayout::Rgb24:
    case PixelLayout::Rgb24BottomUp:
      return 3;
    default:
      return 2;
  }
}

// Builds the tables first, since the answer depends on gBestPath. It also guarantees that a
// conversion through ConvertI420 finds them filled.
bool ConvertPathAvailable(ConvertPath path) {
  BuildColorTables();
  switch (path) {
    case ConvertPath::Reference:
      return true;
#if DVR_COLOR_X86
    case ConvertPath::Sse2:
      return true;
    case ConvertPath::Ssse3:
      // FillTables keeps only the best path, so a machine that reported AVX2 is taken to have
      // SSSE3 as well.
      return gBestPath == ConvertPath::Ssse3 || gBestPath == ConvertPath::Avx2;
    case ConvertPath::Avx2:
      return gBestPath == ConvertPath::Avx2;
#endif
    default:
      return false;
  }
}

ConvertPath BestConvertPath() {
  BuildColorTables();
  return gBestPath;
}

void ConvertI420(PixelLayout layout, ConvertPath path, uint8_t* dst, const uint8_t* i420, int32_t width,
                 int32_t height) {
  if (!ConvertPathAvailable(path)) path = ConvertPath::Reference;
  // The layout is resolved once per picture, so the pixel loops carry no layout test. A value
  // outside the enumeration writes nothing.
  switch (layout) {
    case PixelLayout::Rgb555:
      return Convert<PixelLayout::Rgb555>(path, dst, i420, width, height);
    case PixelLayout::Rgb565:
      return Convert<PixelLayout::Rgb565>(path, dst, i420, width, height);
    case PixelLayout::Bgr565:
      return Convert<PixelLayout::Bgr565>(path, dst, i420, width, height);
    case PixelLayout::Rgb24:
      return Convert<PixelLayout::Rgb24>(path, dst, i420, width, height);
    case PixelLayout::Rgb24BottomUp:
      return Convert<PixelLayout::Rgb24BottomUp>(path, dst, i420, width, height);
    case PixelLayout::Rgb32:
      return Convert<PixelLayout::Rgb32>(path, dst, i420, width, height);
  }
}

void I420ToRgb555(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Rgb555, BestConvertPath(), dst, i420, width, height);
}
void I420ToRgb565(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Rgb565, BestConvertPath(), dst, i420, width, height);
}
void I420ToBgr565(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Bgr565, BestConvertPath(), dst, i420, width, height);
}
void I420ToRgb32(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Rgb32, BestConvertPath(), dst, i420, width, height);
}
void I420ToRgb24(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Rgb24, BestConvertPath(), dst, i420, width, height);
}
void I420ToRgb24BottomUp(uint8_t* dst, const uint8_t* i420, int32_t width, int32_t height) {
  ConvertI420(PixelLayout::Rgb24BottomUp, BestConvertPath(), dst, i420, width, height);
}

}  // namespace media
