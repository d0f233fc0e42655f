// Modal message boxes and the save dialog behind an interface, so tests can
// answer them.
#pragma once

#include <cstddef>
#include <string>

namespace telk {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Both wait for OK. details is secondary text, empty for none.
    virtual void Exclamation(const std::string& text, const std::string& details) = 0;
    virtual void Critical(const std::string& text, const std::string& details) = 0;
    // Asks for a file to write; empty when the operator cancels.
    virtual std::string SaveFileName(const std::string& title) = 0;
};

// A box's details broken into lines of at most width characters, between
// words only: the toolkit's own wrapping would also break after a hyphen,
// inside an option name such as --device. A word longer than width stands
// on a line of its own; the line breaks given stay.
std::string WrappedDetails(const std::string& details, std::size_t width);

// Real modal boxes with the application's title in their caption bar.
class QtMessageBoxes final : public MessageBoxes {
public:
    void Exclamation(const std::string& text, const std::string& details) override;
    void Critical(const std::string& text, const std::string& details) override;
    std::string SaveFileName(const std::string& title) override;
};

}  // namespace telk
