// Message boxes and window readings shared by the window tests and the
// benchmarks that drive the window.
#pragma once

#include <string>
#include <vector>

#include "message_boxes.h"

namespace telk::testing {

// Answers every box at once and keeps what it showed.
class RecordingBoxes : public MessageBoxes {
public:
    std::vector<std::string> exclamations;
    std::vector<std::string> criticals;
    std::vector<std::string> details;

    void Exclamation(const std::string& text, const std::string& detail) override
    {
        exclamations.push_back(text);
        details.push_back(detail);
    }
    void Critical(const std::string& text, const std::string& detail) override
    {
        criticals.push_back(text);
        details.push_back(detail);
    }
    // The save dialog answers with save_answer; empty stands for Cancel.
    std::string SaveFileName(const std::string& title) override
    {
        save_titles.push_back(title);
        return save_answer;
    }
    std::string save_answer;
    std::vector<std::string> save_titles;
    bool Empty() const { return exclamations.empty() && criticals.empty(); }
};

// The value after a label of the statistics box, e.g.
// StatisticsCounter(text, "Received.........: "); -1 when it is missing.
inline long StatisticsCounter(const std::string& statistics, const std::string& label)
{
    const auto at = statistics.find(label);
    if (at == std::string::npos) return -1;
    return std::stol(statistics.substr(at + label.size()));
}

}  // namespace telk::testing
