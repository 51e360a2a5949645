#pragma once
// Points where the tests of interrupted runs stop the process, named by
// TAMVORO_TEST_STOP: kill-<where> kills the process there; term-<where>
// sends SIGTERM to the calling thread there and goes on, so that the signal
// comes at that very moment; pause-<where> waits there for a signal, after
// creating the file TAMVORO_TEST_PAUSED names (when set), so that a test
// knows the moment has come.
#include <string>

namespace tv {

void test_stop_point(const std::string& where);

} // namespace tv
