# Makes the 14 digit-glyph bitmaps of the video window's time row (digits 0-9,
# C, H, colon, slash) as 12 x 20 24-bit bottom-up bitmaps: a 40-byte bitmap
# info header, then rows of 36 bytes, white background, black strokes. Each
# glyph is drawn below at 6 x 10 and doubled in both directions.
#
#   cmake -DOUT=<file.cpp> -P make-glyphs.cmake
#
# writes a C++ source holding each bitmap's bytes with its resource id.

set(ids 32887 32888 32889 32890 32891 32892 32893 32894 32895 32896 32897 32898 32900 32899)
set(g0  "......" "..##.." ".#..#." ".#..#." ".#..#." ".#..#." ".#..#." ".#..#." "..##.." "......")
set(g1  "......" "...#.." "..##.." "...#.." "...#.." "...#.." "...#.." "...#.." "..###." "......")
set(g2  "......" "..##.." ".#..#." "....#." "...#.." "..#..." ".#...." ".#...." ".####." "......")
set(g3  "......" ".###.." "....#." "....#." "..##.." "....#." "....#." "....#." ".###.." "......")
set(g4  "......" "....#." "...##." "..#.#." ".#..#." ".####." "....#." "....#." "....#." "......")
set(g5  "......" ".####." ".#...." ".#...." ".###.." "....#." "....#." "....#." ".###.." "......")
set(g6  "......" "..##.." ".#...." ".#...." ".###.." ".#..#." ".#..#." ".#..#." "..##.." "......")
set(g7  "......" ".####." "....#." "....#." "...#.." "...#.." "..#..." "..#..." "..#..." "......")
set(g8  "......" "..##.." ".#..#." ".#..#." "..##.." ".#..#." ".#..#." ".#..#." "..##.." "......")
set(g9  "......" "..##.." ".#..#." ".#..#." ".#..#." "..###." "....#." "....#." "..##.." "......")
set(g10 "......" "..###." ".#...." ".#...." ".#...." ".#...." ".#...." ".#...." "..###." "......")
set(g11 "......" ".#..#." ".#..#." ".#..#." ".####." ".#..#." ".#..#." ".#..#." ".#..#." "......")
set(g12 "......" "......" "......" "..##.." "..##.." "......" "......" "..##.." "..##.." "......")
set(g13 "......" "....#." "....#." "...#.." "...#.." "..#..." "..#..." ".#...." ".#...." "......")

if(NOT OUT)
  message(FATAL_ERROR "OUT not set")
endif()

# 40-byte header: size 40, width 12, height 20 (bottom-up), 1 plane, 24 bits,
# no compression, 720 image bytes, the rest 0.
set(header "40,0,0,0, 12,0,0,0, 20,0,0,0, 1,0, 24,0, 0,0,0,0, 208,2,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0")

set(text "// Made by res/make-glyphs.cmake; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace player {\n\n")
set(table "")
foreach(index RANGE 13)
  list(GET ids ${index} id)
  set(rows ${g${index}})
  set(bytes "")
  # Bottom row first: art row 9 gives bitmap rows 0 and 1.
  foreach(r RANGE 9 0 -1)
    list(GET rows ${r} line)
    set(row "")
    foreach(c RANGE 5)
      string(SUBSTRING "${line}" ${c} 1 ch)
      if(ch STREQUAL "#")
        set(px "0,0,0,0,0,0,")
      else()
        set(px "255,255,255,255,255,255,")
      endif()
      string(APPEND row "${px}")
    endforeach()
    string(APPEND bytes "  ${row}\n  ${row}\n")
  endforeach()
  string(APPEND text "static const uint8_t kGlyph${id}[] = {\n  ${header},\n${bytes}};\n")
  string(APPEND table "  {${id}, kGlyph${id}, sizeof kGlyph${id}},\n")
endforeach()

string(APPEND text "\nstruct GlyphResource {\n  int id;\n  const uint8_t* bytes;\n  size_t size;\n};\n\n")
string(APPEND text "extern const GlyphResource kGlyphResources[] = {\n${table}};\nextern const size_t kGlyphResourceCount = 14;\n\n}  // namespace player\n")
file(WRITE "${OUT}" "${text}")
