#include "common/pynum.h"

#include <gtest/gtest.h>

namespace py = lumivane::common::py;

TEST(PyNumerics, FloorDivisionAndModuloFollowTheDivisorSign) {
    struct Case {
        long long a, b, q, r;
    } cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {-6, 3, -2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(py::floordiv(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(py::mod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    EXPECT_DOUBLE_EQ(py::fmod(-1.5, 1.0), 0.5);
}

TEST(PyNumerics, RoundIsHalfToEven) {
    EXPECT_EQ(py::round(0.5), 0);
    EXPECT_EQ(py::round(1.5), 2);
    EXPECT_EQ(py::round(2.5), 2);
    EXPECT_EQ(py::round(-2.5), -2);
    EXPECT_EQ(py::round(2.6), 3);
    EXPECT_DOUBLE_EQ(py::round(2.675, 2), 2.67); // binary value lies below the half
    EXPECT_DOUBLE_EQ(py::round(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(py::round(0.375, 2), 0.38);
}

TEST(PyNumerics, IntAndUint8Truncate) {
    EXPECT_EQ(py::to_int(-2.7), -2);
    EXPECT_EQ(py::to_int(2.7), 2);
    EXPECT_EQ(py::to_uint8_trunc(254.9), 254);
    EXPECT_EQ(py::to_uint8_trunc(0.99), 0);
}

TEST(PyNumerics, FloatReprMatchesPython) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{30.0, "30.0"}, {0.1, "0.1"},     {1.0 / 3.0, "0.3333333333333333"},
                 {-2.0, "-2.0"}, {1e16, "1e+16"},  {0.0001, "0.0001"},
                 {1e-05, "1e-05"}, {123.456, "123.456"}};
    for (const auto& c : cases)
        EXPECT_EQ(py::repr(c.v), c.text);
    EXPECT_EQ(py::list_repr({"CUDAExecutionProvider", "CPUExecutionProvider"}),
              "['CUDAExecutionProvider', 'CPUExecutionProvider']");
    EXPECT_EQ(py::list_repr({}), "[]");
}
