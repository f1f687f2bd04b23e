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
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    for (auto [x, y] : {std::pair{1, 1}, std::pair{c.width / 2, c.height / 2},
                        std::pair{c.width - 2, c.height - 2}}) {
      EXPECT_EQ(image.rgb(x, y), c.colour) << "at " << x << "," << y;
    }
  }
}

TEST(Pictures, ElementPictureCoversFractionalBoxesAndElementsInFrames) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  // A box at a half-pixel offset, as a centred card often is, keeps its size.
  page->evaluate("document.getElementById('top').style.marginLeft = '40.5px'");
  auto image = decode_png(page->find_first(Selector::css("#top"))->screenshot());
  EXPECT_EQ(image.width(), 300);
  EXPECT_EQ(image.height(), 120);
  for (auto [x, y] : {std::pair{1, 1}, std::pair{150, 60}, std::pair{298, 118}})
    EXPECT_EQ(image.rgb(x, y), (std::array<int, 3>{20, 160, 60})) << "at " << x << "," << y;

  // An element inside a frame, the frame itself below the first screen.
  page->evaluate(R"JS(new Promise((done) => {
    const frame = document.createElement('iframe');
    frame.style.cssText = 'border: 0; width: 400px; height: 300px; margin: 1500px 0 0 100px';
    frame.onload = done;
    frame.srcdoc = '<body style="margin:0"><div id="inner" style="margin:50px;width:200px;' +
                   'height:100px;background:rgb(240,200,10)"></div></body>';
    document.getElementById('top').after(frame);
  }))JS");
  auto inner =
      page->evaluate_element("document.querySelector('iframe').contentDocument.body.firstChild");
  ASSERT_TRUE(inner);
  image = decode_png(inner->screenshot());
  EXPECT_EQ(image.width(), 200);
  EXPECT_EQ(image.height(), 100);
  for (auto [x, y] : {std::pair{1, 1}, std::pair{100, 50}, std::pair{198, 98}})
    EXPECT_EQ(image.rgb(x, y), (std::array<int, 3>{240, 200, 10})) << "at " << x << "," << y;
}

TEST(Pictures, ScrollToFirstBringsOnlyAVisibleElementIntoView) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  page->evaluate("document.getElementById('tall').style.visibility = 'hidden'");
  struct Case {
    const char* selector;
    bool found;
    bool scrolled;
  } cases[] = {
      {"#top", true, false},    // wholly in view already
      {"#none", false, false},  // no such element
      {"#tall", false, false},  // hidden
      {"#low", true, true},     // far below the first screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto element = page->scroll_to_first(c.selector);
    EXPECT_EQ(element.has_value(), c.found);
    EXPECT_EQ(page->evaluate("scrollY").get<double>() > 0, c.scrolled);
  }
  EXPECT_EQ(page->scroll_to_first("#low")->attribute("id"), "low");
  const auto box = page->evaluate(
      "(() => { const r = document.getElementById('low').getBoundingClientRect();"
      " return r.top >= 0 && r.bottom <= innerHeight; })()");
  EXPECT_EQ(box, true);
}

TEST(Pictures, ViewportPictureIsTheVisibleArea) {
  auto page = testing::open_page();
  page->navigate(testing::sandbox_page("pictures.html"));
  page->evaluate("window.scrollTo(0, 2500)");
  auto image = decode_png(page->screenshot());
  EXPECT_EQ(image.width(), VIEWPORT_WIDTH);
  EXPECT_EQ(image.height(), VIEWPORT_HEIGHT);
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
