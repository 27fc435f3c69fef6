// Frame cost of the element layer at the default window size (1040 x 680): a synthetic screen with 300
// rows of wrapped text and 50 buttons, built, laid out and painted; a frame in which only an animation's
// opacity changed (goal: a median frame under 8 ms); and frames while the window is resized a few pixels
// each time (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <string>

#include "desktop/ui/virtual_list.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/browser_panel.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/icons.hpp"
#include "desktop/views/theme.hpp"

namespace {

using namespace parvisel;
using namespace parvisel::views;
using ui::px;
using ui::rem;

const std::string kWords =
    "The agent asked to read a file in the shared folder and the owner answered once; the result went back to the "
    "service and the transcript noted it with the time and the folder's name.";

ui::Element screen(const Palette& p) {
  ui::Element rows = ui::div().id("transcript").flex_1().min_h(px(0)).overflow_y_scroll().padding_x(rem(1));
  for (int i = 0; i < 300; ++i) {
    rows.add_child(ui::div()
                       .id("row", static_cast<std::uint64_t>(i))
                       .flex_row()
                       .gap(rem(0.75))
                       .padding_top(px(i % 3 == 0 ? 18 : 4))
                       .child(render_avatar({"PV", std::nullopt, std::nullopt}, p, 30))
                       .child(ui::div().flex_col().flex_1().min_w(px(0)).child(
                           ui::div().text_color(p.color(slot::kText)).child(std::to_string(i) + " " + kWords))));
  }
  ui::Element buttons = ui::div().flex_row().flex_wrap().gap(rem(0.5)).padding(rem(1));
  for (int i = 0; i < 50; ++i) {
    buttons.add_child(render_choice_button("choice", static_cast<std::uint64_t>(i), "Choice", i % 7 == 0, p));
  }
  ui::Element card = ui::animate(
      "card-in-1", {std::chrono::milliseconds(280), false, ease_out_quint},
      render_text_button("allow-once", "Allow once", true, p),
      [](ui::Element e, float progress) { return slide_in(std::move(e), progress, kCardRisePx); });
  return ui::div()
      .id("desk")
      .w(ui::percent(100))
      .h(ui::percent(100))
      .flex_col()
      .bg(p.color(slot::kBackdrop))
      .text_color(p.color(slot::kText))
      .font_family(family(kFontText))
      .font_fallbacks(root_font_fallbacks())
      .text_size(rem(0.875))
      .line_height(1.45f)
      .child(ui::div()
                 .h(px(56))
                 .flex_row()
                 .items_center()
                 .padding_x(rem(1))
                 .border_bottom(1)
                 .border_color(p.color(slot::kBorder))
                 .child(ui::div().text_ellipsis().child("your agent")))
      .child(std::move(rows))
      .child(std::move(card))
      .child(std::move(buttons));
}

void FullFrame(benchmark::State& state) {
  const Palette& p = kPalettes[0];
  ui::Window window([&] { return screen(p); });
  window.resize(1040, 680);
  for (auto _ : state) {
    window.frame_now();
    QImage image = window.render_image(1.0);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// Only the card's entrance animation moves: the clock advances 16 ms per frame and restarts.
void AnimationFrame(benchmark::State& state) {
  const Palette& p = kPalettes[0];
  ui::Instant now{};
  ui::Window window([&] { return screen(p); });
  window.animator().set_clock([&] { return now; });
  window.resize(1040, 680);
  window.frame_now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(16);
    if (!window.animator().running()) now = {};
    window.frame_now();
    QImage image = window.render_image(1.0);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// A transcript of 10000 rows in the virtual list, scrolled 40 px a frame: only the rows that show are
// built and laid out, so the frame costs what a short list costs.
void VirtualListScroll(benchmark::State& state) {
  const Palette& p = kPalettes[0];
  std::shared_ptr<ui::ListState> list;
  ui::Window window([&] {
    ui::Element root = ui::div()
                           .id("desk")
                           .w(ui::percent(100))
                           .h(ui::percent(100))
                           .flex_col()
                           .bg(p.color(slot::kBackdrop))
                           .text_color(p.color(slot::kText))
                           .font_family(family(kFontText))
                           .font_fallbacks(root_font_fallbacks())
                           .text_size(rem(0.875))
                           .line_height(1.45f);
    if (!list) return root;
    return std::move(root).child(
        ui::virtual_list(list,
                         [&](std::size_t i) {
                           return ui::div()
                               .id("row", static_cast<std::uint64_t>(i))
                               .flex_row()
                               .gap(rem(0.75))
                               .padding_x(rem(1))
                               .padding_top(px(i % 3 == 0 ? 18 : 4))
                               .child(render_avatar({"PV", std::nullopt, std::nullopt}, p, 30))
                               .child(ui::div().flex_col().flex_1().min_w(px(0)).child(
                                   std::to_string(i) + " " + kWords.substr(0, 40 + (i * 37) % (kWords.size() - 40))));
                         })
            .id("transcript")
            .flex_1()
            .min_h(px(0)));
  });
  list = std::make_shared<ui::ListState>(window, static_cast<std::size_t>(state.range(0)), 48);
  window.resize(1040, 680);
  window.frame_now();
  for (auto _ : state) {
    if (list->at_end()) list->scroll_to(0);
    list->scroll_by(40);
    window.frame_now();
    QImage image = window.render_image(1.0);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["rows_built"] = static_cast<double>(list->built());
}

BENCHMARK(VirtualListScroll)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The owner drags the window's edge: every frame has a new width, so every wrapped text meets a width
// it was not measured at.
void ResizeFrame(benchmark::State& state) {
  const Palette& p = kPalettes[0];
  ui::Window window([&] { return screen(p); });
  window.resize(1040, 680);
  window.show();
  static int step = 0;  // widths go on changing across repetitions
  for (auto _ : state) {
    const std::size_t frames = window.frames();
    window.resize(1039 - (step++ % 400), 680);  // a shown window runs a frame on resize
    if (window.frames() == frames) state.SkipWithError("the resize ran no frame");
    QImage image = window.render_image(1.0);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// The browser panel beside the 400 px main column while the page's picture (1280 x 800, as the stream
// gives it) is new every frame, drawn at 1 and 2 device pixels per logical pixel (goal: under 8 ms).
void BrowserPictureFrame(benchmark::State& state) {
  const Palette& p = kPalettes[0];
  auto actions = std::make_shared<Actions>();
  BrowserPanelModel model;
  model.agent_name = "your agent";
  model.view.driver = "owner";
  model.view.title = "A page";
  model.session_running = true;
  model.size_cell = std::make_shared<SizeCell>();
  std::vector<std::shared_ptr<const DecodedFrame>> pictures;
  for (QColor c : {QColor(0x20, 0x60, 0xc0), QColor(0xf0, 0xf0, 0xe0)}) {
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    pictures.push_back(std::make_shared<const DecodedFrame>(DecodedFrame{image, 1280, 800, 1280, 800}));
  }
  ui::Window window([&] {
    return ui::div()
        .w(ui::percent(100))
        .h(ui::percent(100))
        .flex_row()
        .bg(p.color(slot::kBackdrop))
        .text_color(p.color(slot::kText))
        .font_family(family(kFontText))
        .text_size(rem(0.875))
        .child(ui::div().w(px(400)).flex_none().child(kWords))
        .child(render_browser_panel(model, p, *actions));
  });
  window.resize(1040, 680);
  const double ratio = static_cast<double>(state.range(0));
  std::size_t next = 0;
  for (auto _ : state) {
    model.frame = pictures[next++ % pictures.size()];
    window.frame_now();
    QImage image = window.render_image(ratio);
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BrowserPictureFrame)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(FullFrame)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(AnimationFrame)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(ResizeFrame)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  register_fonts();
  apply_palette(kPalettes[0], app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
