// Purpose: tests of the stream encoders: exact ASCII85 and LZW output for
// hand-derived cases, byte counts, the stretch protocol, and round trips
// through independent decoders (ASCII85, LZW with early change, zlib).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backends/flate.h"
#include "backends/lzw.h"
#include "test_support.h"
#include "writer_support.h"
#include "zlib_support.h"

namespace {

using testsupport::zlib_decode;

const std::string LZW_LINE = "currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n";
const std::string FLATE_LINE = "currentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n";
const std::string A85_LINE = "currentfile /ASCII85Decode filter cvx exec\n";

using encoder_f = encoder_kind;

// Sends pieces (filter, text) through a fresh encoder; checks that its
// count is the number of bytes written and returns the output.
std::string encode(encoder_f kind, const std::vector<std::pair<int, std::string>> &pieces,
                   bool fast = false) {
  std::unique_ptr<stream_encoder> enc = encoder_new(kind, fast);
  std::string out = testsupport::sink_output([&](sink_t *sink) {
    for (const auto &[filter, text] : pieces)
      enc->ship(sink, filter, text.data(), (int)text.size());
  });
  EXPECT_EQ(enc->total, out.size());
  EXPECT_EQ(enc->failed, 0);
  return out;
}

// One filtered stretch finished by an empty clear piece.
std::string encode_stretch(encoder_f enc, const std::string &text) {
  return encode(enc, {{1, text}, {0, ""}});
}

// ---- independent decoders ----------------------------------------------------

// ASCII85 up to "~>"; the position after "~>" goes to *end. Whitespace is
// skipped; any other fault fails the test.
std::string a85_decode(const std::string &s, size_t *end = nullptr) {
  std::string out;
  uint32_t digits[5];
  int n = 0;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '\n' || c == ' ') continue;
    if (c == '~') break;
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    EXPECT_TRUE(c >= '!' && c <= 'u') << "bad character " << (int)c;
    digits[n++] = (uint32_t)(c - '!');
    if (n == 5) {
      uint32_t v = 0;
      for (int k = 0; k < 5; k++) v = v * 85 + digits[k];
      for (int k = 3; k >= 0; k--) out += (char)((v >> (8 * k)) & 0xff);
      n = 0;
    }
  }
  EXPECT_LT(i + 1, s.size());
  EXPECT_EQ(s.substr(i, 2), "~>");
  EXPECT_NE(n, 1);
  if (n > 1) {
    uint32_t v = 0;
    for (int k = 0; k < 5; k++) v = v * 85 + (k < n ? digits[k] : 84);
    for (int k = 0; k < n - 1; k++) out += (char)((v >> (24 - 8 * k)) & 0xff);
  }
  if (end) *end = i + 2;
  return out;
}

// LZW as the LZWDecode filter reads it by default: codes widen when the
// next free entry plus one needs more bits (early change).
std::string lzw_decode(const std::string &in) {
  std::vector<std::string> table;
  auto reset = [&] {
    table.clear();
    for (int c = 0; c < 256; c++) table.emplace_back(1, (char)c);
    table.emplace_back(); // 256 clear
    table.emplace_back(); // 257 end of data
  };
  reset();
  size_t bitpos = 0;
  int width = 9;
  int prev = -1;
  std::string out;
  for (;;) {
    if (bitpos + width > in.size() * 8) {
      ADD_FAILURE() << "LZW data ends without end-of-data code";
      return out;
    }
    int code = 0;
    for (int k = 0; k < width; k++, bitpos++)
      code = (code << 1) | ((in[bitpos / 8] >> (7 - bitpos % 8)) & 1);
    if (code == 257) break;
    if (code == 256) {
      reset();
      width = 9;
      prev = -1;
      continue;
    }
    std::string entry;
    if (code < (int)table.size()) {
      entry = table[code];
    } else if (code == (int)table.size() && prev >= 0) {
      entry = table[prev] + table[prev][0];
    } else {
      ADD_FAILURE() << "bad LZW code " << code;
      return out;
    }
    if (prev >= 0) table.push_back(table[prev] + entry[0]);
    out += entry;
    prev = code;
    int next = (int)table.size() + 1;
    if (next >= (1 << width) && width < 12) width++;
  }
  EXPECT_LE(in.size() * 8 - bitpos, 7u) << "bytes after the end-of-data code";
  return out;
}

// Runs the LZW encoder directly on the input (small output chunks, so the
// output-full path is taken often) and returns the code bytes.
std::string lzw_raw(const std::string &in, int chunk = 7) {
  lzw_stream_t *s = lzw_init();
  EXPECT_NE(s, nullptr);
  std::string out;
  std::vector<unsigned char> buf((size_t)chunk);
  s->next_in = reinterpret_cast<const unsigned char *>(in.data());
  s->avail_in = (int)in.size();
  for (int mode : {LZW_MORE, LZW_FINISH}) {
    do {
      s->next_out = buf.data();
      s->avail_out = chunk;
      EXPECT_EQ(lzw_compress(s, mode), 0);
      out.append(reinterpret_cast<char *>(buf.data()), (size_t)(chunk - s->avail_out));
    } while (s->avail_out == 0);
  }
  EXPECT_EQ(s->avail_in, 0);
  lzw_free(s);
  return out;
}

// Packs (code, width) pairs most significant bit first, zero-filled.
std::string pack_codes(const std::vector<std::pair<int, int>> &codes) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    for (int k = width - 1; k >= 0; k--) {
      acc = (acc << 1) | ((code >> k) & 1);
      if (++n == 8) {
        out += (char)acc;
        acc = 0;
        n = 0;
      }
    }
  }
  if (n) out += (char)(acc << (8 - n));
  return out;
}

// A text whose adjacent byte pairs are all different (a de Bruijn walk that
// prefers the largest unused successor): LZW then never matches more than
// one byte, so every byte becomes one code and one new string.
std::string distinct_pairs(size_t len) {
  std::vector<std::vector<bool>> used(256, std::vector<bool>(256));
  std::string s(1, '\0');
  int c = 0;
  while (s.size() < len) {
    int d = 255;
    while (d >= 0 && used[c][d]) d--;
    if (d < 0) break;
    used[c][d] = true;
    s += (char)d;
    c = d;
  }
  EXPECT_EQ(s.size(), len);
  return s;
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Texts for the round trips.
std::string sample_text(int which) {
  std::string s;
  switch (which) {
  case 0:
    return "";
  case 1:
    return "a";
  case 2:
    return "abc";
  case 3:
    return std::string(4, '\0');
  case 4:
    return "0 g\n10 20 m\n30 40 l\nh\nf\n";
  case 5: // every byte value, repeated
    for (int r = 0; r < 40; r++)
      for (int c = 0; c < 256; c++) s += (char)c;
    return s;
  case 6: { // a large page-like body with some variety
    unsigned x = 12345;
    while (s.size() < 300000) {
      x = x * 1103515245u + 12345u;
      s += std::to_string((x >> 16) % 5000) + " " + std::to_string((x >> 4) % 777) + " l\n";
    }
    return s;
  }
  case 7:
    return std::string(200000, 'q'); // long runs: long matches
  case 8:
    return distinct_pairs(9000); // two table resets
  }
  return s;
}

} // namespace

// ---- ASCII85 ----------------------------------------------------------------

struct a85_case {
  const char *name;
  std::string in;
  std::string out; // after the decoding line
  friend void PrintTo(const a85_case &c, std::ostream *os) { *os << c.name; }
};

class A85Exact : public testing::TestWithParam<a85_case> {};

TEST_P(A85Exact, EncodesAsDerived) {
  EXPECT_EQ(encode_stretch(ENCODER_A85, GetParam().in), A85_LINE + GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, A85Exact,
    testing::Values(a85_case{"Empty", "", "~>\n"},
                    a85_case{"ZeroGroupIsZ", std::string(4, '\0'), "z~>\n"},
                    a85_case{"TwoZeroGroups", std::string(8, '\0'), "zz~>\n"},
                    // a partial group never uses z: 2 bytes give 3 digits
                    a85_case{"PartialZeroGroup", std::string(2, '\0'), "!!!~>\n"},
                    // 'A' = 0x41000000 = 20*85^4 + 75*85^3 + ...: digits 20 and 75
                    a85_case{"OneByte", "A", "5l~>\n"},
                    // 0xffffffff = 82 23 54 12 18 in base 85
                    a85_case{"AllOnes", "\xff\xff\xff\xff", "s8W-!~>\n"},
                    a85_case{"ZeroThenPartial", std::string(5, '\0'), "z!!~>\n"},
                    // 14 groups, 70 characters: the terminator stays on the line
                    a85_case{"SeventyColumns", std::string(56, '\xff'),
                             repeat("s8W-!", 14) + "~>\n"},
                    // 71 characters: a newline, then the terminator on a line of its own
                    a85_case{"SeventyOneColumns", std::string(56, '\xff') + std::string(4, '\0'),
                             repeat("s8W-!", 14) + "z\n~>\n"},
                    // a partial group across the line end: 0xff000000 starts with digits 81 81
                    a85_case{"BreakInsidePartialGroup", std::string(57, '\xff'),
                             repeat("s8W-!", 14) + "r\nr~>\n"}),
    [](const testing::TestParamInfo<a85_case> &i) { return std::string(i.param.name); });

TEST(A85, LinesAreSeventyOneCharacters) {
  // 200 full groups: lines of exactly 71 characters, the last one shorter
  std::string out = encode_stretch(ENCODER_A85, std::string(800, '\x01'));
  ASSERT_EQ(out.compare(0, A85_LINE.size(), A85_LINE), 0);
  std::string body = out.substr(A85_LINE.size());
  size_t start = 0, lines = 0;
  for (size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1, lines++) {
    std::string line = body.substr(start, nl - start);
    if (nl + 1 == body.size()) {
      EXPECT_EQ(line.substr(line.size() - 2), "~>");
      EXPECT_LE(line.size(), 73u);
    } else {
      EXPECT_EQ(line.size(), 71u) << "line " << lines;
    }
  }
  EXPECT_EQ(lines, 1000 / 71 + 1);
}

// ---- stretch protocol ---------------------------------------------------------

TEST(Stretch, DummyPassesEverythingThrough) {
  EXPECT_EQ(encode(ENCODER_NONE, {{0, "%!PS\n"}, {1, "body\n"}, {0, ""}, {1, "more"}}),
            "%!PS\nbody\nmore");
}

struct encoder_case {
  const char *name;
  encoder_f enc;
  std::string line; // decoding line, empty for ENCODER_ZLIB
  bool fast = false;
  friend void PrintTo(const encoder_case &c, std::ostream *os) { *os << c.name; }
};

class StretchTest : public testing::TestWithParam<encoder_case> {};

// A clear piece while no stretch is open writes only the piece.
TEST_P(StretchTest, ClearPieceAloneIsUnchanged) {
  EXPECT_EQ(encode(GetParam().enc, {{0, "%%Page: 1 1\n"}, {0, ""}, {0, "x"}}, GetParam().fast),
            "%%Page: 1 1\nx");
}

// Filtered pieces between clear pieces form one stream each; a new stretch
// starts with a fresh compressor.
TEST_P(StretchTest, EachStretchIsOneStream) {
  const encoder_case &p = GetParam();
  std::string out = encode(p.enc,
                           {{0, "head\n"},
                            {1, "save\n"},
                            {1, ""},
                            {1, sample_text(4)},
                            {0, "mid\n"},
                            {1, sample_text(6)},
                            {0, "tail\n"}},
                           p.fast);
  ASSERT_EQ(out.compare(0, 5, "head\n"), 0);
  size_t pos = 5;
  auto take_stream = [&](const std::string &want, const std::string &after) {
    ASSERT_EQ(out.compare(pos, p.line.size(), p.line), 0);
    pos += p.line.size();
    size_t end;
    if (p.enc == ENCODER_ZLIB) {
      size_t used;
      EXPECT_EQ(zlib_decode(out.substr(pos), &used), want);
      end = pos + used;
    } else {
      std::string data = a85_decode(out.substr(pos), &end);
      end += pos;
      ASSERT_EQ(out.compare(end, 1, "\n"), 0);
      end++;
      if (p.enc == ENCODER_LZW_A85) data = lzw_decode(data);
      if (p.enc == ENCODER_FLATE_A85) data = zlib_decode(data);
      EXPECT_EQ(data, want);
    }
    ASSERT_EQ(out.compare(end, after.size(), after), 0);
    pos = end + after.size();
  };
  take_stream("save\n" + sample_text(4), "mid\n");
  take_stream(sample_text(6), "tail\n");
  EXPECT_EQ(pos, out.size());
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, StretchTest,
    testing::Values(encoder_case{"pdf", ENCODER_ZLIB, ""},
                    encoder_case{"flate", ENCODER_FLATE_A85, FLATE_LINE},
                    encoder_case{"lzw", ENCODER_LZW_A85, LZW_LINE},
                    encoder_case{"a85", ENCODER_A85, A85_LINE},
                    encoder_case{"pdf_fast", ENCODER_ZLIB, "", true},
                    encoder_case{"flate_fast", ENCODER_FLATE_A85, FLATE_LINE, true}),
    [](const testing::TestParamInfo<encoder_case> &i) { return std::string(i.param.name); });

// ---- round trips --------------------------------------------------------------

class RoundTrip : public testing::TestWithParam<int> {};

TEST_P(RoundTrip, LzwAscii85GivesBackTheText) {
  std::string text = sample_text(GetParam());
  std::string out = encode_stretch(ENCODER_LZW_A85, text);
  ASSERT_EQ(out.compare(0, LZW_LINE.size(), LZW_LINE), 0);
  size_t end;
  EXPECT_EQ(lzw_decode(a85_decode(out.substr(LZW_LINE.size()), &end)), text);
  EXPECT_EQ(LZW_LINE.size() + end + 1, out.size());
}

TEST_P(RoundTrip, LzwAloneWithTinyOutputChunks) {
  std::string text = sample_text(GetParam());
  EXPECT_EQ(lzw_decode(lzw_raw(text)), text);
}

TEST_P(RoundTrip, FlateAscii85GivesBackTheText) {
  std::string text = sample_text(GetParam());
  std::string out = encode_stretch(ENCODER_FLATE_A85, text);
  ASSERT_EQ(out.compare(0, FLATE_LINE.size(), FLATE_LINE), 0);
  EXPECT_EQ(zlib_decode(a85_decode(out.substr(FLATE_LINE.size()))), text);
}

TEST_P(RoundTrip, PdfZlibGivesBackTheText) {
  std::string text = sample_text(GetParam());
  std::string out = encode_stretch(ENCODER_ZLIB, text);
  ASSERT_GE(out.size(), 2u);
  // zlib header of the default window with the maximum compression level
  EXPECT_EQ((unsigned char)out[0], 0x78);
  EXPECT_EQ((unsigned char)out[1], 0xda);
  EXPECT_EQ(zlib_decode(out), text);
}

TEST_P(RoundTrip, Ascii85GivesBackTheText) {
  std::string text = sample_text(GetParam());
  std::string out = encode_stretch(ENCODER_A85, text);
  EXPECT_EQ(a85_decode(out.substr(A85_LINE.size())), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip, testing::Range(0, 9));

// The fast mode's streams give back the text, raw and in ASCII85.
TEST_P(RoundTrip, FastDeflateGivesBackTheText) {
  std::string text = sample_text(GetParam());
  std::string fast = encode(ENCODER_ZLIB, {{1, text}, {0, ""}}, true);
  EXPECT_EQ(zlib_decode(fast), text);
  std::string out = encode(ENCODER_FLATE_A85, {{1, text}, {0, ""}}, true);
  ASSERT_EQ(out.compare(0, FLATE_LINE.size(), FLATE_LINE), 0);
  EXPECT_EQ(zlib_decode(a85_decode(out.substr(FLATE_LINE.size()))), text);
}

// Many small pieces in one stretch give the same stream as one big piece.
TEST(RoundTrip, PiecesJoinIntoOneStream) {
  std::string text = sample_text(6);
  std::vector<std::pair<int, std::string>> pieces;
  for (size_t i = 0; i < text.size(); i += 13) pieces.emplace_back(1, text.substr(i, 13));
  pieces.emplace_back(0, "");
  for (encoder_f enc : {ENCODER_LZW_A85, ENCODER_FLATE_A85, ENCODER_ZLIB})
    EXPECT_EQ(encode(enc, pieces), encode_stretch(enc, text));
  for (encoder_f enc : {ENCODER_FLATE_A85, ENCODER_ZLIB})
    EXPECT_EQ(encode(enc, pieces, true), encode(enc, {{1, text}, {0, ""}}, true));
}

// ---- LZW code stream ----------------------------------------------------------

// No input: the clear and end-of-data codes at 9 bits, 100000000 100000001,
// padded to 0x80 0x40 0x40; in ASCII85 the four digits of that 3-byte group.
TEST(Lzw, EmptyStream) {
  EXPECT_EQ(lzw_raw(""), std::string("\x80\x40\x40", 3));
  EXPECT_EQ(encode_stretch(ENCODER_LZW_A85, ""), LZW_LINE + "J3Z@~>\n");
}

// "aa": clear, 'a' (code 258 added), 'a' at the finish (code 259), then the
// end of data: all 9 bits wide.
TEST(Lzw, ShortInput) {
  EXPECT_EQ(lzw_raw("aa"), pack_codes({{256, 9}, {'a', 9}, {'a', 9}, {257, 9}}));
  // "aaa": the second and third bytes match the string "aa" = 258
  EXPECT_EQ(lzw_raw("aaa"), pack_codes({{256, 9}, {'a', 9}, {258, 9}, {257, 9}}));
}

// With all byte pairs distinct, byte i (from 0) is written as its own code
// while the next free code is 258 + i: 9 bits up to 511, 10 from 512 (one
// code early: the value 254 would still fit in 9 bits), 11 from 1024, 12 from
// 2048. After the 3836 strings 258 to 4093 the next code goes out at 12 bits
// with a clear code, and codes are 9 bits wide again.
TEST(Lzw, CodeWidthsAndReset) {
  const int len = 5000;
  std::string text = distinct_pairs(len);
  std::vector<std::pair<int, int>> codes{{256, 9}};
  int next = 258;
  auto width = [](int code) {
    return code <= 511 ? 9 : code <= 1023 ? 10 : code <= 2047 ? 11 : 12;
  };
  for (int i = 0; i + 1 < len; i++) {
    int byte = (unsigned char)text[i];
    if (next == 4094) {
      codes.push_back({byte, 12});
      codes.push_back({256, 12});
      next = 258;
    } else {
      codes.push_back({byte, width(next)});
      next++;
    }
  }
  codes.push_back({(unsigned char)text[len - 1], width(next)});
  codes.push_back({257, width(next + 1)});

  // the landmarks the derivation above depends on
  EXPECT_EQ(codes[1 + 253].second, 9);  // written while next = 511
  EXPECT_EQ(codes[1 + 254].second, 10); // next = 512
  EXPECT_EQ(codes[1 + 254].first, (unsigned char)text[254]);
  EXPECT_EQ(codes[1 + 766].second, 11);  // next = 1024
  EXPECT_EQ(codes[1 + 1790].second, 12); // next = 2048
  EXPECT_EQ(codes[1 + 3836], std::make_pair((int)(unsigned char)text[3836], 12));
  EXPECT_EQ(codes[1 + 3837], std::make_pair(256, 12));
  EXPECT_EQ(codes[1 + 3838].second, 9);

  EXPECT_EQ(lzw_raw(text), pack_codes(codes));
  EXPECT_EQ(lzw_raw(text, 1000), pack_codes(codes));
  EXPECT_EQ(lzw_decode(pack_codes(codes)), text);
}

// The end-of-data code takes the width of the code after the last string:
// a last code written at 9 bits (next free 511) is followed by a 10-bit end.
TEST(Lzw, EndCodeWidensAfterLastCode) {
  std::string text = distinct_pairs(254); // 253 strings: next free 511 at the finish
  std::vector<std::pair<int, int>> codes{{256, 9}};
  for (int i = 0; i < 254; i++) codes.push_back({(unsigned char)text[i], 9});
  codes.push_back({257, 10});
  EXPECT_EQ(lzw_raw(text), pack_codes(codes));
}
