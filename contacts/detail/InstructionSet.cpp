// Which instruction set the fast paths take.

#include "detail/InstructionSet.h"

namespace contacts::detail {

bool Supports(InstructionSet set)
{
    switch (set) {
    case InstructionSet::kScalar:
        return true;
    case InstructionSet::kSse2:
#if defined(CONTACTS_HAVE_SSE2)
        return true;
#else
        return false;
#endif
    case InstructionSet::kAvx2:
#if defined(CONTACTS_HAVE_AVX2)
        // The processor is asked once, at the first call. AVX2 counts as supported only together
        // with popcnt, which is a feature flag of its own.
        static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
        return have;
#else
        return false;
#endif
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

InstructionSet BestInstructionSet()
{
    // Order matters: the first supported set wins, so the widest comes first.
    for (const auto set : {InstructionSet::kAvx2, InstructionSet::kSse2})
        if (Supports(set))
            return set;
    return InstructionSet::kScalar;
}

// The choice is made at the first call; assigning through the reference changes it for later
// callers, and should give only a set that Supports accepts.
InstructionSet &ActiveInstructionSet()
{
    static InstructionSet active = BestInstructionSet();
    return active;
}

std::string_view InstructionSetName(InstructionSet set)
{
    switch (set) {
    case InstructionSet::kScalar:
        return "scalar";
    case InstructionSet::kSse2:
        return "sse2";
    case InstructionSet::kAvx2:
        return "avx2";
    }
    return "?";
}

// Compares with InstructionSetName's own texts, case and all, so the two directions agree; an
// unknown name leaves set as it was.
bool InstructionSetFromName(std::string_view name, InstructionSet &set)
{
    for (const auto candidate : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2}) {
        if (InstructionSetName(candidate) == name) {
            set = candidate;
            return true;
        }
    }
    return false;
}

} // namespace contacts::detail
