// The agent picker: one row per agent in the service's order, the "private" control's three faces, the
// choice between picker and PIN pad, and what a click on each asks of the root view.
#include <gtest/gtest.h>

#include "desktop/views/agent_picker.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {


// Renders the agent picker in a test window and checks its texts, row geometry, styles and the
// actions its clicks ask for. The models are captured by reference, so a test edits one and draws
// a frame to see the change. The action recorder logs each request as a line of text, which a test
// takes and compares after clicking. The shared list covers awkward values: a negative id, an id
// beyond 32 bits, an empty state text and looks with and without a colour.
AgentPickerModel three_agents() {
  AgentPickerModel m;
  m.agents = {{"Ada Lovelace", {"AL", std::nullopt, 0x336699}, 41, "online"},
              {"Bob", {"B", std::nullopt, std::nullopt}, -7, ""},
              {"Cleo the Careful", {"CC", std::nullopt, std::nullopt}, 9000000000, "asleep"}};
  m.pin_set = true;
  return m;
}

// Gives the screen a parent that fills the window, so percentages and centring inside it have a
// definite size to refer to.
ui::Element in_stage(ui::Element screen) {
  return ui::div().w(ui::percent(100)).h(ui::percent(100)).child(std::move(screen));
}

TEST(AgentPicker, RowsFollowTheListAndAClickChoosesThatAgentById) {
  auto actions = test::recorded_actions();
  AgentPickerModel model = three_agents();
  test::ViewHost host([&] { return in_stage(render_agent_picker(model, paper, *actions)); }, {800, 700});
  std::vector<std::string> texts = test::texts_of(host.window.tree());
  // The empty string after "Bob" is his missing state: the text element is still there, which
  // keeps his row as high as the others.
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{
          "Pick an agent", "This computer talks to the agent you pick. You can switch later from the side panel.", "AL",
          "Ada Lovelace", "online", "B", "Bob", "", "CC", "Cleo the Careful", "asleep", "Show private agents"}));
  for (int i = 0; i < 3; ++i) {
    QRectF row = host.bounds("agent-" + std::to_string(i));
    EXPECT_DOUBLE_EQ(row.width(), 460) << i;
    if (i > 0) {
      // The gap is measured from the bottom of one row to the top of the next, so it does not
      // depend on the row height.
      EXPECT_DOUBLE_EQ(row.top() - host.bounds("agent-" + std::to_string(i - 1)).bottom(), 7.5) << i;
    }
  }
  // A row without a state text keeps its empty second line.
  EXPECT_DOUBLE_EQ(host.bounds("agent-1").height(), host.bounds("agent-0").height());
  EXPECT_GT(host.bounds("private").top(), host.bounds("agent-2").bottom());

  // Clicking the third row before the second, with ids unlike their positions, shows that a row
  // passes on its agent's id and not its index.
  host.click("agent-2");
  host.click("agent-1");
  EXPECT_EQ(actions->take(),
            (std::vector<std::string>{"choose_agent 9000000000 Cleo the Careful", "choose_agent -7 Bob"}));

  // The pointer leads into the window's current tree, so it is used before another frame is drawn.
  const ui::Element* row = ui::find(host.window.tree(), "agent-0");
  EXPECT_EQ(row->style().background, paper.color(slot::kRaised));
  EXPECT_EQ(row->style().hover->border_color, paper.color(slot::kAccent));
}

TEST(AgentPicker, ThePrivateControlSaysWhatItWillDoAndPassesBothFlags) {
  struct Case {
    bool pin_set, shown;
    std::string label, icon, logged;
  };
  // `shown` decides the icon and whether the label says hide. The PIN matters to the label only
  // while private agents are hidden, yet the log carries both flags in all four cases.
  const std::vector<Case> cases = {
      {true, true, "Hide private agents", "lock-open", "lock_private pin shown"},
      {false, true, "Hide private agents", "lock-open", "lock_private no-pin shown"},
      {true, false, "Show private agents", "lock", "lock_private pin hidden"},
      {false, false, "Set a PIN for private agents", "lock", "lock_private no-pin hidden"},
  };
  auto actions = test::recorded_actions();
  AgentPickerModel model;
  test::ViewHost host([&] { return in_stage(render_agent_picker(model, paper, *actions)); }, {800, 500});
  for (const auto& c : cases) {
    model.pin_set = c.pin_set;
    model.private_shown = c.shown;
    // The frame rebuilds the control from the changed model, which is why it is looked up again in
    // each pass.
    host.window.frame_now();
    const ui::Element* control = ui::find(host.window.tree(), "private");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(test::texts_of(*control), std::vector<std::string>{c.label});
    EXPECT_EQ(control->kids().front().svg_key(), c.icon);
    host.click("private");
    EXPECT_EQ(actions->take(), std::vector<std::string>{c.logged});
  }
}

TEST(AgentPicker, ThePadTakesThePickersPlaceWhileItIsOpen) {
  auto actions = test::recorded_actions();
  AgentPickerModel picker = three_agents();
  ui::Element shown = render_choosing_agent(picker, std::nullopt, paper, *actions);
  EXPECT_NE(ui::find(shown, "agent-0"), nullptr);
  EXPECT_EQ(ui::find(shown, "pin-pad"), nullptr);
  // A default PinPadModel still counts as a pad: the choice depends on whether the optional holds
  // a value, not on what is in it.
  shown = render_choosing_agent(picker, PinPadModel{}, paper, *actions);
  EXPECT_EQ(ui::find(shown, "agent-0"), nullptr);
  EXPECT_NE(ui::find(shown, "pin-pad"), nullptr);
}

TEST(AgentPicker, TheNoAgentsTextNamesTheServiceAddressItIsGiven) {
  EXPECT_EQ(no_agents_text("https://agents.example.test"),
            "This account has no agents yet. Make one at https://agents.example.test.");
}

}  // namespace
}  // namespace parvisel::views
