#pragma once

#include "SlotTable.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tw {

class AtomicFile;
class InputFile;

// How source runs reach the new data file: in the kernel where the platform
// can and it pays (copy_file_range on Linux), else through the staging buffer.
// Tests pin the buffered way to compare both.
enum class CopyMethod { Best, Buffered };

// Writes a new data file from runs of the client's data file and from blobs in
// memory. Bytes gather in a staging buffer that goes out in pieces ending on
// multiples of its size, the way a plain file copy writes: the page cache then
// takes them in large folios whatever the blobs' own offsets. A long run whose
// source offset matches the write position within a page is copied in the
// kernel instead, which saves copying every byte through user space. Runs that
// follow one another in the source (blobs that lie back to back, as a
// client's mostly do) are joined before they are copied, so many small blobs
// make one long run.
class DataFileWriter final : public DataSink {
public:
    DataFileWriter(InputFile& source, AtomicFile& target, CopyMethod method = CopyMethod::Best);

    // All three throw "Unable to write to <target>" when the disk does not
    // take the bytes and "Unable to read from <source>" when the source ends
    // early; a source run is copied when the next call or Finish shows it can
    // grow no more, so its failure may come from either.
    void CopySource(std::uint64_t offset, std::uint64_t length) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    // Writes what is still pending or staged; call before closing the target.
    void Finish();

    // Bytes copied in the kernel so far.
    std::uint64_t KernelCopied() const { return m_kernelCopied; }

    static constexpr std::size_t kStageSize = 256u << 10;
    static constexpr std::uint64_t kKernelCopyMinimum = 256u << 10;

private:
    std::uint64_t Position() const;
    std::size_t Room() const;
    void Flush();
    // Copies the pending source run.
    void CopyRun();
    void CopyNow(std::uint64_t offset, std::uint64_t length);
    // Copies all of the run in the kernel; false (nothing copied) when the
    // kernel cannot copy between these files.
    bool KernelCopy(std::uint64_t offset, std::uint64_t length);

    InputFile& m_source;
    AtomicFile& m_target;
    bool m_kernelCopy;
    std::vector<std::uint8_t> m_stage;
    std::size_t m_staged = 0;
    std::uint64_t m_kernelCopied = 0;
    // The source run not yet copied: it may still grow by the next one.
    std::uint64_t m_runOffset = 0;
    std::uint64_t m_runLength = 0;
};

} // namespace tw
