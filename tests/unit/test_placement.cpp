// Where the main window goes on screens of every size: the layout's place when the window
// fits there, otherwise moved only as far as needed to be wholly on the screen.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "platform/vcl/gui/backend.h"

namespace {

struct PlaceCase {
    const char* Name;
    vcl::TWorkArea Area;
    std::pair<int, int> Expected;
};

// The layout's window: left 322, top 400, outer size 575 x 452.
const PlaceCase kCases[] = {
    {"fits: stays where the layout says", {0, 0, 1280, 1024}, {322, 400}},
    {"exactly fits", {0, 0, 897, 852}, {322, 400}},
    {"768 lines: moved up only", {0, 0, 1366, 768}, {322, 316}},
    {"task bar at the bottom", {0, 0, 1024, 738}, {322, 286}},
    {"narrow: moved left only", {0, 0, 800, 1024}, {225, 400}},
    {"smaller than the window: at the top-left", {0, 0, 400, 300}, {0, 0}},
    {"task bar on top and left: not under it", {60, 40, 500, 400}, {60, 40}},
    {"second screen to the right", {1280, 0, 2560, 1024}, {1280, 400}},
};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, KeepsTheWindowWithinTheWorkArea) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(vcl::KeepWithin(322, 400, 575, 452, c.Area), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Areas, Placement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& Info) {
                             std::string name;
                             for (const char* p = Info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
