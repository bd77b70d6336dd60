// Whole scans from the pen-stream simulator through the library: the
// finished line image is upright, in reading order, at the printed scale,
// with a straight baseline.
#include "imglib_support.h"
#include "linebuild_support.h"

#include "imglib_state.h"

namespace {

class LineScanTest : public ImglibTest {
protected:
    void SetUp() override
    {
        ImglibTest::SetUp();
        frame_intake_set_motion_sink(nullptr);
        CallbackTrace::keep_images = true;
    }
    void TearDown() override
    {
        CallbackTrace::keep_images = false;
        ImglibTest::TearDown();
    }

    // Feeds the recorded scan; returns the status of the last message.
    static int run(const pensim::Scan &scan)
    {
        size_t offset = 0;
        int status = SCAN_OK;
        while (offset < scan.dat.size()) {
            int consumed = 0;
            status = imglib_process(scan.dat.data() + offset, scan.dat.size() - offset, &consumed);
            if (consumed <= 0)
                break;
            offset += size_t(consumed);
        }
        return status;
    }
};

TEST_F(LineScanTest, Prototype)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3));
    apply([](ScanSettings *s) { s->line_extraction = 0; });
    EXPECT_EQ(run(scan), SCAN_OK);
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    const ScanImage *image = CallbackTrace::images[0];
    ASSERT_NE(image->p_image, nullptr);
    const Ink ink = ink_of(*image);
    write_png("prototype", ink);
    std::printf("%dx%d travel %.0f\n", image->width, image->height, scan.truth.travelPx);
    std::printf("likeness %.3f mirrored %.3f upside %.3f\n", glyph_likeness(scan.page, ink),
                glyph_likeness(scan.page, mirrored(ink)), glyph_likeness(scan.page, upside_down(ink)));
}

} // namespace
