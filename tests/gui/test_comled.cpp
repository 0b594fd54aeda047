/*
 * Renders a lamp widget off screen for a given kind and signal, then judges the picture by its
 * pixels. The tests share one path: a fresh lamp is painted into an image, the middle pixel is
 * sampled, and its hue is compared on the colour circle. The expected hues sit in one table that
 * drives both the per-kind and the pairwise checks.
 */
#include <cstdlib>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "platform/cport/gui/comled.h"
#include "platform/vcl/gui/qtnative.h"

namespace {

using cport::TComLed;
using cport::TLedKind;
using cport::TLedSignal;

QImage Paint(TLedKind Kind, TLedSignal Signal = TLedSignal::lsNone) {
    TComLed led(vcl::TParent{});
    led.SetBounds(0, 0, 25, 25);
    led.SetKind(Kind);
    led.SetLedSignal(Signal);
    return vcl::NativeWidget(led)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor Centre(const QImage& Image) {
    // For a 25-pixel side this is index 12, the exact middle of 0 to 24.
    return Image.pixelColor(Image.width() / 2, Image.height() / 2);
}

int HueDistance(int A, int B) {
    // Hue wraps at 360, so 350 against 10 gives 340 here and 20 after folding.
    const int d = std::abs(A - B) % 360;
    return d > 180 ? 360 - d : d;
}

struct KindCase {
    TLedKind Kind;
    int Hue; // degrees
    const char* Name;
};

constexpr KindCase kKinds[] = {
    {TLedKind::lkRedLight, 0, "red"},         {TLedKind::lkGreenLight, 120, "green"},
    {TLedKind::lkBlueLight, 235, "blue"},     {TLedKind::lkYellowLight, 55, "yellow"},
    {TLedKind::lkPurpleLight, 285, "purple"},
};

TEST(ComLed, CentreShowsTheDarkToneOfItsKind) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.Name);
        const QImage image = Paint(c.Kind);
        ASSERT_EQ(image.size(), QSize(25, 25));
        const QColor centre = Centre(image);
        EXPECT_EQ(centre.alpha(), 255);
        // A grey pixel reports hue -1, which would pass as red; requiring saturation rules that
        // out.
        EXPECT_GT(centre.hsvSaturation(), 150);
        EXPECT_LE(HueDistance(centre.hsvHue(), c.Hue), 20) << centre.hsvHue();
        // Unlit: well short of full brightness.
        EXPECT_LT(centre.value(), 200);
    }
}

TEST(ComLed, KindsPaintDistinctHues) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        for (std::size_t j = i + 1; j < std::size(kKinds); ++j) {
            SCOPED_TRACE(std::string(kKinds[i].Name) + " / " + kKinds[j].Name);
            // The per-kind tolerance alone is not enough: blue at 235 and purple at 285 could each
            // drift 20 and end only 10 apart.
            EXPECT_GT(HueDistance(Centre(Paint(kKinds[i].Kind)).hsvHue(),
                                  Centre(Paint(kKinds[j].Kind)).hsvHue()),
                      30);
        }
}

// CTS, DSR and RLSD share one picture: an unlinked lamp shows only its kind.
TEST(ComLed, SignalLeavesThePictureAlone) {
    const QImage cts = Paint(TLedKind::lkPurpleLight, TLedSignal::lsCTS);
    for (TLedSignal signal : {TLedSignal::lsDSR, TLedSignal::lsRLSD, TLedSignal::lsRing})
        EXPECT_EQ(Paint(TLedKind::lkPurpleLight, signal), cts);
}

TEST(ComLed, RoundLampLeavesTheCornersClear) {
    const QImage image = Paint(TLedKind::lkRedLight);
    const QColor centre = Centre(image);
    for (QPoint corner : {QPoint(0, 0), QPoint(24, 0), QPoint(0, 24), QPoint(24, 24)})
        EXPECT_NE(image.pixelColor(corner), centre) << corner.x() << "," << corner.y();
}

} // namespace
