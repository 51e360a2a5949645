#pragma once
// Expectations on the program's two stops, for the unit tests.
#include <gtest/gtest.h>

#include "util/stop.hpp"

namespace tvt {

// The file-layer failure that fn raises; a test failure when it raises none.
template <class Fn>
tv::FileError expect_file_error(Fn&& fn)
{
    try {
        fn();
    } catch (const tv::FileError& e) {
        return e;
    }
    ADD_FAILURE() << "no file-layer failure was raised";
    return tv::FileError({}, {});
}

} // namespace tvt
