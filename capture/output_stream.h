// The one way the programs write their files and standard output: a
// capture, a log, the lines of a tool, the console's monitor log. Nothing
// here ever waits on a reader. A FIFO that no program reads yet is opened
// again at each write; what a slow reader cannot take yet waits in a buffer
// of kOutputHeldBytes; beyond it records are dropped whole and counted. A
// record (a line, a pcapng block) reaches the file whole or not at all: on a
// regular file a record cut by a full disk is taken out again. A failure is
// news once, and so is writing working again, when the file may first get a
// marker record that says what it missed. Records may also be gathered and
// handed on together by Flush in one write, each still whole or dropped and
// counted on its own. Plain C++, no Qt: the callers' timers call Pump so
// that held bytes go out while the line is quiet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace telk::capture {

// What waits for a slow reader at most: four seconds of a line at full
// pace in the tools' text, many more in pcapng.
inline constexpr std::size_t kOutputHeldBytes = std::size_t{4} << 20;

class OutputStream {
public:
    enum class Mode : std::uint8_t { kReplace, kAppend };
    enum class News : std::uint8_t { kNone, kFailed, kResumed };
    // The record that tells a file how many records it missed and why;
    // empty for none.
    using Marker = std::function<std::string(std::uint64_t dropped, const std::string& reason)>;
    // The write system call, replaceable by a test to plant faults.
    using WriteCall = std::function<long(int descriptor, const void* bytes, std::size_t count)>;

    // Opens (creates) path without waiting. Nothing on failure, with the
    // system's reason; a FIFO with no reader is no failure.
    static std::optional<OutputStream> Open(const std::string& path, Mode mode, std::error_code& error);
    // Takes over an open descriptor (a dup of standard output) and closes
    // it. A pipe or a terminal is written through a description of its own
    // that does not wait, so the shell's is left as it was.
    static OutputStream Adopt(int descriptor);

    OutputStream(OutputStream&& other) noexcept;
    OutputStream& operator=(OutputStream&& other) noexcept;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();

    void SetMarker(Marker marker) { marker_ = std::move(marker); }
    void SetWriteCall(WriteCall write) { write_call_ = std::move(write); }
    // What may wait for a slow reader; the rest of a record that went in
    // part is always kept, so that the reader never gets it cut.
    void SetHeldLimit(std::size_t bytes) { held_limit_ = bytes; }

    // False when the record was dropped (and counted). Gathered records go
    // first.
    bool Write(std::string_view record);
    // Keeps record for the next Flush, which writes all it gathered at once.
    void Gather(std::string_view record);
    // Writes what was gathered, in one system call when the reader keeps up;
    // each record fares as if written alone.
    void Flush();
    bool Gathering() const { return !gathered_.empty(); }
    // Hands on what is held, as far as the reader takes it.
    void Pump();
    // Notices a pipe's reader that has gone while nothing is written.
    void CheckReader();
    // At the end: lets the reader take what is held for up to patience
    // without news of progress; false when some is left (and dropped).
    bool Drain(std::chrono::milliseconds patience);

    // What changed since the last call.
    News TakeNews() { return std::exchange(news_, News::kNone); }
    // The reason of the last failure, in words for the operator.
    const std::string& Failure() const { return failure_; }
    // Why the records were dropped, when one reason cost them all; empty
    // when none was dropped or the reasons differed.
    const std::string& LossReason() const { return loss_reason_; }
    // A FIFO opened by name that no program reads (yet, or again).
    bool WaitingForReader() const { return waiting_for_reader_; }
    std::error_code LastError() const { return last_error_; }
    // A pipe whose reader closed it; for an opened FIFO, until a new one comes.
    bool ReaderGone() const { return reader_gone_; }
    std::uint64_t RecordsDropped() const { return dropped_total_; }
    // Some record was lost to a failure of the file itself (a full disk, an
    // I/O error), not to a reader that is slow, absent or gone.
    bool WriteFailed() const { return write_failed_; }
    std::size_t BytesHeld() const { return held_.size() - held_start_; }

private:
    OutputStream(int descriptor, std::string path);
    void Describe();
    bool Reopen();
    // One write system call; -1 with errno as the system left it.
    long WriteOnce(const char* bytes, std::size_t count);
    // Writes as much of bytes as goes now; the count written, and the
    // failure's errno (0 when all went or the reader only has to catch up).
    std::size_t WriteNow(std::string_view bytes, int& error);
    bool Put(std::string_view record);
    // What becomes of record once done of its bytes went with error.
    bool Settle(std::string_view record, std::size_t done, int error);
    // A record went (or waits whole): writing works.
    void Went();
    bool Drop(int error);
    void NoteError(int error);

    int descriptor_ = -1;
    std::string path_;  // set for a file opened by name: a FIFO is opened again
    bool regular_ = false;
    bool socket_ = false;
    bool mask_broken_pipe_ = false;
    bool waiting_for_reader_ = false;
    bool reader_gone_ = false;
    bool failing_ = false;
    bool write_failed_ = false;
    News news_ = News::kNone;
    std::string failure_;
    std::string loss_reason_;
    bool loss_reasons_differ_ = false;
    std::error_code last_error_;
    std::uint64_t dropped_ = 0;  // since the last record that went
    std::uint64_t dropped_total_ = 0;
    std::string held_;
    std::size_t held_start_ = 0;
    std::string gathered_;
    std::vector<std::size_t> gathered_ends_;  // where each gathered record ends
    Marker marker_;
    WriteCall write_call_;
    std::size_t held_limit_ = kOutputHeldBytes;
};

}  // namespace telk::capture
