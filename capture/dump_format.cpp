// Words one line event in the text, JSON and log formats.
#include "dump_format.h"

#include <charconv>

namespace telk::capture {
namespace {

void AppendHex(std::string& out, std::uint8_t byte)
{
    constexpr const char* kDigits = "0123456789ABCDEF";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string Hex(const std::vector<std::uint8_t>& bytes, bool spaced)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (spaced && i > 0) out += ' ';
        AppendHex(out, bytes[i]);
    }
    return out;
}

void AppendNumber(std::string& out, unsigned value)
{
    char digits[12];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The library keeps addresses unsigned 16-bit; the record widens them.
unsigned Address(std::int32_t value) { return static_cast<unsigned>(value) & 0xFFFFU; }

int DataCount(const PacketRecord& packet)
{
    if (packet.NDB < 0) return 0;
    return packet.NDB > int{TELK_MAX_DATA_BYTES} ? int{TELK_MAX_DATA_BYTES} : packet.NDB;
}

}  // namespace

std::string TextLine(const LineEvent& event, const Stamp& stamp)
{
    std::string line = stamp.text;
    if (event.kind != ChunkKind::kFrame || !event.packet) {
        line += " REJECTED (";
        line += ChunkReason(event.kind);
        line += ") ";
        line += Hex(event.bytes, true);
        return line;
    }
    // Built in place in one allocation: a dump writes one for every frame.
    const PacketRecord& packet = *event.packet;
    const int count = DataCount(packet);
    line.reserve(line.size() + 56 + 4 * static_cast<std::size_t>(count));
    line += " SAD ";
    AppendNumber(line, Address(packet.SAD));
    line += " DAD ";
    AppendNumber(line, Address(packet.DAD));
    line += " NDB ";
    if (packet.NDB < 0) line += '-';
    AppendNumber(line, static_cast<unsigned>(packet.NDB < 0 ? -packet.NDB : packet.NDB));
    line += " EDM ";
    AppendNumber(line, packet.EDM);
    line += " ACK ";
    AppendNumber(line, packet.ACK);
    line += " CMD ";
    AppendNumber(line, packet.CMD);
    line += " DB";
    for (int i = 0; i < count; ++i) {
        line += ' ';
        AppendNumber(line, packet.DB[i]);
    }
    return line;
}

std::string JsonLine(const LineEvent& event, const Stamp& stamp)
{
    std::string line = "{\"time\":" + stamp.json;
    if (event.kind != ChunkKind::kFrame || !event.packet) {
        line += ",\"kind\":\"rejected\",\"reason\":\"";
        line += ChunkReason(event.kind);
        line += "\",\"bytes\":\"" + Hex(event.bytes, false) + "\"}";
        return line;
    }
    const PacketRecord& packet = *event.packet;
    line += ",\"kind\":\"frame\",\"sad\":" + std::to_string(Address(packet.SAD)) +
            ",\"dad\":" + std::to_string(Address(packet.DAD)) + ",\"ndb\":" + std::to_string(packet.NDB) +
            ",\"edm\":" + std::to_string(packet.EDM) + ",\"ack\":" + std::to_string(packet.ACK) +
            ",\"cmd\":" + std::to_string(packet.CMD) + ",\"db\":[";
    for (int i = 0; i < DataCount(packet); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(packet.DB[i]);
    }
    line += "],\"bytes\":\"" + Hex(event.bytes, false) + "\"}";
    return line;
}

std::string LogLine(const LineEvent& event, const Stamp& stamp)
{
    std::string line = stamp.text;
    line += ' ';
    line += ChunkTag(event.kind);
    line += ' ';
    line += Hex(event.bytes, false);
    return line;
}

}  // namespace telk::capture
