// The airspeed gauge's records as the module is loaded: element chain,
// needles and their calibration tables, the readout, failure lists and
// the mouse-region list, every field of the simulator's zero.

#include <utility>

#include "airspeed_fixture.h"

namespace airspeed {
namespace {

using Failures = std::vector<std::pair<uint32_t, uint32_t>>;

// Checks a failure list: the (key, action) entries, then the end entry.
void ExpectFailures(const FailureEntry* list, const Failures& want, const char* what) {
  // Stops this helper before a null list is read; the calling test carries on with its next
  // checks.
  ASSERT_NE(list, nullptr) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i].key, want[i].first) << what << " entry " << i;
    EXPECT_EQ(list[i].action, want[i].second) << what << " entry " << i;
    EXPECT_EQ(list[i].reserved, 0u) << what << " entry " << i;
  }
  // The list has no count, so the zero entry marks its end. For the readout's three failures that
  // is list[3], and a fourth failure there would fail this check.
  EXPECT_TRUE(AllZero(&list[want.size()], sizeof(FailureEntry))) << what << ": no end entry";
}

TEST_F(AirspeedTest, ElementChainAtLoad) {
  struct Row {
    const char* name;
    ElementHeader* element;
    uint32_t kind, bitmap;
    int32_t x, y, offset_x, offset_y;
    uint32_t flags;
    const Failures* failures;  // null: the element has no failure list
    ElementHeader* next;       // null: the end of the chain
  };
  // The rows below keep pointers to these lists, so the lists must be named objects that live as
  // long as the rows.
  const Failures background_failures = {{6, 0}};
  const Failures readout_failures = {{1, 3}, {6, 1}, {3, 1}};
  const Failures main_failures = {{6, 1}, {3, 1}};
  // Each row names the element that must follow it, so the table spells out the whole chain from
  // the background to the orange marker, where it ends.
  const Row rows[] = {
      {"background", &background_->header, kElementStaticImage, 4096, 0, 0, 0, 0, 1, &background_failures,
       &readout_->header},
      {"readout", &readout_->header, kElementString, kNoBitmap, 66, 52, 0, 0, 6, &readout_failures, &main_->header},
      {"main needle", &main_->header, kElementNeedle, 8192, 90, 89, 5, 5, 3, &main_failures, &yellow_->header},
      {"yellow marker", &yellow_->header, kElementNeedle, 16384, 90, 89, -69, 6, 3, nullptr, &orange_->header},
      {"orange marker", &orange_->header, kElementNeedle, 12888, 90, 89, -69, 6, 3, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ElementHeader& e = *r.element;
    EXPECT_EQ(e.kind, r.kind);
    EXPECT_EQ(e.bitmap_id, r.bitmap);
    EXPECT_EQ(e.position_x, r.x);
    EXPECT_EQ(e.position_y, r.y);
    EXPECT_EQ(e.previous_position_x, 0);
    EXPECT_EQ(e.previous_position_y, 0);
    EXPECT_EQ(e.offset_x, r.offset_x);
    EXPECT_EQ(e.offset_y, r.offset_y);
    EXPECT_EQ(e.gauge, host_.gauge());
    EXPECT_EQ(e.previous_element, nullptr);
    EXPECT_EQ(e.image_flags, r.flags);
    EXPECT_EQ(e.special_flags, 0u);
    EXPECT_EQ(e.reserved, 0u);
    // A null pointer here asks for no list at all, which differs from an empty list: that would
    // still need its zero end entry.
    if (r.failures) {
      ExpectFailures(e.failure_list, *r.failures, r.name);
    } else {
      EXPECT_EQ(e.failure_list, nullptr);
    }
    if (r.next) {
      // next_list points to an array closed by a null pointer. Here it holds one successor, so
      // slot 1 must be null; the last element has no array at all. The assertion is fatal because
      // the next line reads through the pointer.
      ASSERT_NE(e.next_list, nullptr);
      EXPECT_EQ(e.next_list[0], r.next);
      EXPECT_EQ(e.next_list[1], nullptr);
    } else {
      EXPECT_EQ(e.next_list, nullptr);
    }
  }
  // The header's element list is the root variable, which holds the background.
  EXPECT_EQ(*host_.gauge()->element_list, &background_->header);
  EXPECT_EQ(background_->image, nullptr);
  EXPECT_TRUE(AllZero(background_->host_area, sizeof background_->host_area));
}

TEST_F(AirspeedTest, NeedlesAtLoad) {
  struct Row {
    const char* name;
    NeedleElement* needle;
    uint32_t variable_id;
    int32_t extra_x, extra_y;
  };
  // The yellow marker's variable id is 0 because its callback shows the module's own speed bug and
  // takes nothing from the variable.
  const Row rows[] = {
      {"main needle", main_, 61, 179, 5},
      {"yellow marker", yellow_, 0, 30, 30},
      {"orange marker", orange_, 116, 30, 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const NeedleElement& n = *r.needle;
    EXPECT_EQ(n.variable.id, r.variable_id);
    // Pointer, type, value and previous value are the simulator's.
    EXPECT_TRUE(AllZero(&n.variable.pointer, sizeof(HostVariable) - 4));
    EXPECT_TRUE(AllZero(n.reserved1, sizeof n.reserved1));
    EXPECT_EQ(n.extra_point_x, r.extra_x);
    EXPECT_EQ(n.extra_point_y, r.extra_y);
    EXPECT_EQ(n.calibration_count, 13u);
    EXPECT_EQ(n.step_limit, 6u);
    EXPECT_TRUE(AllZero(n.host_area, sizeof n.host_area));
    // Fatal, since the loop below reads 13 points through this pointer.
    ASSERT_NE(n.calibration_table, nullptr);
    for (int k = 0; k < 13; ++k) {
      const CalibrationPoint& p = n.calibration_table[k];
      EXPECT_EQ(p.x, kDial[k].x) << "point " << k;
      EXPECT_EQ(p.y, kDial[k].y) << "point " << k;
      EXPECT_EQ(p.value, kDial[k].value) << "point " << k;
      // Compared as bits so that -0.0, which equals 0.0 as a number, does not pass for a zeroed
      // field.
      EXPECT_EQ(Bits(p.degrees), 0u) << "point " << k;
    }
  }
  // The main needle and the orange marker share their callback; the
  // yellow marker has its own.
  EXPECT_EQ(main_->value_callback, orange_->value_callback);
  EXPECT_NE(main_->value_callback, yellow_->value_callback);
}

// Writes the degrees of one table at a time and looks for them in the other two. Needles that
// shared a table would overwrite each other's degrees even though the points are equal at load.
TEST_F(AirspeedTest, CalibrationTablesAreSeparateRecords) {
  CalibrationPoint* tables[3] = {main_->calibration_table, yellow_->calibration_table, orange_->calibration_table};
  for (int written = 0; written < 3; ++written) {
    SCOPED_TRACE(written);
    // The values run from 10 for point 0 to 130 for point 12. With 10 * k the first point would be
    // written as 0 and a shared one would go unnoticed.
    for (int k = 0; k < 13; ++k) tables[written][k].degrees = 10.0 * (k + 1);
    for (int other = 0; other < 3; ++other) {
      if (other == written) continue;
      for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(Bits(tables[other][k].degrees), 0u) << "table " << other << " point " << k;
        EXPECT_EQ(tables[other][k].value, kDial[k].value);
      }
    }
    // Back to the loaded state before the next pass, which expects zero degrees in this table too.
    for (int k = 0; k < 13; ++k) tables[written][k].degrees = 0.0;
  }
}

TEST_F(AirspeedTest, ReadoutAtLoad) {
  const StringElement& r = *readout_;
  EXPECT_EQ(r.variables[0].id, 64u);
  EXPECT_EQ(r.variables[1].id, 0u);
  EXPECT_EQ(r.variables[2].id, 0u);
  // The last 4 bytes left out of the size are the id, checked above, so the range runs from the
  // pointer field to the end of the record.
  for (const HostVariable& v : r.variables) EXPECT_TRUE(AllZero(&v.pointer, sizeof(HostVariable) - 4));
  EXPECT_TRUE(AllZero(r.reserved1, sizeof r.reserved1));
  // Null until a buffer is supplied; the readout's callback writes its text there, so it must not
  // run before that.
  EXPECT_EQ(r.text_buffer, nullptr);
  EXPECT_EQ(r.reserved2, 0u);
  EXPECT_EQ(r.box_width, 48);
  EXPECT_EQ(r.box_height, 19);
  EXPECT_TRUE(AllZero(r.reserved3, sizeof r.reserved3));
  EXPECT_EQ(r.text_colour, 0x0000FFu);
  EXPECT_EQ(r.box_colour, 0u);
  EXPECT_EQ(r.third_colour, 0x5C5C5Cu);
  EXPECT_TRUE(AllZero(r.reserved4, sizeof r.reserved4));
  // The array initializer fills the rest with zeros, so the comparison covers the 11 letters and
  // the 21 zero bytes after them. Stray bytes behind the name would fail.
  const char face[32] = "Courier New";
  EXPECT_EQ(memcmp(r.font_face, face, sizeof face), 0) << "not \"Courier New\" zero-filled to 32 bytes";
  EXPECT_EQ(r.font_weight, 400u);
  EXPECT_EQ(r.font_charset, 1u);
  EXPECT_EQ(r.text_format, 0x25u);
  // Matches the four characters the callback writes, such as "0.80"; the terminating zero is not
  // counted.
  EXPECT_EQ(r.character_count, 4u);
  EXPECT_TRUE(AllZero(r.host_area, sizeof r.host_area));
}

TEST_F(AirspeedTest, MouseRegionListAtLoad) {
  constexpr uint32_t P = kMouseParent, C = kMouseChild, E = kMouseEndParent, L = kMouseEndOfList;
  constexpr uint32_t F = kMouseClickFlags;
  struct Row {
    uint32_t type;
    int32_t x, y, w, h, cursor;
    uint32_t help, flags, event;
    MouseCallback callback;
  };
  // The list is a tree laid flat. Entry 1 is the outer region and is closed by entry 10; entries 2
  // to 5 are the left knob, 6 to 9 the right knob, and entry 11 ends the list. A child's box is
  // relative to its parent: entry 8 starts at 142 + 16 = 158 and ends at column 173. The left
  // knob's halves carry an event id and no callback, the right knob's halves a callback and event
  // 0.
  const Row rows[11] = {
      {P, 0, 0, 0, 0, -1, 41993, 0, 0, nullptr},
      {P, 8, 143, 32, 32, -1, 42048, 0, 0, nullptr},
      {C, 0, 0, 16, 32, 2, 0, F, 65897, nullptr},
      {C, 16, 0, 16, 32, 1, 0, F, 65896, nullptr},
      {E, 0, 0, 0, 0, -1, 0, 0, 0, nullptr},
      {P, 142, 143, 32, 32, -1, 42048, 0, 0, nullptr},
      {C, 0, 0, 16, 32, 2, 0, F, 0, bug_down_},
      {C, 16, 0, 16, 32, 1, 0, F, 0, bug_up_},
      {E, 0, 0, 0, 0, -1, 0, 0, 0, nullptr},
      {E, 0, 0, 0, 0, -1, 0, 0, 0, nullptr},
      {L, 0, 0, 0, 0, -1, 0, 0, 0, nullptr},
  };
  for (int i = 0; i < 11; ++i) {
    // Numbered from 1, like the entries in the knob test's help table.
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const MouseRegion& m = list_[i];
    const Row& r = rows[i];
    EXPECT_EQ(m.region_type, r.type);
    EXPECT_EQ(m.box_x, r.x);
    EXPECT_EQ(m.box_y, r.y);
    EXPECT_EQ(m.box_width, r.w);
    EXPECT_EQ(m.box_height, r.h);
    EXPECT_EQ(m.cursor, r.cursor);
    EXPECT_EQ(m.help_id, r.help);
    EXPECT_EQ(m.mouse_flags, r.flags);
    EXPECT_EQ(m.event_id, r.event);
    EXPECT_EQ(m.callback, r.callback);
    EXPECT_EQ(m.data, 0u);
  }
  // Were the two pointers equal, the rows above could not tell a swapped pair of halves from the
  // right one.
  EXPECT_NE(bug_down_, bug_up_);
}

}  // namespace
}  // namespace airspeed
