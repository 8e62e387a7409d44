/*
 * Checks the fixed tables behind job states and priorities. These are the text for each state
 * code, the mapping from a reached state to a final one, the final and stopping classes, and each
 * priority's text, list index, value and nice offset. The queue dialog's column layout is checked
 * as well.
 */
#include <gtest/gtest.h>

#include "jobs/JobStates.h"
#include "jobs/QueueTexts.h"

using namespace kestrel;

TEST(JobsStates, TextsOfEveryCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{-255, ""},
               {-254, "Empty Item"},
               {-2, "Init Item"},
               {-1, "Prepare Thread"},
               {1, "Ready to start"},
               {2, "Started"},
               {3, "Running"},
               {4, "Final Function"},
               {5, "Final Complete"},
               {6, "Halt"},
               {240, "Try to Halt"},
               {241, "Try to Stop"},
               {242, "Stop...!"},
               {250, "Finish"},
               {251, "Canceled"},
               {252, "Destoryed"},
               {255, "Error"},
               {0, "Unknown"},
               {7, "Unknown"},
               {253, "Unknown"}};
  // Codes without a text give "Unknown", while -255 gives an empty text.
  for (const auto& c : cases) EXPECT_EQ(StateText(c.code), c.text) << c.code;
}

TEST(JobsStates, FinalStateMappingAndClasses) {
  const struct {
    int reached;
    int final;
  } cases[] = {{4, 255}, {240, 255}, {5, 250}, {241, 251}, {242, 251},
               {3, 252}, {6, 252},   {1, 252}, {252, 252}, {0, 252}};
  // Reaching 4 or 240 ends in Error (255), 5 in Finish, and 241 or 242 in Canceled. Every other
  // reached state, including 0, ends in 252.
  for (const auto& c : cases) EXPECT_EQ(FinalStateFor(c.reached), c.final) << c.reached;

  // Boundary values: final states begin at 250, and the stopping class includes 241 and 252 but
  // not 240 or 255.
  EXPECT_FALSE(IsFinalState(249));
  EXPECT_TRUE(IsFinalState(250));
  EXPECT_TRUE(IsFinalState(255));
  EXPECT_FALSE(IsStoppingState(240));
  EXPECT_TRUE(IsStoppingState(241));
  EXPECT_TRUE(IsStoppingState(252));
  EXPECT_FALSE(IsStoppingState(255));
}

TEST(JobsStates, PriorityTextsOrderAndNiceValues) {
  const struct {
    int priority;
    const char* text;
    int index;
    int nice;
  } cases[] = {{15, "Real Time", 0, -20}, {2, "High", 1, -10},  {1, "Above Normal", 2, -5},
               {0, "Normal", 3, 0},       {-1, "Below Normal", 4, 5}, {-2, "Low", 5, 10},
               {-15, "Idle", 6, 19}};
  for (const auto& c : cases) {
    EXPECT_EQ(PriorityText(c.priority), c.text);
    EXPECT_EQ(PriorityIndex(c.priority), c.index);
    // kPriorityValues is the inverse of PriorityIndex for every listed priority.
    EXPECT_EQ(kPriorityValues[c.index], c.priority);
    EXPECT_EQ(PriorityNiceOffset(c.priority), c.nice);
  }
  // Values that are not in the table have no text, and their index is -1.
  EXPECT_EQ(PriorityText(3), "");
  EXPECT_EQ(PriorityText(16), "");
  EXPECT_EQ(PriorityIndex(16), -1);
}

TEST(JobsStates, DialogColumns) {
  ASSERT_EQ(kQueueColumns.size(), 7u);
  EXPECT_EQ(kQueueColumns[0].title, "Position");
  EXPECT_EQ(kQueueColumns[3].title, "Window");
  EXPECT_FALSE(kQueueColumns[3].rightAligned);
  EXPECT_EQ(kQueueColumns[5].width, 90);
}
