#pragma once

// The one switch that every fast path of the contact library obeys: loads,
// saves and the line count look at their bytes one at a time (scalar),
// sixteen at a time (SSE2) or thirty-two at a time (AVX2). It starts at the
// best set that both the build and the processor have; tests set each one
// in turn, so that every way is checked on every machine that has it.

#include <string_view>

// The ways this build has: SSE2 where the compiler targets it, AVX2 on
// x86-64 (taken only where the processor has it too).
#if defined(__SSE2__)
#define CONTACTS_HAVE_SSE2 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CONTACTS_HAVE_AVX2 1
#endif

namespace contacts::detail {

enum class InstructionSet { kScalar, kSse2, kAvx2 };

// Whether this build and this processor can take that way.
bool Supports(InstructionSet set);
// The fastest way that is supported.
InstructionSet BestInstructionSet();
// The way the fast paths take now.
InstructionSet &ActiveInstructionSet();

// "scalar", "sse2" or "avx2", and back.
std::string_view InstructionSetName(InstructionSet set);
bool InstructionSetFromName(std::string_view name, InstructionSet &set);

} // namespace contacts::detail
