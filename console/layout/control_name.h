// Names of the window's controls, checked against the layout table: a name
// written in the code must be in the table with the kind its use expects,
// or the code does not compile. Names made at run time (the register grid's)
// are checked when they are made and throw on a miss, so a misspelt name can
// never read as an empty box or address node 0.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "layout_table.h"

namespace telk {

enum class ControlRole { kAny, kLabel, kBox, kMultiLineBox, kButton };

constexpr bool PlaysRole(const ControlEntry& control, ControlRole role)
{
    const bool multi_line = (control.flags & kMultiLine) != 0;
    switch (role) {
    case ControlRole::kAny:
        return true;
    case ControlRole::kLabel:
        return control.kind == ControlKind::kLabel;
    case ControlRole::kBox:
        return control.kind == ControlKind::kTextBox && !multi_line;
    case ControlRole::kMultiLineBox:
        return control.kind == ControlKind::kTextBox && multi_line;
    case ControlRole::kButton:
        return control.kind == ControlKind::kButton;
    }
    return false;
}

template <ControlRole Role>
class ControlName {
public:
    // A literal name: a miss is a compile error ("not a constant expression").
    consteval ControlName(const char* name) : index_(ControlIndex(name))
    {
        if (index_ == kFormControls.size() || !PlaysRole(kFormControls[index_], Role)) {
            throw std::invalid_argument("no such control");
        }
    }

    // A name made at run time.
    static ControlName Checked(std::string_view name)
    {
        const std::size_t index = ControlIndex(name);
        if (index == kFormControls.size() || !PlaysRole(kFormControls[index], Role)) {
            throw std::out_of_range("the window has no such control: " + std::string(name));
        }
        return ControlName(index);
    }

    // Any typed name stands for the same control as an untyped one.
    template <ControlRole Other>
    requires(Role == ControlRole::kAny && Other != ControlRole::kAny) constexpr ControlName(ControlName<Other> other)
        : index_(other.Index())
    {
    }

    constexpr const ControlEntry& Entry() const { return kFormControls[index_]; }
    constexpr std::string_view Name() const { return Entry().name; }
    // The control's row in the layout table.
    constexpr std::size_t Index() const { return index_; }

private:
    constexpr explicit ControlName(std::size_t index) : index_(index) {}

    std::size_t index_;
};

using AnyControlName = ControlName<ControlRole::kAny>;
using LabelName = ControlName<ControlRole::kLabel>;
using BoxName = ControlName<ControlRole::kBox>;
using MultiLineBoxName = ControlName<ControlRole::kMultiLineBox>;
using ButtonName = ControlName<ControlRole::kButton>;

}  // namespace telk
