// The pcapng blocks and the writer that keeps the file whole (see
// pcapng_writer.h). Block and option layouts follow the pcapng format as
// Wireshark reads it: little-endian, every block and option value padded to
// four bytes, the block's length at both ends.
#include "pcapng_writer.h"

#include "pcapng_format.h"

#include <algorithm>
#include <utility>

namespace telk::capture {
namespace {

using namespace pcapng;

// Builds one block: the type and a length to fill in, the body, the options
// and the length again.
class Block {
public:
    explicit Block(std::uint32_t type)
    {
        Put32(type);
        Put32(0);
    }
    void Put16(std::uint16_t value)
    {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void Put32(std::uint32_t value)
    {
        Put16(static_cast<std::uint16_t>(value));
        Put16(static_cast<std::uint16_t>(value >> 16));
    }
    void PutPadded(std::span<const std::uint8_t> value)
    {
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        bytes_.resize(bytes_.size() + (4 - value.size() % 4) % 4, 0);
    }
    void PutOption(std::uint16_t code, std::span<const std::uint8_t> value)
    {
        Put16(code);
        Put16(static_cast<std::uint16_t>(value.size()));
        PutPadded(value);
        has_options_ = true;
    }
    void PutOption(std::uint16_t code, std::string_view text)
    {
        if (text.empty()) return;
        // Option lengths are 16 bits; longer texts are cut at a whole four bytes.
        text = text.substr(0, 0xFFFC);
        PutOption(code, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    std::vector<std::uint8_t> Finish()
    {
        if (has_options_) {
            Put16(kEndOfOptions);
            Put16(0);
        }
        const auto length = static_cast<std::uint32_t>(bytes_.size() + 4);
        Put32(length);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_[4 + static_cast<std::size_t>(shift / 8)] = static_cast<std::uint8_t>(length >> shift);
        }
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool has_options_ = false;
};

std::string_view RejectionComment(Rejection rejection)
{
    switch (rejection) {
    case Rejection::kBadCheck:
        return "rejected: bad check";
    case Rejection::kBadLength:
        return "rejected: bad length";
    case Rejection::kOutsideFrame:
        return "rejected: bytes outside a frame";
    case Rejection::kBadStuffing:
        return "rejected: bad stuffing";
    case Rejection::kBadEdm:
        return "rejected: unsupported EDM";
    case Rejection::kIncomplete:
        return "rejected: incomplete frame";
    case Rejection::kNdbAboveLimit:
        return "rejected: NDB above 512";
    }
    return "rejected";
}

}  // namespace

std::vector<std::uint8_t> SectionHeaderBlock(std::string_view application)
{
    Block block(kSectionHeaderType);
    block.Put32(kByteOrderMagic);
    block.Put16(1);  // version 1.0
    block.Put16(0);
    block.Put32(0xFFFFFFFF);  // section length: not given
    block.Put32(0xFFFFFFFF);
    block.PutOption(kApplication, application);
    return block.Finish();
}

std::vector<std::uint8_t> InterfaceDescriptionBlock(std::string_view device, std::string_view description)
{
    Block block(kInterfaceDescriptionType);
    block.Put16(kLinkTypeUser0);
    block.Put16(0);
    block.Put32(kSnapLength);
    block.PutOption(kInterfaceName, device);
    block.PutOption(kInterfaceText, description);
    const std::uint8_t resolution[] = {kMicroseconds};
    block.PutOption(kTimeResolution, resolution);
    return block.Finish();
}

std::vector<std::uint8_t> EnhancedPacketBlock(Timestamp time, std::span<const std::uint8_t> bytes, Direction direction,
                                              std::optional<Rejection> rejection, std::string_view note)
{
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), kSnapLength));
    const auto microseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(time.time_since_epoch().count(), 0));
    Block block(kEnhancedPacketType);
    block.Put32(0);  // the one interface
    block.Put32(static_cast<std::uint32_t>(microseconds >> 32));
    block.Put32(static_cast<std::uint32_t>(microseconds));
    block.Put32(static_cast<std::uint32_t>(bytes.size()));  // captured
    block.Put32(static_cast<std::uint32_t>(bytes.size()));  // on the line
    block.PutPadded(bytes);
    std::uint32_t flags = direction == Direction::kOutbound && !rejection ? kOutbound : kInbound;
    if (rejection == Rejection::kBadCheck) flags |= kCrcError;
    const std::uint8_t flag_bytes[] = {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
                                       static_cast<std::uint8_t>(flags >> 16), static_cast<std::uint8_t>(flags >> 24)};
    block.PutOption(kPacketFlags, flag_bytes);
    if (rejection) block.PutOption(kComment, RejectionComment(*rejection));
    if (!note.empty()) block.PutOption(kComment, note);
    return block.Finish();
}

std::optional<PcapngWriter> PcapngWriter::Create(const std::string& path, CaptureHeader header, std::error_code& error)
{
    std::optional<OutputStream> stream = OutputStream::Open(path, OutputStream::Mode::kReplace, error);
    if (!stream) return std::nullopt;
    return PcapngWriter(std::move(*stream), std::move(header));
}

PcapngWriter::PcapngWriter(int descriptor, CaptureHeader header)
    : PcapngWriter(OutputStream::Adopt(descriptor), std::move(header))
{
}

PcapngWriter::PcapngWriter(OutputStream stream, CaptureHeader header)
    : stream_(std::move(stream)), header_(std::move(header))
{
}

WriteOutcome PcapngWriter::Start() { return Report(WriteHeaderIfDue()); }

WriteOutcome PcapngWriter::WriteFrame(Timestamp time, std::span<const std::uint8_t> frame, Direction direction,
                                      std::string_view note)
{
    return WritePacket(EnhancedPacketBlock(time, frame, direction, {}, note));
}

WriteOutcome PcapngWriter::WriteRejected(Timestamp time, std::span<const std::uint8_t> bytes, Rejection rejection)
{
    WriteOutcome outcome = WriteOutcome::kWritten;
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), kSnapLength);
        const WriteOutcome written =
            WritePacket(EnhancedPacketBlock(time, bytes.first(piece), Direction::kInbound, rejection));
        if (written == WriteOutcome::kFailed || outcome == WriteOutcome::kWritten) outcome = written;
        bytes = bytes.subspan(piece);
    }
    return outcome;
}

WriteOutcome PcapngWriter::WritePacket(const std::vector<std::uint8_t>& block)
{
    const bool written = WriteHeaderIfDue() && WriteBlock(block);
    ++(written ? packets_written_ : packets_lost_);
    return Report(written);
}

bool PcapngWriter::WriteHeaderIfDue()
{
    if (header_written_) return true;
    // One write for both blocks: a file holds both or neither.
    std::vector<std::uint8_t> blocks = SectionHeaderBlock(header_.application);
    const std::vector<std::uint8_t> interface = InterfaceDescriptionBlock(header_.device, header_.description);
    blocks.insert(blocks.end(), interface.begin(), interface.end());
    header_written_ = WriteBlock(blocks);
    return header_written_;
}

bool PcapngWriter::WriteBlock(std::span<const std::uint8_t> block)
{
    const bool written = stream_.Write(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    // The next reader of a FIFO starts a file of its own.
    if (!written && stream_.ReaderGone()) header_written_ = false;
    return written;
}

WriteOutcome PcapngWriter::Report(bool written)
{
    if (written) {
        failing_ = false;
        return WriteOutcome::kWritten;
    }
    return std::exchange(failing_, true) ? WriteOutcome::kFailedAgain : WriteOutcome::kFailed;
}

}  // namespace telk::capture
