// The message text view: selection by dragging, Ctrl+C through the focus path, wrapping, and plain text
// that never becomes markup or a fetch.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QTextLine>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "desktop/ui/text_input.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/text_view.hpp"
#include "tests/desktop/ui/ui_host.hpp"

namespace parvisel::ui {
namespace {

using testing::Host;

const QColor SELECTION(0, 0, 255);

struct ViewFixture {
  explicit ViewFixture(std::string body, float width = 300)
      : text(std::move(body)), host([this, width] {
          Element root = div().w(px(300)).h(px(200)).bg(Qt::white).text_color(Qt::black).flex_col();
          if (!selection) return root;
          root = std::move(root).child(div().w(px(width)).child(text_view(*selection, "body", text, SELECTION)));
          if (input && show_input) root.add_child(text_input(*input, {}).id("field").h(px(30)));
          return root;
        }) {
    selection.emplace(host.window);
    host.window.frame_now();
  }
  const QTextLayout& layout() const { return find(host.window.tree(), "body")->kids()[1].laid.text->layout; }
  // The window point of a text position, halfway down its line.
  QPoint at(int position) const {
    const Element& body = find(host.window.tree(), "body")->kids()[1];
    QTextLine line = layout().lineForTextPosition(position);
    return (body.laid.rect.topLeft() + QPointF(line.cursorToX(position), line.y() + line.height() / 2)).toPoint();
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(&host.window, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, host.window.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &move);
    QTest::mouseRelease(&host.window, Qt::LeftButton, {}, to);
    host.window.frame_now();
  }

  std::string text;
  std::optional<TextSelection> selection;  // before the host, whose first frame reads it
  std::optional<Input> input;              // the window's typing input, when a test gives it one
  bool show_input = true;
  Host host;
};

TEST(TextView, DraggingSelectsAndCtrlCCopiesTheSelection) {
  ViewFixture f("hello world and more");
  QGuiApplication::clipboard()->setText("before");
  f.drag(f.at(0), f.at(7));
  EXPECT_EQ(f.selection->view(), "body");
  EXPECT_EQ(f.selection->selected(), "hello w");
  EXPECT_TRUE(f.selection->focus_handle().is_focused());

  // Drawn behind the text: the space after "hello" is in the selection's colour, the one after "world" is not.
  const QImage image = f.host.window.render_image();
  const QPoint space_in = (f.at(5) + f.at(6)) / 2, space_out = (f.at(11) + f.at(12)) / 2;
  EXPECT_EQ(image.pixelColor(space_in), SELECTION);
  EXPECT_EQ(image.pixelColor(space_out), QColor(Qt::white));

  QTest::keyClick(&f.host.window, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello w");

  f.drag(f.at(20), f.at(12));  // backwards works too
  EXPECT_EQ(f.selection->selected(), "and more");
  f.drag(f.at(6), QPoint(5, 190));  // on past the view's bottom edge: to the end
  EXPECT_EQ(f.selection->selected(), "world and more");

  QTest::mouseDClick(&f.host.window, Qt::LeftButton, {}, (f.at(7) + f.at(8)) / 2);
  EXPECT_EQ(f.selection->selected(), "world");
  QTest::mouseClick(&f.host.window, Qt::LeftButton, {}, QPoint(150, 150));  // a press elsewhere ends it
  EXPECT_EQ(f.selection->selected(), "");
  EXPECT_FALSE(f.selection->copy());
}

// A click in a body leaves typing in the window's input, where the owner was writing; what was dragged
// over in the body is still what Ctrl+C copies, unless the input has a selection of its own.
TEST(TextView, AClickInABodyLeavesTypingInTheInputAndCtrlCStillCopiesTheBody) {
  ViewFixture f("hello world and more");
  f.input.emplace(f.host.window);
  f.selection->return_keys_to(*f.input);
  f.host.window.frame_now();
  QLineEdit& edit = *f.input->widget();
  f.host.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.host.window));
  f.input->focus();
  QTest::keyClicks(&edit, "abc");

  auto typed = [](const char* keys) { QTest::keyClicks(QApplication::focusWidget(), keys); };
  auto ctrl_c = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier); };

  QTest::mouseClick(&f.host.window, Qt::LeftButton, {}, f.at(3));
  EXPECT_EQ(QApplication::focusWidget(), &edit);
  EXPECT_TRUE(f.input->focus_handle().is_focused());
  typed("d");
  EXPECT_EQ(f.input->text(), "abcd");

  QGuiApplication::clipboard()->setText("before");
  f.drag(f.at(0), f.at(7));
  EXPECT_EQ(f.selection->selected(), "hello w");
  EXPECT_EQ(QApplication::focusWidget(), &edit);
  ctrl_c();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello w");
  EXPECT_EQ(f.input->text(), "abcd");

  // A double click as the platform sends it: QTest's ends on the second press, without its release.
  const QPoint word = (f.at(7) + f.at(8)) / 2;
  QTest::mouseDClick(&f.host.window, Qt::LeftButton, {}, word);
  QMouseEvent release(QEvent::MouseButtonRelease, word, f.host.window.mapToGlobal(word), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&f.host.window, &release);
  EXPECT_EQ(f.selection->selected(), "world");
  EXPECT_EQ(QApplication::focusWidget(), &edit);
  ctrl_c();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "world");

  // The input's own selection wins when the owner made one after the body's.
  edit.setSelection(1, 2);
  ctrl_c();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "bc");

  // With the input out of the frame the body keeps the keyboard, and Ctrl+C goes through its own path.
  f.show_input = false;
  f.host.window.frame_now();
  ASSERT_FALSE(edit.isVisible());
  f.drag(f.at(12), f.at(20));
  EXPECT_TRUE(f.selection->focus_handle().is_focused());
  QTest::keyClick(&f.host.window, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "and more");
}

TEST(TextView, WrapsAndShowsMarkupAsTextWithoutFetchingAnything) {
  // A listener on loopback that an <img> would reach if the text were ever read as markup.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string text = "<b>x</b> and <img src=\"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                           "/probe.png\"> and <a href=\"http://127.0.0.1/\">link</a>";

  ViewFixture f(text, 120);
  EXPECT_EQ(f.layout().text().toStdString(), text);
  EXPECT_GT(f.layout().lineCount(), 2);  // wrapped inside 120 px
  EXPECT_LE(f.host.rect("body").width(), 120);
  // Everything selects and copies as the literal characters.
  const int end = static_cast<int>(f.layout().text().size());
  f.drag(f.at(0), f.at(end) + QPoint(5, 5));
  EXPECT_EQ(f.selection->selected(), text);
  EXPECT_TRUE(f.selection->copy());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);

  (void)f.host.window.render_image();
  QTest::qWait(50);
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // no connection came
  ::close(listener);
}

}  // namespace
}  // namespace parvisel::ui
