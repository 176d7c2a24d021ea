#pragma once

#include "ContactsFile.h"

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

// Makes loads take the AVX2 way or the other one.
class ScopedAvx2
{
public:
    explicit ScopedAvx2(bool use) : m_saved(contacts::detail::LoadsUseAvx2())
    {
        contacts::detail::LoadsUseAvx2() = use;
    }
    ScopedAvx2(const ScopedAvx2 &) = delete;
    ScopedAvx2 &operator=(const ScopedAvx2 &) = delete;
    ~ScopedAvx2() { contacts::detail::LoadsUseAvx2() = m_saved; }

private:
    bool m_saved;
};
