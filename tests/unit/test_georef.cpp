// Georeferencing texts: the six numbers of --transform, world files (pixel
// centres, blank lines, junk) and the world file found beside an image by
// its suffix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "raster/georef.h"

namespace {

// Checks how georeferencing is read from text and how a world file is located. A transform text
// must hold exactly six finite numbers separated by commas, and both the return value and the set
// flag tell whether it did; transform_case pairs a text with that outcome. The world file tests
// write small files into a temporary directory, then parse them or look them up by image name.
struct transform_case {
  const char *text;
  bool ok;
};

TEST(Georef, TransformIsSixFiniteNumbers) {
  const transform_case cases[] = {
      {"500000,30,0,4000000,0,-30", true},
      {" 1, 2,3 ,4,5,6", true},
      {"1,2,3,4,5", false},
      {"1,2,3,4,5,6,7", false},
      {"1,2,3,4,5,x", false},
      {"1,2,3,4,5,inf", false},
      {"1,2,,4,5,6", false},
      {"", false},
  };
  for (const transform_case &c : cases) {
    georef_t g;
    EXPECT_EQ(georef_parse_transform(c.text, &g), c.ok) << c.text;
    EXPECT_EQ(g.set, c.ok) << c.text;
  }
  // Distinct values, so that two swapped fields would show.
  georef_t g;
  ASSERT_TRUE(georef_parse_transform("500000,30,1,4000000,2,-30", &g));
  EXPECT_EQ(g.a, 500000);
  EXPECT_EQ(g.b, 30);
  EXPECT_EQ(g.c, 1);
  EXPECT_EQ(g.d, 4000000);
  EXPECT_EQ(g.e, 2);
  EXPECT_EQ(g.f, -30);
}

// A directory of the test's own, removed when the test ends.
struct temp_dir {
  std::string path;
  temp_dir() {
    // mkdtemp overwrites the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/georef-test-XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
};

// A failed ASSERT here leaves this helper, not the calling test.
void write(const std::string &path, const char *text) {
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(text, f);
  std::fclose(f);
}

TEST(Georef, WorldFileGivesTheCornerOfTheTopLeftPixel) {
  temp_dir dir;
  std::string d = dir.path, path = d + "/a.tfw";
  // World files give the centre of the top left pixel, so half a pixel is taken off: 500015 - 30 /
  // 2 = 500000 and 3999985 + 30 / 2 = 4000000. The blank line and the carriage return are
  // accepted.
  write(path, "30\n0\n0\n-30\n\n500015\r\n3999985\n");
  georef_t g;
  std::string error;
  ASSERT_TRUE(georef_read_world(path.c_str(), &g, &error)) << error;
  EXPECT_EQ(g.a, 500000);
  EXPECT_EQ(g.d, 4000000);
  EXPECT_EQ(g.b, 30);
  EXPECT_EQ(g.f, -30);

  write(path, "30\n0\n0\n-30\n500015 metres\n3999985\n");
  EXPECT_FALSE(georef_read_world(path.c_str(), &g, &error));
  EXPECT_NE(error.find("not a world file"), std::string::npos);
  EXPECT_FALSE(georef_read_world((d + "/missing.tfw").c_str(), &g, &error));
  EXPECT_NE(error.find("missing.tfw"), std::string::npos);
}

// Earlier files stay in place as new ones are added, so each step proves precedence: .tfw wins
// over .tifw, which wins over .wld. Empty files are enough for the lookup.
TEST(Georef, WorldFileBesideAnImageBySuffix) {
  temp_dir dir;
  const std::string &d = dir.path;
  EXPECT_EQ(georef_world_file_of((d + "/a.tif").c_str()), "");
  write(d + "/a.wld", "");
  EXPECT_EQ(georef_world_file_of((d + "/a.tif").c_str()), d + "/a.wld");
  write(d + "/a.tifw", "");
  EXPECT_EQ(georef_world_file_of((d + "/a.tif").c_str()), d + "/a.tifw");
  write(d + "/a.tfw", "");
  EXPECT_EQ(georef_world_file_of((d + "/a.tif").c_str()), d + "/a.tfw");
  // The short suffix takes the first and last letters of the image's suffix plus w, so jpeg gives
  // jgw.
  write(d + "/b.jgw", "");
  EXPECT_EQ(georef_world_file_of((d + "/b.jpeg").c_str()), d + "/b.jgw");
  EXPECT_EQ(georef_world_file_of((d + "/a").c_str()), d + "/a.wld"); // no suffix
}

} // namespace
