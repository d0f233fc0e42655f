// Modal message boxes and the save dialog behind an interface, so tests can
// answer them.
#pragma once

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

// Real modal boxes with the application's title in their caption bar.
class QtMessageBoxes final : public MessageBoxes {
public:
    void Exclamation(const std::string& text, const std::string& details) override;
    void Critical(const std::string& text, const std::string& details) override;
    std::string SaveFileName(const std::string& title) override;
};

}  // namespace telk
