// Control names are checked against the layout table: a name made at run
// time that is not in the table, or not of the kind its use expects, throws
// instead of reading as an empty box.
#include "control_name.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace telk {
namespace {

TEST(ControlNameTest, LiteralNamesStandForTheirRowOfTheTable)
{
    constexpr BoxName destination = "TxtDAD";
    static_assert(destination.Entry().text == "4");
    EXPECT_EQ(kFormControls[destination.Index()].name, "TxtDAD");
    constexpr AnyControlName any = ButtonName("RE20");
    EXPECT_EQ(any.Name(), "RE20");
    EXPECT_EQ(kFormControls[any.Index()].text, "R20");
}

TEST(ControlNameTest, NamesMadeAtRunTimeAreCheckedForNameAndKind)
{
    EXPECT_EQ(BoxName::Checked("T" + std::to_string(3) + "4").Name(), "T34");
    EXPECT_EQ(MultiLineBoxName::Checked("TxtSpy").Name(), "TxtSpy");
    EXPECT_EQ(AnyControlName::Checked("Label7").Name(), "Label7");
    EXPECT_THROW(BoxName::Checked("TxtDA"), std::out_of_range);
    EXPECT_THROW(BoxName::Checked(""), std::out_of_range);
    EXPECT_THROW(BoxName::Checked("T44"), std::out_of_range);
    // Right name, wrong kind.
    EXPECT_THROW(BoxName::Checked("TxtSpy"), std::out_of_range);
    EXPECT_THROW(MultiLineBoxName::Checked("TxtDAD"), std::out_of_range);
    EXPECT_THROW(ButtonName::Checked("LblStatus"), std::out_of_range);
    EXPECT_THROW(LabelName::Checked("CMDsend"), std::out_of_range);
}

}  // namespace
}  // namespace telk
