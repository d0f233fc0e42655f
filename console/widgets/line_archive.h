// Whole lines kept compactly, oldest first: one byte buffer per chunk of
// lines and one end offset a line, in UTF-8. The multi-line box moves the
// lines it no longer shows here, so a long log costs little more than its
// characters, and takes the newest of them back when the view reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace telk {

// UTF-16 code units of valid UTF-8 text: what the box counts as characters.
std::size_t Utf16Length(std::string_view utf8);

class LineArchive {
public:
    // A whole line, without its break.
    void PushNewest(std::string_view line);
    // Removes up to count of the newest lines and gives them oldest first,
    // each followed by '\n'.
    std::string TakeNewest(std::size_t count);
    // Removes up to count of the oldest lines.
    void DropOldest(std::size_t count);
    // Removes the oldest lines until at least characters are gone, a line
    // counting its break as one; gives how many went.
    std::size_t DropOldestCharacters(std::size_t characters);
    void Clear();

    std::size_t Lines() const { return lines_; }
    bool Empty() const { return lines_ == 0; }
    // UTF-16 code units of all lines, breaks not counted.
    std::size_t Characters() const { return characters_; }
    // Every line followed by line_break, oldest first.
    void AppendTo(std::string& out, std::string_view line_break) const;

private:
    struct Chunk {
        std::string text;
        // Where each line ends in text; lines before first were dropped.
        std::vector<std::uint32_t> ends;
        std::size_t first = 0;

        std::size_t Begin(std::size_t line) const { return line == 0 ? 0 : ends[line - 1]; }
        std::string_view Line(std::size_t line) const
        {
            return std::string_view(text).substr(Begin(line), ends[line] - Begin(line));
        }
    };

    void DropOldestLine();

    std::deque<Chunk> chunks_;
    std::size_t lines_ = 0;
    std::size_t characters_ = 0;
};

}  // namespace telk
