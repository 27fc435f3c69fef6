// The browser panel in each state it can be in, and the owner's pointer, wheel and keys reaching the page
// through it: mapped through the letter-boxed picture in a real window, gated on who drives.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/text_input.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/views/browser_input.hpp"
#include "desktop/views/browser_panel.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/views/panels_support.hpp"
#include "tests/support/paths.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using ui::percent;
using ui::px;
using viewer::Command;


// Two decimals are printed first, so trimming stops at the point at the latest and whole numbers
// keep their own zeros: 400 becomes "400.00", then "400.", then "400". The rounding also absorbs
// small mapping errors, so 1279.9998 reads as "1280".
std::string number(double v) {
  QString s = QString::number(v, 'f', 2);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s.toStdString();
}

// One line per command, the way the tests compare them.
std::string describe(const Command& c) {
  // Each kind is probed in turn, and a kind with no branch here ends as "other". An unexpected
  // command therefore still shows up in a comparison instead of vanishing from it.
  if (auto* k = c.get<Command::Click>())
    return "click " + std::to_string(k->count) + " " + number(k->x) + " " + number(k->y);
  if (auto* w = c.get<Command::Wheel>())
    return "wheel " + number(w->x) + " " + number(w->y) + " " + number(w->dx) + " " + number(w->dy);
  if (auto* t = c.get<Command::Text>()) return "text " + t->text;
  // The modifiers are printed as one number, a sum of bits. In the keystroke table below alt gives
  // 1, ctrl 2, meta 4 and shift 8, so all four together give 15.
  if (auto* k = c.get<Command::Key>()) return "key " + k->key + " " + std::to_string(k->modifiers);
  if (auto* n = c.get<Command::Navigate>()) return "navigate " + n->text;
  if (c.is<Command::Back>()) return "back";
  if (c.is<Command::Forward>()) return "forward";
  if (c.is<Command::Reload>()) return "reload";
  if (c.is<Command::Take>()) return "take";
  if (c.is<Command::Release>()) return "release";
  return "other";
}

// Adds the browser's two calls to the log that the base class keeps. The tests read the log
// through take() and expect it to hand over just what was logged since the last take().
class BrowserActions : public test::PanelActions {
 public:
  // The command is turned into text as it arrives, so a whole sequence can be compared as a list
  // of strings in the order it was sent.
  void browser_send(Command c) override { log.push_back(describe(c)); }
  void toggle_browser_panel() override { log.push_back("toggle_browser_panel"); }
};

// A picture of the page: a bright frame around a dark field, so the letter-boxing shows in the PNGs.
std::shared_ptr<const DecodedFrame> picture(double page_w = 1280, double page_h = 800, int pixel_w = 1280,
                                            int pixel_h = 800) {
  // The page's size and the picture's pixel size are separate arguments, because pointer mapping
  // uses both: pixels decide the shape drawn, page units decide the coordinates sent.
  QImage image(pixel_w, pixel_h, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0x20, 0x60, 0xc0));
  QPainter p(&image);
  // With 1280 x 800 the pale field starts at (160, 100) and measures 960 x 600. The corners stay
  // blue and the middle is pale, which the colour checks in the gallery test rely on.
  p.fillRect(QRect(pixel_w / 8, pixel_h / 8, pixel_w * 3 / 4, pixel_h * 3 / 4), QColor(0xf0, 0xf0, 0xe0));
  p.end();
  return std::make_shared<const DecodedFrame>(
      DecodedFrame{image, page_w, page_h, static_cast<double>(pixel_w), static_cast<double>(pixel_h)});
}

// A running cloud session without a frame, which the panel shows as "Connecting"; tests that want
// the page visible must set m.frame themselves.
BrowserPanelModel cloud(std::string driver = "agent") {
  BrowserPanelModel m;
  m.agent_name = "Ada";
  m.cloud = true;
  m.view.driver = std::move(driver);
  m.session_running = true;
  return m;
}

// No session and no frame are set, so as it stands this is the state with "No browser is open."
// and the button to open one.
BrowserPanelModel local(bool lending_on) {
  BrowserPanelModel m;
  m.agent_name = "Ada";
  m.cloud = false;
  m.lending_on = lending_on;
  return m;
}

// The panel beside nothing in a real window, with the input, the focus handle and the size cell a panel
// owns; keys that the page lets go reach the root, which writes them down.
struct PanelHost {
  // The palette is kept as a pointer, so it must outlive the host. The drawing callback captures
  // this, so a PanelHost has to stay where it was built.
  explicit PanelHost(BrowserPanelModel start, QSize size = {640, 720}, const Palette& p = umbrane)
      : palette(&p),
        model(std::move(start)),
        host([this] { return root(); }, size),
        address(host.window),
        page_focus(host.window) {
    // The address field and the focus handle need the window, so they do not exist yet when the
    // model is moved in. They are put into the model here, and the frame drawn next is the first
    // sure to have them.
    model.address = &address;
    model.page_focus = page_focus;
    host.window.frame_now();
  }

  // The tree is built from the model's present values on every call. A test changes the model,
  // calls redo(), and then sees the new panel.
  ui::Element root() {
    // The cell must survive from frame to frame, as drawing records the page area's bounds in it
    // and the pointer code reads them later. A test that assigns a whole new model gets a new cell
    // at the next frame.
    if (!model.size_cell) model.size_cell = std::make_shared<SizeCell>();
    ui::Element panel = render_browser_panel(model, *palette, *actions);
    // Without an override the root fills the window; APanelOfNoSizeDrawsAndSendsNothing sets width
    // and height to squeeze the panel to nothing.
    return ui::div()
        .flex_row()
        .w(width ? px(*width) : percent(100))
        .h(height ? px(*height) : percent(100))
        .bg(palette->color(slot::kBackdrop))
        .text_color(palette->color(slot::kText))
        .font_family(family(kFontText))
        .font_fallbacks(root_font_fallbacks())
        .text_size(ui::rem(0.875))
        .line_height(1.45f)
        .on_key_down([this](const ui::KeyDownEvent& key, ui::EventContext&) { passed.push_back(key.keystroke()); })
        .child(std::move(panel));
  }

  // Needed after each change to the model: the tree and its listeners stay those of the last frame
  // until a new one is drawn.
  void redo() { host.window.frame_now(); }
  QRectF page() const { return host.bounds("page"); }
  // The result of find() is dereferenced unchecked, so a "page" element must be in the current
  // tree.
  const ui::Element& page_element() const { return *ui::find(host.window.tree(), "page"); }
  // The picture's drawn rectangle, as the letter-boxing places it.
  QRectF drawn() const {
    // The smaller of the two ratios makes the whole picture fit, and the rest is split evenly
    // around it. For 1280 x 800 in an area of 640 x 600 the ratios are 0.5 and 0.75, so the
    // picture is 640 x 400 with bars of 100 above and below. Needs a frame whose pixel sizes are
    // not zero.
    const QRectF a = page();
    const double s = std::min(a.width() / model.frame->pixel_width, a.height() / model.frame->pixel_height);
    const QSizeF size(model.frame->pixel_width * s, model.frame->pixel_height * s);
    return {a.center() - QPointF(size.width() / 2, size.height() / 2), size};
  }

  // Qt reports the buttons still held after the event, hence none on a release and the left one on
  // a press. The timestamp is given by hand so that click counting does not depend on how fast the
  // test runs, and sendEvent() returns only once the event has been handled.
  void mouse(QEvent::Type type, QPointF at, quint64 time) {
    QMouseEvent e(type, at, host.window.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(&host.window, &e);
  }
  // A press and a release far enough apart from the last ones to count as a first click.
  void click(QPointF at) {
    // The clock is in milliseconds: the first click presses at 100000 and releases at 100001, the
    // second presses at 200000, far beyond any double-click interval.
    time += 100000;
    mouse(QEvent::MouseButtonPress, at, time);
    mouse(QEvent::MouseButtonRelease, at, time + 1);
  }
  // The angle is in eighths of a degree, 120 for one notch of a common wheel. A touchpad's
  // movement goes in as pixels, which are null unless a test gives them.
  void wheel(QPointF at, QPoint angle, QPoint pixels = {}) {
    QWheelEvent e(at, host.window.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(&host.window, &e);
  }
  // The key goes to the window itself, so what becomes of it depends on which focus handle is
  // focused there, not on a child widget such as the address field.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&host.window, key, modifiers);
  }

  // Members are built in the order they are declared. The palette, actions and model come before
  // host because root(), which host calls back, reads them; address and page_focus come after it
  // because they are made from its window.
  const Palette* palette;
  std::shared_ptr<BrowserActions> actions = std::make_shared<BrowserActions>();
  BrowserPanelModel model;
  std::optional<float> width, height;
  // Keystrokes that reached the root, oldest first. Nothing clears the list, so a test with
  // several cases either makes a new host for each or expects it to stay empty.
  std::vector<std::string> passed;
  quint64 time = 0;
  test::ViewHost host;
  ui::Input address;
  ui::FocusHandle page_focus;
};


// The panel's status line is its second child.
std::string status_text(const ui::Element& panel) { return test::texts(panel.kids().at(1)); }

// Looks at the direct children of the page area only, and needs that area to be in the panel.
bool has_picture(const ui::Element& panel) {
  const ui::Element* page = ui::find(panel, "page");
  for (const auto& c : page->kids())
    if (c.kind() == ui::Element::Kind::Image) return true;
  return false;
}

// The message layer's text, or "" when the page area shows the picture or only the button.
std::string message_text(const ui::Element& panel) {
  const ui::Element* page = ui::find(panel, "page");
  std::string out;
  // The message layer is recognised as a box without an id among the page area's children. An id
  // given to that layer would make this return "" in every state.
  for (const auto& c : page->kids())
    if (c.kind() == ui::Element::Kind::Box && c.id_text().empty()) {
      // The open button sits in the same layer, so its label is left out here; the tests check for
      // the button separately.
      for (const auto& part : c.kids())
        if (part.id_text() != "b-open") out += test::texts(part);
    }
  return out;
}

// The table also fixes which state wins. In the cloud a problem comes before everything else, and
// a frame counts only while the session runs. Locally a start result comes before "Opening the
// browser…", which in turn comes before "No browser is open."
TEST(BrowserPanel, PageAreaAndModeButtonInEveryState) {
  struct Case {
    std::string what;
    BrowserPanelModel model;
    std::string message;  // empty with the picture
    bool open_button;
    std::string mode;     // id and label of the mode button
    bool picture;
  };
  // The model is taken by value, so each row changes its own copy and reads as a base state plus
  // what differs.
  auto with = [](BrowserPanelModel m, auto change) {
    change(m);
    return m;
  };
  const std::vector<Case> cases{
      {"cloud, a problem", with(cloud(), [](auto& m) { m.view.problem = "The agent's browser is off\u202e"; }),
       "The agent's browser is off\\u{202e}", false, "b-take Take over", false},
      {"cloud, connecting", cloud(), "Connecting to Ada's cloud browser…", false, "b-take Take over", false},
      {"cloud, a frame but the session gone",
       with(cloud(),
            [](auto& m) {
              // The frame is a leftover from a session that has ended; it must not be shown as if
              // the page were still live.
              m.frame = picture();
              m.session_running = false;
            }),
       "Connecting to Ada's cloud browser…", false, "b-take Take over", false},
      {"cloud, watching", with(cloud(), [](auto& m) { m.frame = picture(); }), "", false, "b-take Take over", true},
      {"cloud, owner drives", with(cloud("owner"), [](auto& m) { m.frame = picture(); }), "", false,
       "b-hand Hand back to Ada", true},
      {"cloud, a problem while the owner drives", with(cloud("owner"), [](auto& m) { m.view.problem = "gone"; }),
       "gone", false, "b-hand Hand back to Ada", false},
      {"local, a failed start", with(local(true), [](auto& m) { m.start_result = "Chrome did not start"; }),
       "Chrome did not start", true, "b-lend Stop sharing with Ada", false},
      {"local, an empty start result",
       with(local(true),
            [](auto& m) {
              // A result that is set but empty differs from one that was never set: it still wins
              // over starting, so the message is empty and the open button appears.
              m.start_result = "";
              m.starting = true;
            }),
       "", true, "b-lend Stop sharing with Ada", false},
      {"local, starting", with(local(false), [](auto& m) { m.starting = true; }), "Opening the browser…", false,
       "b-lend Share browser with Ada", false},
      {"local, running without a frame", with(local(true), [](auto& m) { m.session_running = true; }),
       "Opening the browser…", false, "b-lend Stop sharing with Ada", false},
      {"local, nothing", local(false), "No browser is open.", true, "b-lend Share browser with Ada", false},
      {"local, showing",
       with(local(false),
            [](auto& m) {
              m.session_running = true;
              m.frame = picture();
            }),
       "", false, "b-lend Share browser with Ada", true},
  };
  auto actions = std::make_shared<BrowserActions>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rendered without a window, with no address field, focus handle or size cell in the model, so
    // the panel must be able to build its tree without them.
    ui::Element panel = render_browser_panel(c.model, umbrane, *actions);
    EXPECT_EQ(panel.id_text(), "browser-panel");
    EXPECT_EQ(message_text(panel), c.message);
    EXPECT_EQ(ui::find(panel, "b-open") != nullptr, c.open_button);
    std::string mode;
    // All the mode buttons found are joined with commas, so a panel that showed two at once would
    // fail the comparison instead of passing on the first.
    for (std::string id : {"b-take", "b-hand", "b-lend"})
      if (ui::find(panel, id)) mode += (mode.empty() ? "" : ",") + id + " " + test::texts_under(panel, id);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(has_picture(panel), c.picture);
    // The listeners come with the picture only.
    const ui::Element* page = ui::find(panel, "page");
    // This holds for the agent's turn as well: the watching case has listeners too. Whether a
    // click is sent on is decided when it happens, not by leaving the listener out.
    EXPECT_EQ(page->handler_set() != nullptr, c.picture);
    EXPECT_EQ(page->attachments() && !page->attachments()->key_down.empty(), c.picture);
  }
  // The controls in their order: back, forward, reload, the address, the mode button, close.
  ui::Element panel = render_browser_panel(cloud(), umbrane, *actions);
  std::vector<std::string> ids;
  for (const auto& c : panel.kids().at(0).kids()) ids.push_back(c.id_text());
  EXPECT_EQ(ids, (std::vector<std::string>{"b-back", "b-forward", "b-reload", "address", "b-take", "b-close"}));
  // Six controls give five texts, because the address field contributes none to the element tree.
  EXPECT_EQ(test::texts(panel.kids().at(0)), "←|→|↻|Take over|✕");
}

// The service's title, notice and problem may be 64 KiB of invisible characters, each drawn as an
// escape; the panel shows a few hundred characters of each, and laying out the rest took seconds.
TEST(BrowserPanel, HugeTextsOfEscapesFromTheServiceAreCutBeforeTheyAreLaidOut) {
  // Each round adds 5 bytes: the letter, one control byte and three for U+202E in UTF-8. The loop
  // stops at 65540 bytes after 13108 rounds. Written out with escapes a round takes 14 characters,
  // so uncut the text would grow to about 183 thousand.
  std::string huge;
  while (huge.size() < (64u << 10)) huge += "a\x01\u202e";
  BrowserPanelModel m = cloud();
  m.view.title = huge;
  m.view.notice = huge;
  auto actions = std::make_shared<BrowserActions>();
  const std::string line = status_text(render_browser_panel(m, umbrane, *actions));
  // The limit has to hold for the title and the notice together, as both are in this line.
  EXPECT_LT(line.size(), 8192u);
  EXPECT_TRUE(line.starts_with("a\\u{1}\\u{202e}a")) << line.substr(0, 40);
  // The closing sentence must survive, which shows that the service's texts are cut one by one and
  // not the joined line at its end.
  EXPECT_TRUE(line.ends_with("Ada is driving. Take over to click or type.")) << line.substr(line.size() - 60);

  // A problem is drawn in the page area instead of the status line, so its cut is checked through
  // the message.
  m.view.problem = huge;
  const std::string message = message_text(render_browser_panel(m, umbrane, *actions));
  EXPECT_LT(message.size(), 16384u);
  EXPECT_TRUE(message.starts_with("a\\u{1}\\u{202e}a")) << message.substr(0, 40);
}

// Pins the exact wording, since this line is where the owner learns who is in control and what to
// do next. Whatever the driver word is, only "owner" in lower case counts as the owner.
TEST(BrowserPanel, StatusLineSaysWhoDrives) {
  struct Case {
    std::string what;
    BrowserPanelModel model;
    std::string text;
  };
  auto with = [](BrowserPanelModel m, auto change) {
    change(m);
    return m;
  };
  const std::vector<Case> cases{
      {"agent drives", cloud(),
       "Ada's own browser, in the cloud: it keeps going when this computer is off. Ada is driving. Take over to "
       "click or type."},
      {"owner drives", cloud("owner"),
       "Ada's own browser, in the cloud: it keeps going when this computer is off. You're driving; Ada waits until "
       "you hand it back."},
      {"a driver word that is not exactly owner", cloud("Owner"),
       "Ada's own browser, in the cloud: it keeps going when this computer is off. Ada is driving. Take over to "
       "click or type."},
      {"title, notice and driving in that order",
       with(cloud("owner"),
            [](auto& m) {
              // The notice takes the place of the sentence about the cloud browser; with a title
              // alone, as in the last case, that sentence stays.
              m.view.title = "Inbox";
              m.view.notice = "the agent paused";
            }),
       "Inbox · the agent paused · You're driving; Ada waits until you hand it back."},
      {"local, lending on", local(true),
       "Ada and you share this browser. Sign-ins and passkeys you approve stay in it."},
      {"local, lending off, with a title", with(local(false), [](auto& m) { m.view.title = "News"; }),
       "News · Only you use this browser. Switch on \"Ada can use it\" to let Ada work in it."},
      {"outside texts escaped",
       with(cloud(),
            [](auto& m) {
              // U+202E and U+2066 change the direction of the text after them without being
              // visible, so they must appear as written escapes in the name and the title alike.
              m.agent_name = "Ada\u202e";
              m.view.title = "Sign in\u2066 here";
            }),
       "Sign in\\u{2066} here · Ada\\u{202e}'s own browser, in the cloud: it keeps going when this computer is off. "
       "Ada\\u{202e} is driving. Take over to click or type."},
  };
  auto actions = std::make_shared<BrowserActions>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status_text(render_browser_panel(c.model, umbrane, *actions)), c.text);
  }
  // The name is also part of the button's label, which has to escape it as the status line does.
  BrowserPanelModel named = cloud("owner");
  named.agent_name = "Ada\u202e";
  EXPECT_EQ(test::texts_under(render_browser_panel(named, umbrane, *actions), "b-hand"), "Hand back to Ada\\u{202e}");
}

TEST(BrowserPanel, ALongTitleStaysOnOneLineAndEndsInAnEllipsis) {
  BrowserPanelModel m = cloud();
  // 40 repeats of 23 characters make 920, far wider than the 640 pixel window. The line break
  // added after them would start a second line if it were kept as one.
  for (int i = 0; i < 40; ++i) m.view.title += "A very long page title ";
  m.view.title += "\nsecond line";
  PanelHost f(m);
  // From the root to the panel to its second child. The layout results read below exist only
  // because the host has drawn a frame in a real window.
  const ui::Element& status = f.host.window.tree().kids().at(0).kids().at(1);
  const ui::TextBlock& block = *status.kids().at(0).laid.text;
  EXPECT_TRUE(block.elided);
  EXPECT_EQ(block.layout.lineCount(), 1);
  EXPECT_LE(status.laid.rect.height(), 30);
  // Half a pixel is allowed for rounding in the layout.
  EXPECT_LE(status.kids().at(0).laid.rect.right(), f.host.bounds("browser-panel").right() + 0.5);
}

// A long agent name is cut with "…" in the button that carries it; the address and the close button keep
// their places inside the panel.
TEST(BrowserPanel, ALongAgentNameIsCutAndTheControlsStayInside) {
  const std::string name = "Research" + std::string(80, 'x');
  // The three rows cover the labels that carry the name: share, stop sharing and hand back. Each
  // pair is copied, so the name can be set on the model without touching the table.
  for (auto [model, id] : std::vector<std::pair<BrowserPanelModel, std::string>>{
           {local(false), "b-lend"}, {local(true), "b-lend"}, {cloud("owner"), "b-hand"}}) {
    SCOPED_TRACE(id + (model.lending_on ? " on" : ""));
    model.agent_name = name;
    PanelHost f(model);
    const QRectF panel = f.host.bounds("browser-panel");
    const QRectF button = f.host.bounds(id);
    const QRectF close = f.host.bounds("b-close");
    EXPECT_LE(button.right(), close.left());
    EXPECT_LE(close.right(), panel.right() + 0.5);
    // In a panel 640 wide the address must keep at least 160, however long the name is.
    EXPECT_GE(f.host.bounds("address").width(), panel.width() / 4);
    // The label is the last child of the button. The text layout is asserted before it is read,
    // because it is dereferenced next.
    const ui::Element& label = ui::find(f.host.window.tree(), id)->kids().back();
    ASSERT_TRUE(label.laid.text);
    EXPECT_TRUE(label.laid.text->elided);
  }
}

TEST(BrowserPanel, ButtonsSendTheirCommands) {
  // The agent drives here, yet back, forward and reload are sent all the same: driving gates input
  // on the page, not these buttons.
  PanelHost f(cloud());
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"b-back", "back"}, {"b-forward", "forward"}, {"b-reload", "reload"}, {"b-close", "toggle_browser_panel"}}) {
    f.host.click(id);
    EXPECT_EQ(f.actions->take(), std::vector<std::string>{expected}) << id;
  }
  // The four buttons so far leave the focus alone. Taking over moves it to the page, so the owner
  // can type there without clicking first.
  EXPECT_FALSE(f.page_focus.is_focused());
  f.host.click("b-take");
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"take"});
  EXPECT_TRUE(f.page_focus.is_focused());

  f.model.view.driver = "owner";
  f.redo();
  f.host.click("b-hand");
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"release"});

  // Assigning a new model drops the address and the focus handle that the constructor put in, so
  // both are set again before the next frame.
  f.model = local(true);
  f.model.address = &f.address;
  f.model.page_focus = f.page_focus;
  f.redo();
  f.host.click("b-lend");
  // The button sends the opposite of the present setting: "off" while lending is on, "on" once it
  // is off. The model does not change by itself, so the test flips lending_on and redraws.
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"set_browser_enabled off"});
  f.model.lending_on = false;
  f.redo();
  f.host.click("b-lend");
  f.host.click("b-open");
  // Both clicks are read with one take(), so this checks their order too. The open button is there
  // because the local model has no session.
  EXPECT_EQ(f.actions->take(), (std::vector<std::string>{"set_browser_enabled on", "start_browser"}));
  EXPECT_GT(f.actions->redraws, 0);
}

TEST(BrowserInput, PointerMapsThroughTheLetterBox) {
  // The scale is the smaller of 640 / 1280 and 600 / 800, that is 0.5, which leaves 200 of the
  // height for two bars of 100.
  const QRectF area(100, 50, 640, 600);  // a 1280 x 800 picture sits in it at (100, 150), 640 x 400
  struct Case {
    std::string what;
    QPointF at;
    std::shared_ptr<const DecodedFrame> frame;
    std::optional<QRectF> bounds;
    std::optional<QPointF> page;
  };
  const auto full = picture();
  // A point becomes a fraction of the drawn picture, then of the page. The middle is (420 - 100) /
  // 640 = 0.5 of 1280, giving 640. With a page of 1000 x 500, (260, 250) is a quarter of the way
  // in both directions, giving (250, 125). With no pixel size the whole area is used: 160 / 640 of
  // 1280 is 320 and 450 / 600 of 800 is 600. The edges belong to the picture, but 740.01 is
  // already outside.
  const std::vector<Case> cases{
      {"the middle", {420, 350}, full, area, QPointF(640, 400)},
      {"the top bar", {420, 120}, full, area, std::nullopt},
      {"the bottom bar", {420, 560}, full, area, std::nullopt},
      {"the top left corner", {100, 150}, full, area, QPointF(0, 0)},
      {"the right and bottom edges", {740, 550}, full, area, QPointF(1280, 800)},
      {"just past the right edge", {740.01, 350}, full, area, std::nullopt},
      {"a half-size picture of the same page", {420, 350}, picture(1280, 800, 640, 400), area, QPointF(640, 400)},
      {"page and picture of other shapes", {260, 250}, picture(1000, 500, 1280, 800), area, QPointF(250, 125)},
      {"a picture of unknown size fills the area",
       {100 + 160, 50 + 450},
       std::make_shared<const DecodedFrame>(DecodedFrame{QImage(), 1280, 800, 0, 0}),
       area,
       QPointF(320, 600)},
      {"a page of unknown size", {420, 350}, picture(0, 800), area, std::nullopt},
      {"a page of no height", {420, 350}, picture(1280, -1), area, std::nullopt},
      {"no bounds yet", {420, 350}, full, std::nullopt, std::nullopt},
      {"no picture", {420, 350}, nullptr, area, std::nullopt},
      {"an area of no width", {100, 350}, full, QRectF(100, 50, 0, 600), std::nullopt},
      {"an area of no size", {100, 50}, full, QRectF(100, 50, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = viewer_pointer_to_image(c.at, c.bounds, c.frame.get());
    // Stops the case when one side has a point and the other has none, as both are dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.page.has_value());
    if (got) {
      EXPECT_NEAR(got->x(), c.page->x(), 1e-9);
      EXPECT_NEAR(got->y(), c.page->y(), 1e-9);
    }
  }
}

TEST(BrowserInput, ClicksAndWheelReachThePagePointUnderThePointer) {
  BrowserPanelModel m = cloud("owner");
  m.frame = picture();
  PanelHost f(m);
  // Drawing alone must have filled the cell; without bounds no pointer position can be mapped.
  ASSERT_TRUE(f.model.size_cell->bounds.has_value());
  EXPECT_EQ(*f.model.size_cell->bounds, f.page());
  const QRectF drawn = f.drawn();
  // The checks on the bar mean something only if there is one, so the test stops here if the
  // layout leaves no room above the picture.
  ASSERT_GT(drawn.top(), f.page().top() + 20) << "the page area should be taller than the picture";

  f.click(drawn.center());
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"click 1 640 400"});
  EXPECT_TRUE(f.page_focus.is_focused());

  // A press on the bar above the picture reaches nothing on the page but still takes the keys.
  f.page_focus = ui::FocusHandle(f.host.window);
  // The old handle was focused by the click before, so a fresh one shows that the press on the bar
  // takes the focus by itself. The model holds its own copy and needs the new one, followed by a
  // redraw.
  f.model.page_focus = f.page_focus;
  f.redo();
  EXPECT_FALSE(f.page_focus.is_focused());
  f.click({drawn.center().x(), (f.page().top() + drawn.top()) / 2});
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{});
  EXPECT_TRUE(f.page_focus.is_focused());

  // The corner is computed in floating point and could fall just outside the picture, so the click
  // goes a hair inside; rounding to two decimals still gives 1280 and 800.
  f.click(drawn.bottomRight() - QPointF(1e-4, 1e-4));
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"click 1 1280 800"});

  // toPoint() rounds the position to whole pixels, so only the kind and the count are compared,
  // not the coordinates.
  QTest::mouseDClick(&f.host.window, Qt::LeftButton, {}, drawn.center().toPoint());
  const auto doubled = f.actions->take();
  ASSERT_EQ(doubled.size(), 1u);
  EXPECT_EQ(doubled[0].substr(0, 8), "click 2 ");

  // An event without a count still clicks once.
  ui::EventContext cx(&f.host.window, f.page());
  // The listener is called directly, because the click helper goes through the window and cannot
  // set a count of 0.
  const auto& [button, handler] = f.page_element().handler_set()->mouse_down.at(0);
  EXPECT_EQ(button, ui::MouseButton::Left);
  handler(ui::MouseDownEvent{ui::MouseButton::Left, drawn.center(), 0, {}}, cx);
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{"click 1 640 400"});

  // One notch is three lines: 48 px, against the wheel's sign; pixels from a touchpad go as they are.
  f.wheel(drawn.center(), {0, 120});
  f.wheel(drawn.center(), {-120, 0});
  f.wheel(drawn.center(), {0, 0}, {5, -30});
  EXPECT_EQ(f.actions->take(),
            (std::vector<std::string>{"wheel 640 400 0 -48", "wheel 640 400 48 0", "wheel 640 400 -5 30"}));
  // Two pixels below the top of the page area is still on the bar, so the wheel has no page point
  // to act on.
  f.wheel({drawn.center().x(), f.page().top() + 2}, {0, 120});
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{});
}

TEST(BrowserInput, NothingReachesThePageWhenTheOwnerMayNotDriveOrItsSizeIsUnknown) {
  struct Case {
    std::string what;
    BrowserPanelModel model;
    // Keys carry no position. With an unknown page size they still go to the page, while clicks
    // and wheel turns cannot be mapped and are dropped.
    bool keys_sent;
  };
  auto with_frame = [](BrowserPanelModel m, std::shared_ptr<const DecodedFrame> frame) {
    m.frame = std::move(frame);
    return m;
  };
  const std::vector<Case> cases{
      {"the agent drives", with_frame(cloud("agent"), picture()), false},
      {"nobody is said to drive", with_frame(cloud(""), picture()), false},
      {"the page size is unknown", with_frame(cloud("owner"), picture(0, 0)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PanelHost f(c.model);
    // The centre lies on the picture, so silence here comes from the driver or the page size and
    // not from hitting a bar.
    const QPointF centre = f.page().center();
    f.click(centre);
    // The click gives the page the focus even when it sends nothing, so the keys below do pass the
    // page's own listener first.
    EXPECT_TRUE(f.page_focus.is_focused());
    f.wheel(centre, {0, 120});
    f.key(Qt::Key_Left);
    QTest::keyClicks(&f.host.window, "x");
    if (c.keys_sent) {
      EXPECT_EQ(f.actions->take(), (std::vector<std::string>{"key ArrowLeft 0", "text x"}));
      EXPECT_EQ(f.passed, std::vector<std::string>{});
    } else {
      EXPECT_EQ(f.actions->take(), std::vector<std::string>{});
      // Keys the page does not use must go on to the root, or the window's own shortcuts would
      // stop working while the agent drives.
      EXPECT_EQ(f.passed, (std::vector<std::string>{"left", "x"}));
    }
  }
}

TEST(BrowserInput, KeystrokesBecomePageKeysOrText) {
  struct Case {
    std::string key, text;
    ui::Modifiers modifiers;
    std::string sent;  // "" for nothing
  };
  // The fields stand in the order ctrl, shift, alt, meta, which is not the order of the bits sent:
  // ctrl{true} comes out as 2 and shift as 8.
  const ui::Modifiers none, ctrl{true}, shift{false, true}, alt{false, false, true}, meta{false, false, false, true},
      all{true, true, true, true};
  // Named keys go out as keys with their modifiers. Any other key goes out as the text it typed,
  // so shift shows only in the text "A", and alt with "é" is still text. With ctrl or meta the key
  // is a shortcut and gives nothing, as do keys such as f5 that have neither a page name nor text.
  const std::vector<Case> cases{
      {"up", "", none, "key ArrowUp 0"},
      {"down", "", none, "key ArrowDown 0"},
      {"left", "", ctrl, "key ArrowLeft 2"},
      {"left", "", meta, "key ArrowLeft 4"},
      {"right", "", alt, "key ArrowRight 1"},
      {"tab", "", shift, "key Tab 8"},
      {"enter", "", all, "key Enter 15"},
      {"home", "", none, "key Home 0"},
      {"end", "", none, "key End 0"},
      {"pageup", "", none, "key PageUp 0"},
      {"pagedown", "", none, "key PageDown 0"},
      {"escape", "", none, "key Escape 0"},
      {"delete", "", none, "key Delete 0"},
      {"backspace", "", ctrl, "key Backspace 2"},
      {"a", "a", none, "text a"},
      {"a", "A", shift, "text A"},
      {"space", " ", none, "text  "},
      {"e", "é", alt, "text é"},
      {"a", "a", ctrl, ""},
      {"a", "a", meta, ""},
      {"f5", "", none, ""},
      {"insert", "", none, ""},
  };
  for (const auto& c : cases) {
    const auto got = browser_key(ui::KeyDownEvent{c.key, c.text, c.modifiers});
    EXPECT_EQ(got ? describe(*got) : "", c.sent) << c.key << " " << c.text;
  }
}

TEST(BrowserInput, KeysOnTheFocusedPageGoToItAndTheRestGoOn) {
  BrowserPanelModel m = cloud("owner");
  m.frame = picture();
  PanelHost f(m);
  // The click focuses the page so that the keys reach it, and the take() after it drops the click
  // from the log.
  f.click(f.drawn().center());
  (void)f.actions->take();
  f.key(Qt::Key_Left, Qt::ControlModifier);
  f.key(Qt::Key_Return, Qt::ShiftModifier);
  f.key(Qt::Key_Escape);
  f.key(Qt::Key_Tab);
  // Qt reports Shift with Tab as a key of its own, Backtab; the page must still get Tab with the
  // shift bit, 8.
  f.key(Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClicks(&f.host.window, "Hi ");
  f.key(Qt::Key_A, Qt::ControlModifier);
  f.key(Qt::Key_F5);
  // Typed text arrives as one command per character, including the space at the end.
  EXPECT_EQ(f.actions->take(), (std::vector<std::string>{"key ArrowLeft 2", "key Enter 8", "key Escape 0", "key Tab 0",
                                                         "key Tab 8", "text H", "text i", "text  "}));
  // The two keys that have no meaning for the page are the two that reach the root, in the order
  // they were pressed.
  EXPECT_EQ(f.passed, (std::vector<std::string>{"ctrl-a", "f5"}));
}

TEST(BrowserInput, ControlVPastesTheClipboardsText) {
  BrowserPanelModel m = cloud("owner");
  m.frame = picture();
  PanelHost f(m);
  f.click(f.drawn().center());
  (void)f.actions->take();
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case {
    std::string what;
    // Filling is a function run inside the loop, because all the cases share one clipboard and
    // would overwrite each other if the table filled it while being built.
    std::function<void()> fill;
    Qt::KeyboardModifiers modifiers;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"text with Ctrl", [&] { clipboard->setText("pasted words"); }, Qt::ControlModifier, {"text pasted words"}},
      {"text with Meta", [&] { clipboard->setText("more"); }, Qt::MetaModifier, {"text more"}},
      {"only a picture",
       [&] {
         auto* mime = new QMimeData;
         QImage image(4, 4, QImage::Format_RGB32);
         image.fill(Qt::red);
         mime->setImageData(image);
         // The clipboard takes ownership of the mime data, so it is not deleted here.
         clipboard->setMimeData(mime);
       },
       Qt::ControlModifier,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.fill();
    // With a picture on the clipboard there is no text to send, but the key is still used up and
    // must not reach the root.
    f.key(Qt::Key_V, c.modifiers);
    EXPECT_EQ(f.actions->take(), c.sent);
    EXPECT_EQ(f.passed, std::vector<std::string>{}) << "the paste key stops at the page";
  }
  // While the agent drives the paste key is the window's.
  f.model.view.driver = "agent";
  // The page keeps its focus through the redraw; the driver is what changes where the key goes.
  f.redo();
  clipboard->setText("not sent");
  f.key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.actions->take(), std::vector<std::string>{});
  EXPECT_EQ(f.passed, std::vector<std::string>{"ctrl-v"});
}

TEST(BrowserInput, EnterInTheAddressNavigatesToTheTextAsTyped) {
  // The agent drives in this test, so the address works without taking over first.
  PanelHost f(cloud());
  ASSERT_TRUE(f.host.has("address"));
  QLineEdit* edit = f.address.widget();
  ASSERT_TRUE(edit->isVisible());
  EXPECT_EQ(edit->placeholderText().toStdString(), "Search or type an address");
  EXPECT_TRUE(edit->hasFrame()) << "a field, not a label";
  // Typing must ask for a redraw. Earlier frames may have asked for some already, so the count is
  // compared with its value before the typing.
  const int before = f.actions->redraws;
  QTest::keyClicks(edit, " two words ");
  EXPECT_GT(f.actions->redraws, before);
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  // The spaces at both ends are kept, and the field keeps its text after each send, so the three
  // key presses give three equal commands. Shift and Ctrl make no difference.
  EXPECT_EQ(f.actions->take(),
            (std::vector<std::string>{"navigate  two words ", "navigate  two words ", "navigate  two words "}));
}

TEST(BrowserPanel, APanelOfNoSizeDrawsAndSendsNothing) {
  BrowserPanelModel m = cloud("owner");
  m.frame = picture();
  PanelHost f(m);
  // One side at zero and then both: each would put a zero into the letter-box sums if nothing
  // guarded against it.
  for (auto [w, h] : std::vector<std::pair<float, float>>{{0, 720}, {640, 0}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    f.width = w;
    f.height = h;
    f.redo();
    (void)f.host.window.render_image();
    const QRectF page = f.page();
    EXPECT_TRUE(page.width() == 0 || page.height() == 0);
    ASSERT_TRUE(f.model.size_cell->bounds.has_value());
    // The cell must follow the panel down to the empty size; old bounds would let a click be
    // mapped to a place where nothing is drawn.
    EXPECT_EQ(*f.model.size_cell->bounds, page);
    ui::EventContext cx(&f.host.window, page);
    const ui::Handlers& on = *f.page_element().handler_set();
    // The listeners are called directly, since a pointer may never hit an area without size. The
    // click through the window after them covers the usual path.
    on.mouse_down.at(0).second(ui::MouseDownEvent{ui::MouseButton::Left, page.topLeft(), 1, {}}, cx);
    on.wheel.at(0)(ui::WheelEvent{page.topLeft(), {0, 48}, {0, 3}, false, {}}, cx);
    f.click(page.topLeft());
    EXPECT_EQ(f.actions->take(), std::vector<std::string>{});
  }
}

TEST(BrowserPanel, GalleryInEveryPalette) {
  // The pictures go below the build directory, two for each palette, to be looked at by a person;
  // the colour checks below cover just a few points.
  const QString out = QString::fromStdString((parvisel::test::build_dir() / "desktop-browser").string());
  QDir().mkpath(out);
  for (const auto& p : kPalettes) {
    SCOPED_TRACE(std::string(p.name));
    // The name is handed over with its length, so this does not depend on a closing zero byte.
    const QString name = QString::fromUtf8(p.name.data(), static_cast<qsizetype>(p.name.size()));
    BrowserPanelModel watching = cloud("owner");
    watching.view.title = "Example page";
    watching.view.notice = "the agent waits";
    watching.frame = picture();
    PanelHost f(watching, {720, 640}, p);
    // Drawn at twice the size, so a window position has to be doubled to find its pixel in the
    // image.
    QImage image = f.host.window.render_image(2.0);
    ASSERT_TRUE(image.save(out + "/" + name + "-picture.png"));
    // The bars around the picture are the page area's own background; the picture fills the rest.
    const QRectF drawn = f.drawn();
    // Halfway between the top of the page area and the top of the picture, and so on the upper
    // bar.
    const QPointF bar(drawn.center().x(), (f.page().top() + drawn.top()) / 2);
    expect_near(image.pixelColor((bar * 2).toPoint()), p.color(slot::kBackdrop), "the bar above the picture");
    // Three pixels in from the corner avoids blending at the picture's edge and is still well
    // inside the blue frame.
    expect_near(image.pixelColor(((drawn.topLeft() + QPointF(3, 3)) * 2).toPoint()), QColor(0x20, 0x60, 0xc0),
                "the picture's top left corner");
    expect_near(image.pixelColor((drawn.center() * 2).toPoint()), QColor(0xf0, 0xf0, 0xe0), "the picture's middle");

    // The second picture shows the message layer with the open button. It is saved without colour
    // checks, so the test fails on it only if the image cannot be written.
    BrowserPanelModel failed = local(false);
    failed.start_result = "Chrome did not start: no such file";
    PanelHost g(failed, {720, 640}, p);
    ASSERT_TRUE(g.host.window.render_image(2.0).save(out + "/" + name + "-message.png"));
  }
}

}  // namespace
}  // namespace parvisel::views
