// Element and viewport pictures on tests/sandbox/pages/pictures.html: solid blocks whose
// colours show that the picture covers the element itself, wherever the page is scrolled.
#include <gtest/gtest.h>

#include "browser_fixture.h"
#include "halvik/adapters/cdp/errors.h"

namespace halvik::cdp {
namespace {

using testing::decode_png;
using testing::is_png;

TEST(Pictures, ElementPictureIsTheElementWhereverItLies) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  struct Case {
    const char* selector;
    int width;
    int height;
    std::array<int, 3> colour;
  };
  // #low lies far below the first screen; #tall is taller than the viewport.
  for (const Case& c :
       {Case{"#low", 300, 120, {200, 30, 40}}, Case{"#top", 300, 120, {20, 160, 60}},
        Case{"#tall", 300, 1200, {30, 40, 200}}}) {
    SCOPED_TRACE(c.selector);
    auto element = page->find_first(Selector::css(c.selector));
    ASSERT_TRUE(element);
    std::string png = element->screenshot();
    ASSERT_TRUE(is_png(png));
    auto image = decode_png(png);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    for (auto [x, y] : {std::pair{1, 1}, std::pair{c.width / 2, c.height / 2},
                        std::pair{c.width - 2, c.height - 2}}) {
      EXPECT_EQ(image.rgb(x, y), c.colour) << "at " << x << "," << y;
    }
  }
}

TEST(Pictures, ViewportPictureIsTheVisibleArea) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  page->evaluate("window.scrollTo(0, 2500)");
  auto image = decode_png(page->screenshot());
  EXPECT_EQ(image.width, kViewportWidth);
  EXPECT_EQ(image.height, kViewportHeight);
  // #low starts at page y 2750 (30 + 120 + 2600), so at 250 in the scrolled view.
  EXPECT_EQ(image.rgb(100, 300), (std::array<int, 3>{200, 30, 40}));
  EXPECT_EQ(image.rgb(100, 100), (std::array<int, 3>{255, 255, 255}));

  EXPECT_EQ(page->evaluate("[innerWidth, innerHeight]"), json::Json::array({1440, 900}));
}

TEST(Pictures, HiddenElementHasNoPicture) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  page->evaluate("document.getElementById('top').style.display = 'none'");
  auto element = page->find_first(Selector::css("#top"), false);
  ASSERT_TRUE(element);
  EXPECT_THROW(element->screenshot(milliseconds(200)), TimeoutError);
}

}  // namespace
}  // namespace halvik::cdp
