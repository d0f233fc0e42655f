// Chunks of about 64 KiB: large enough that the per-chunk bookkeeping is a
// fraction of a byte a line, small enough that a dropped chunk gives its
// memory back soon and reserving one wastes little.
#include "line_archive.h"

#include <algorithm>

namespace telk {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        // Lead bytes start a character; four-byte ones need a surrogate pair.
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

void LineArchive::PushNewest(std::string_view line)
{
    if (chunks_.empty() || chunks_.back().text.size() + line.size() > kChunkBytes) {
        // A line longer than a chunk gets a chunk of its own.
        chunks_.emplace_back();
        chunks_.back().text.reserve(std::max(kChunkBytes, line.size()));
    }
    Chunk& chunk = chunks_.back();
    chunk.text.append(line);
    chunk.ends.push_back(static_cast<std::uint32_t>(chunk.text.size()));
    ++lines_;
    characters_ += Utf16Length(line);
}

std::string LineArchive::TakeNewest(std::size_t count)
{
    count = std::min(count, lines_);
    // Collected newest first, then written out in order.
    std::size_t remaining = count;
    std::deque<std::string> pieces;
    while (remaining > 0) {
        Chunk& chunk = chunks_.back();
        const std::size_t in_chunk = chunk.ends.size() - chunk.first;
        const std::size_t here = std::min(remaining, in_chunk);
        const std::size_t from_line = chunk.ends.size() - here;
        std::string piece;
        for (std::size_t line = from_line; line < chunk.ends.size(); ++line) {
            const std::string_view text = chunk.Line(line);
            characters_ -= Utf16Length(text);
            piece.append(text);
            piece.push_back('\n');
        }
        pieces.push_front(std::move(piece));
        if (here == in_chunk) {
            chunks_.pop_back();
        } else {
            chunk.text.resize(chunk.Begin(from_line));
            chunk.ends.resize(from_line);
        }
        remaining -= here;
    }
    lines_ -= count;
    std::string result;
    for (const std::string& piece : pieces) result.append(piece);
    return result;
}

void LineArchive::DropOldestLine()
{
    Chunk& chunk = chunks_.front();
    characters_ -= Utf16Length(chunk.Line(chunk.first));
    ++chunk.first;
    --lines_;
    if (chunk.first == chunk.ends.size()) chunks_.pop_front();
}

void LineArchive::DropOldest(std::size_t count)
{
    count = std::min(count, lines_);
    for (std::size_t i = 0; i < count; ++i) DropOldestLine();
}

std::size_t LineArchive::DropOldestCharacters(std::size_t characters)
{
    std::size_t dropped = 0;
    while (dropped < characters && lines_ > 0) {
        const Chunk& chunk = chunks_.front();
        dropped += Utf16Length(chunk.Line(chunk.first)) + 1;
        DropOldestLine();
    }
    return dropped;
}

void LineArchive::Clear()
{
    chunks_.clear();
    lines_ = 0;
    characters_ = 0;
}

void LineArchive::AppendTo(std::string& out, std::string_view line_break) const
{
    for (const Chunk& chunk : chunks_) {
        for (std::size_t line = chunk.first; line < chunk.ends.size(); ++line) {
            out.append(chunk.Line(line));
            out.append(line_break);
        }
    }
}

}  // namespace telk
