// What the sanitizers built in need of the process. UndefinedBehaviorSanitizer checks an
// object's dynamic type by reading its vtable through a pipe it opens for the check: with the
// descriptor limit lowered to what is in use, it reports every object as of a wrong type. A
// test that leaves the process no descriptors runs in the builds without it.
#pragma once

namespace support {

#ifdef TOLVANE_UBSAN
inline constexpr bool kTypeChecksNeedDescriptors = true;
#else
inline constexpr bool kTypeChecksNeedDescriptors = false;
#endif

} // namespace support

// Skips the test where the descriptor limit cannot be lowered to nothing.
#define SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS()                                                \
    do {                                                                                          \
        if (support::kTypeChecksNeedDescriptors)                                                  \
            GTEST_SKIP() << "UndefinedBehaviorSanitizer's type check needs descriptors of its "  \
                            "own";                                                                \
    } while (false)
