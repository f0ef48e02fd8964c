/*
 * Checks the posterize lookup table against listed input bands, and the step that turns a
 * fractional setting into a usable colour count.
 */
#include "effects/posterize.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumivane::effects;

TEST(Posterize, TablesAndCounts) {
    struct Band {
        int from, to, level;
    };
    // Inputs split into n nearly equal bands, and levels are spread over 0 to 255 with fractions
    // dropped: 3 colours put the middle at 127.5, stored as 127. The top level is 254 for 8 and 64
    // colours, which a rewrite of the arithmetic must keep.
    struct Case {
        int n;
        std::vector<Band> bands;
    } cases[] = {
        {2, {{0, 127, 0}, {128, 255, 255}}},
        {3, {{0, 85, 0}, {86, 170, 127}, {171, 255, 255}}},
        {4, {{0, 63, 0}, {64, 127, 85}, {128, 191, 170}, {192, 255, 255}}},
        {8,
         {{0, 31, 0},
          {32, 63, 36},
          {64, 95, 72},
          {96, 127, 109},
          {128, 159, 145},
          {160, 191, 182},
          {192, 223, 218},
          {224, 255, 254}}},
        {16, {{0, 15, 0}, {16, 31, 17}, {240, 255, 255}}},
        {64,
         {{0, 3, 0},
          {80, 83, 80},
          {84, 87, 85},
          {164, 167, 165},
          {168, 171, 170},
          {252, 255, 254}}},
    };
    for (const auto& c : cases) {
        const PosterizeTable t = posterize_table(c.n);
        for (const Band& b : c.bands)
            for (int i = b.from; i <= b.to; ++i)
                ASSERT_EQ(t[static_cast<size_t>(i)], b.level) << c.n << " colours, input " << i;
    }
    // Bands of 64 colours: 4k up to 20, 4k + 1 from 21 to 41, 4k + 2 from 42 on.
    const PosterizeTable t64 = posterize_table(64);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(t64[static_cast<size_t>(4 * k)], 4 * k + (k >= 42 ? 2 : k >= 21 ? 1 : 0)) << k;

    // The fraction is dropped and the result held within 2 to 64: 17.38 gives 17, -5 gives 2 and
    // 500 gives 64.
    struct Count {
        double v;
        int n;
    } counts[] = {{256, 64}, {17.38, 17}, {1, 2}, {500, 64}, {2.99, 2}, {-5, 2}};
    for (const auto& c : counts)
        EXPECT_EQ(posterize_count(c.v), c.n) << c.v;
}
