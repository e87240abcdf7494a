#include "DataFileWriter.h"

#include "InputFile.h"
#include "Platform.h"

#include "common/AtomicFile.h"
#include "common/Error.h"

#include <algorithm>
#include <cstring>

namespace tw {

namespace {

constexpr std::uint64_t kPageSize = 4096;

} // namespace

DataFileWriter::DataFileWriter(InputFile& source, AtomicFile& target, CopyMethod method)
    : m_source(source), m_target(target), m_kernelCopy(method == CopyMethod::Best), m_stage(kStageSize)
{
}

std::uint64_t DataFileWriter::Position() const { return m_target.Size() + m_staged; }

// Room left before the staged bytes reach the next multiple of the stage size.
std::size_t DataFileWriter::Room() const
{
    return kStageSize - static_cast<std::size_t>(m_target.Size() % kStageSize) - m_staged;
}

void DataFileWriter::Flush()
{
    if (m_staged == 0)
        return;
    m_target.Write(m_stage.data(), m_staged);
    m_staged = 0;
}

void DataFileWriter::Finish()
{
    CopyRun();
    Flush();
}

void DataFileWriter::CopySource(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return;
    if (m_runLength > 0 && offset == m_runOffset + m_runLength) {
        m_runLength += length;
        return;
    }
    CopyRun();
    m_runOffset = offset;
    m_runLength = length;
}

void DataFileWriter::CopyRun()
{
    const std::uint64_t length = m_runLength;
    m_runLength = 0;
    if (length > 0)
        CopyNow(m_runOffset, length);
}

void DataFileWriter::CopyNow(std::uint64_t offset, std::uint64_t length)
{
    if (m_kernelCopy && length >= kKernelCopyMinimum && offset % kPageSize == Position() % kPageSize) {
        Flush();
        if (KernelCopy(offset, length))
            return;
    }
    while (length > 0) {
        if (Room() == 0)
            Flush();
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, Room()));
        m_source.ReadAt(offset, {m_stage.data() + m_staged, piece});
        m_staged += piece;
        offset += piece;
        length -= piece;
    }
}

void DataFileWriter::Write(std::span<const std::uint8_t> bytes)
{
    CopyRun();
    while (!bytes.empty()) {
        if (Room() == 0)
            Flush();
        const std::size_t piece = std::min(bytes.size(), Room());
        std::memcpy(m_stage.data() + m_staged, bytes.data(), piece);
        m_staged += piece;
        bytes = bytes.subspan(piece);
    }
}

bool DataFileWriter::KernelCopy(std::uint64_t offset, std::uint64_t length)
{
    const platform::KernelCopy copy = platform::CopyInKernel(m_source.Descriptor(), offset, m_target.Descriptor(), length);
    m_target.Advance(copy.copied);
    m_kernelCopied += copy.copied;
    switch (copy.outcome) {
    case platform::KernelCopy::Outcome::Done:
        return true;
    case platform::KernelCopy::Outcome::TargetFull:
        throw Error(UnableToWrite(m_target.Shown())).At(m_target.Shown());
    case platform::KernelCopy::Outcome::SourceEnded:
        throw Error(UnableToRead(m_source.Shown())).At(m_source.Shown());
    case platform::KernelCopy::Outcome::Unsupported:
        break;
    }
    // Not possible between these files (another file system, an old kernel, a
    // special file system, another platform): the staging buffer takes this
    // run and every later one, and tells a failing read from a failing write.
    m_kernelCopy = false;
    if (copy.copied == 0)
        return false;
    CopyNow(offset + copy.copied, length - copy.copied);
    return true;
}

} // namespace tw
