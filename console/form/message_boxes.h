// Modal message boxes behind an interface, so tests can answer them.
#pragma once

#include <string>

namespace telk {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Both wait for OK. details is secondary text, empty for none.
    virtual void Exclamation(const std::string& text, const std::string& details) = 0;
    virtual void Critical(const std::string& text, const std::string& details) = 0;
};

// Real modal boxes with the application's title in their caption bar.
class QtMessageBoxes final : public MessageBoxes {
public:
    void Exclamation(const std::string& text, const std::string& details) override;
    void Critical(const std::string& text, const std::string& details) override;
};

}  // namespace telk
