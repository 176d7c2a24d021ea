#pragma once

#include "detail/FileSystem.h"
#include "detail/InstructionSet.h"

#include <vector>

#include <utility>

// Guards for the contact library's test seams: each puts the seam back as it
// found it when it goes out of scope, so that a failing assertion never
// leaves a patched seam behind for the tests that follow.

// Replaces some of the file system calls: patch changes the calls it names.
class ScopedFileIo
{
public:
    template <class Patch>
    explicit ScopedFileIo(Patch &&patch) : m_saved(contacts::detail::Io())
    {
        std::forward<Patch>(patch)(contacts::detail::Io());
    }
    ScopedFileIo(const ScopedFileIo &) = delete;
    ScopedFileIo &operator=(const ScopedFileIo &) = delete;
    ~ScopedFileIo() { contacts::detail::Io() = m_saved; }

private:
    contacts::detail::FileIo m_saved;
};

// Gives a setting of the library another value, and the old one back when
// it goes out of scope.
template <class T>
class ScopedValue
{
public:
    ScopedValue(T &setting, T value) : m_setting(setting), m_saved(setting) { setting = value; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;
    ~ScopedValue() { m_setting = m_saved; }

private:
    T &m_setting;
    T m_saved;
};

// Reads files from minimumSize bytes on in parts, in pieces of piece bytes.
class ScopedPartedReading : ScopedValue<contacts::detail::PartedReading>
{
public:
    ScopedPartedReading(std::size_t minimumSize, std::size_t piece)
        : ScopedValue(contacts::detail::PartedReadingLimits(), {minimumSize, piece})
    {
    }
};

// Makes every fast path take one instruction set.
class ScopedInstructionSet : ScopedValue<contacts::detail::InstructionSet>
{
public:
    explicit ScopedInstructionSet(contacts::detail::InstructionSet set)
        : ScopedValue(contacts::detail::ActiveInstructionSet(), set)
    {
    }
};

// Every instruction set this build and this processor have, the plain one first.
inline std::vector<contacts::detail::InstructionSet> SupportedInstructionSets()
{
    using contacts::detail::InstructionSet;
    std::vector<InstructionSet> sets;
    for (const auto set : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2})
        if (contacts::detail::Supports(set))
            sets.push_back(set);
    return sets;
}
